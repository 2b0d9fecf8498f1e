import type { ManualTopic } from "./types";

// Markup characters are blanked out of the topic text so words next to them still match.
const CLEANED = /[`#*_.:[\]()]/g;

export function searchTerms(query: string): string[] {
  return query.trim().toLocaleLowerCase().split(/\s+/).filter((term) => term !== "");
}

export function topicSearchText(topic: ManualTopic): string {
  return [topic.title, topic.summary, topic.keywords ?? "", topic.markdown].join(" ").replace(CLEANED, " ").toLocaleLowerCase();
}

/** Topics of one language that contain every term, in their own order; no terms lists all. */
export function searchTopics(topics: readonly ManualTopic[], query: string): ManualTopic[] {
  const terms = searchTerms(query);
  if (terms.length === 0) return [...topics];
  return topics.filter((topic) => {
    const text = topicSearchText(topic);
    return terms.every((term) => text.includes(term));
  });
}
