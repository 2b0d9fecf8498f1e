import type { ManualLanguage, ManualSectionId, ManualTopic } from "./types";

export const HELP_LANGUAGE_KEY = "corvana-help-language";
export const DEFAULT_PAGE = "overview";

export const MANUAL_SECTIONS: readonly { id: ManualSectionId; heading: Record<ManualLanguage, string> }[] = [
  { id: "start", heading: { en: "Start", ja: "はじめに" } },
  { id: "workspace", heading: { en: "Workspace", ja: "ワークスペース" } },
  { id: "dsp-blocks", heading: { en: "DSP Blocks", ja: "DSPブロック" } },
  { id: "analysis", heading: { en: "Analysis", ja: "解析" } },
  { id: "reference", heading: { en: "Reference", ja: "リファレンス" } },
];

export const MANUAL_STRINGS = {
  en: {
    subtitle: "Offline User Manual",
    searchPlaceholder: "Search Manual",
    topicsLabel: "Manual topics",
    results: "Results",
    noMatch: (query: string) => `No topics match “${query}”.`,
  },
  ja: {
    subtitle: "オフラインユーザーマニュアル",
    searchPlaceholder: "マニュアルを検索",
    topicsLabel: "マニュアル項目",
    results: "検索結果",
    noMatch: (query: string) => `「${query}」に一致する項目はありません。`,
  },
} as const;

/** The page named by a window's module id: "help:<id>" names a page, plain "help" the overview. */
export function pageFromModule(moduleId: string): string {
  return moduleId.startsWith("help:") ? moduleId.slice("help:".length) : DEFAULT_PAGE;
}

/** A requested page is used when the (English) list has it; anything else shows the overview. */
export function selectPage(requested: string, english: readonly ManualTopic[]): string {
  return english.some((topic) => topic.id === requested) ? requested : DEFAULT_PAGE;
}

export function currentTopic(pageId: string, topics: readonly ManualTopic[]): ManualTopic | undefined {
  return topics.find((topic) => topic.id === pageId) ?? topics[0];
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function readManualLanguage(storage: StorageLike | null | undefined): ManualLanguage {
  try {
    return storage?.getItem(HELP_LANGUAGE_KEY) === "ja" ? "ja" : "en";
  } catch {
    return "en";
  }
}

export function writeManualLanguage(storage: StorageLike | null | undefined, language: ManualLanguage): void {
  try {
    storage?.setItem(HELP_LANGUAGE_KEY, language);
  } catch {
    // A storage that refuses the write only costs the remembered choice.
  }
}

/** Topics of one section in list order. */
export function sectionTopics(topics: readonly ManualTopic[], section: ManualSectionId): ManualTopic[] {
  return topics.filter((topic) => topic.section === section);
}
