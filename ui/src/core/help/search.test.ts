import { describe, expect, it } from "vitest";
import { searchTopics } from "./search";
import type { ManualTopic } from "./types";

const topic = (id: string, title: string, markdown: string, keywords?: string): ManualTopic => ({
  id, title, section: "dsp-blocks", summary: `About ${title}.`, markdown, keywords,
});

const EN = [
  topic("gain-delay", "Gain and Delay", "The **Delay** line, version 4.2, sits before an FIR filter."),
  topic("fir-filter", "FIR Filter", "Coefficients from `file.txt`; add a delay in front.", "convolution taps"),
  topic("pass-filters", "Pass Filters", "Linkwitz-Riley (LR4) and Butterworth."),
];
const JA = [topic("gain-delay", "GainとDelay", "ディレイ"), topic("fir-filter", "FIR Filter", "係数ファイル")];
const ids = (topics: ManualTopic[]) => topics.map((t) => t.id);

describe("searchTopics", () => {
  it.each([
    ["", ["gain-delay", "fir-filter", "pass-filters"]],
    ["   \t ", ["gain-delay", "fir-filter", "pass-filters"]],
    ["delay fir", ["gain-delay", "fir-filter"]],
    ["  DELAY   Fir ", ["gain-delay", "fir-filter"]],
    ["butterworth", ["pass-filters"]],
    ["taps", ["fir-filter"]],
    ["about pass", ["pass-filters"]],
    ["lr4", ["pass-filters"]],
    ["file txt", ["fir-filter"]],
    ["4.2", []],
    ["file.txt", []],
    ["(lr4)", []],
    ["delay nothing", []],
  ])("%j lists %j", (query, expected) => {
    expect(ids(searchTopics(EN, query))).toEqual(expected);
  });

  it("searches only the list it is given, in that list's order", () => {
    expect(ids(searchTopics(JA, "係数"))).toEqual(["fir-filter"]);
    expect(ids(searchTopics(JA, "butterworth"))).toEqual([]);
    expect(ids(searchTopics(JA, "filter"))).toEqual(["fir-filter"]);
  });
});
