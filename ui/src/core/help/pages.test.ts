import { describe, expect, it } from "vitest";
import { currentTopic, HELP_LANGUAGE_KEY, pageFromModule, readManualLanguage, selectPage, writeManualLanguage } from "./pages";
import type { ManualTopic } from "./types";

const topic = (id: string, title: string): ManualTopic => ({ id, title, section: "start", summary: "", markdown: "" });
const EN = [topic("overview", "Manual Overview"), topic("pass-filters", "Pass Filters")];
const JA = [topic("overview", "マニュアルの概要"), topic("pass-filters", "Pass Filter")];

describe("page selection", () => {
  it.each([
    ["help:pass-filters", "pass-filters"],
    ["help:overview", "overview"],
    ["help:no-such-page", "overview"],
    ["help:", "overview"],
    ["help", "overview"],
  ])("%s shows %s", (moduleId, page) => {
    expect(selectPage(pageFromModule(moduleId), EN)).toBe(page);
  });

  it("shows the page in the current language, or the first topic", () => {
    expect(currentTopic("pass-filters", JA)?.title).toBe("Pass Filter");
    expect(currentTopic("missing", JA)?.id).toBe("overview");
  });
});

describe("manual language", () => {
  const storage = (value: string | null) => {
    const items = new Map<string, string>(value === null ? [] : [[HELP_LANGUAGE_KEY, value]]);
    return { items, getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
  };
  const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); } };

  it.each([["ja", "ja"], ["en", "en"], ["JA", "en"], [null, "en"]] as const)("stored %s reads as %s", (stored, expected) => {
    expect(readManualLanguage(storage(stored))).toBe(expected);
  });

  it("falls back to English and ignores write failures when the storage fails or is absent", () => {
    expect(readManualLanguage(broken)).toBe("en");
    expect(readManualLanguage(null)).toBe("en");
    expect(() => writeManualLanguage(broken, "ja")).not.toThrow();
    const s = storage(null);
    writeManualLanguage(s, "ja");
    expect(s.items.get(HELP_LANGUAGE_KEY)).toBe("ja");
  });
});
