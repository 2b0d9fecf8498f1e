// One manual topic in one language; both languages hold the same ids in the same order.
export type ManualLanguage = "en" | "ja";

export type ManualSectionId = "start" | "workspace" | "dsp-blocks" | "analysis" | "reference";

export interface ManualTopic {
  id: string;
  title: string;
  section: ManualSectionId;
  /** One sentence, shown under the title in search results. */
  summary: string;
  /** The body in the manual's markdown subset. */
  markdown: string;
  /** Space-separated extra search words. */
  keywords?: string;
}
