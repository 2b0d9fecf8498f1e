import { describe, expect, it } from "vitest";
import type { ManualTopic } from "../types";
import { EN_TOPICS } from "./en";
import { JA_TOPICS } from "./ja";

// id, section, English title, Japanese title: the manual's fixed outline.
const OUTLINE: readonly [string, string, string, string][] = [
  ["overview", "start", "Manual Overview", "マニュアルの概要"],
  ["getting-started", "start", "Getting Started", "はじめに"],
  ["audio-setup", "start", "Audio Setup", "Audio Setup"],
  ["workspace", "workspace", "Signal Flow Workspace", "Signal Flowワークスペース"],
  ["peaking-filter", "dsp-blocks", "Peaking Filter", "Peaking Filter"],
  ["shelving-filters", "dsp-blocks", "Shelving Filters", "Shelving Filter"],
  ["pass-filters", "dsp-blocks", "Pass Filters", "Pass Filter"],
  ["gain-delay", "dsp-blocks", "Gain and Delay", "GainとDelay"],
  ["fir-filter", "dsp-blocks", "FIR Filter", "FIR Filter"],
  ["math-blocks", "dsp-blocks", "Math Blocks", "演算Block"],
  ["analyzer", "analysis", "Analyzer", "Analyzer"],
  ["projects", "reference", "Projects and Recovery", "プロジェクトと復旧"],
  ["safety", "reference", "Safe Operation", "安全な運用"],
  ["troubleshooting", "reference", "Troubleshooting", "トラブルシューティング"],
  ["shortcuts", "reference", "Keyboard Shortcuts", "キーボードショートカット"],
];

const LANGUAGES: [string, readonly ManualTopic[], 2 | 3][] = [
  ["en", EN_TOPICS, 2],
  ["ja", JA_TOPICS, 3],
];

/** What in a body falls outside the manual's markdown subset, one note per finding. */
function subsetViolations(markdown: string): string[] {
  const found: string[] = [];
  let inCode = false;
  for (const line of markdown.split(/\r?\n/)) {
    if (line.startsWith("```")) {
      inCode = !inCode;
      continue;
    }
    if (inCode) continue;
    const text = line.trim();
    if (/^#{4,}/.test(text)) found.push(`deep heading: ${text}`);
    if (/^#{1,3}[^#\s]/.test(text)) found.push(`heading without a space: ${text}`);
    if (/\[[^\]]*\]\([^)]*\)/.test(text)) found.push(`link or image: ${text}`);
    if (/^\|/.test(text) || /\|\s*-{3,}/.test(text)) found.push(`table: ${text}`);
    if (/^>/.test(text)) found.push(`quote: ${text}`);
    if (/^\*\s/.test(text)) found.push(`bullet with "*" (use "-"): ${text}`);
    if (/<[a-z/][^>]*>/i.test(text)) found.push(`HTML: ${text}`);
    // Outside code spans, asterisks come only in pairs.
    const plain = text.replace(/`[^`]*`/g, "").replace(/^-\s/, "");
    const stars = plain.replace(/\*\*[^*]+\*\*/g, "");
    if (stars.includes("*")) found.push(`single asterisk: ${text}`);
    if ((plain.match(/`/g) ?? []).length % 2 !== 0) found.push(`unclosed code span: ${text}`);
    if (/(^|\s)_[^_\s][^_]*_(\s|$)/.test(plain)) found.push(`underscore emphasis: ${text}`);
    if (/^\d+[.)]\S/.test(text)) found.push(`numbered item without a space: ${text}`);
  }
  if (inCode) found.push("unclosed code block");
  return found;
}

describe("manual topics", () => {
  it.each(LANGUAGES)("%s holds the outline's ids, sections and titles in order", (language, topics, titleColumn) => {
    expect(topics.map((t) => [t.id, t.section, t.title])).toEqual(OUTLINE.map((o) => [o[0], o[1], o[titleColumn]]));
    void language;
  });

  it.each(LANGUAGES)("%s topics have a one-sentence summary, a level-1 heading and non-empty keywords", (_language, topics) => {
    for (const topic of topics) {
      expect(topic.summary.trim(), topic.id).not.toBe("");
      expect(topic.summary.includes("\n"), topic.id).toBe(false);
      expect(topic.markdown.trimStart().startsWith("# "), topic.id).toBe(true);
      if (topic.keywords !== undefined) expect(topic.keywords.trim(), topic.id).not.toBe("");
    }
  });

  it.each(LANGUAGES)("%s bodies use only the markdown subset", (_language, topics) => {
    for (const topic of topics) expect(subsetViolations(topic.markdown), topic.id).toEqual([]);
  });

  it("the subset check catches what the viewer would show raw", () => {
    const cases: [string, boolean][] = [
      ["# Title\n\nText with **bold** and `code`.", true],
      ["- item\n1. first\n2. second", true],
      ["```\n| a | b |\n[x](y) *raw*\n```", true],
      ["#### Deep", false],
      ["See [the site](https://example.org).", false],
      ["| a | b |\n|---|---|", false],
      ["Some *emphasis* here.", false],
      ["* star bullet", false],
      ["An unclosed `span", false],
      ["```\nno end", false],
      ["<b>html</b>", false],
    ];
    for (const [body, clean] of cases) expect(subsetViolations(body).length === 0, body).toBe(clean);
  });
});
