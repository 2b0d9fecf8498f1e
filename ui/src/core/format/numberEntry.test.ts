import { describe, expect, it } from "vitest";
import { parseNumberEntry } from "./numberEntry";

describe("parseNumberEntry", () => {
  it.each<[string, string | undefined, number]>([
    ["1,5", undefined, 1.5],
    [" -12 ", "dB", -12],
    ["\u221212,5", "dB", -12.5],
    ["\u22123 dB", "dB", -3],
    ["2.2k", "Hz", 2200],
    ["2,2k", undefined, 2200],
    ["2,2 k", "Hz", 2200],
    ["3000 Hz", "Hz", 3000],
    ["3000hz", "Hz", 3000],
    ["3 kHz", "Hz", 3000],
    ["2,2kHz", "Hz", 2200],
    ["100 µs", "µs", 100],
    ["100 \u03bcs", "µs", 100],
    ["100 us", "µs", 100],
    ["1 ms", "µs", 1000],
    ["0.5 s", "µs", 500000],
    ["250 ms", "s", 0.25],
    ["-6 dB", "dBFS", -6],
    ["-6\u00a0dBFS", "dBFS", -6],
    ["12 samples", "samples", 12],
    ["4 px", "px", 4],
    ["1e3", undefined, 1000],
    ["+6", "dB", 6],
    [",5", undefined, 0.5],
    ["3.", undefined, 3],
  ])("reads %j in a field of %s as %d", (text, unit, value) => {
    expect(parseNumberEntry(text, unit)).toEqual({ value });
  });

  it.each<[string, string | undefined, string]>([
    ["abc", "dB", "“abc” is not a number."],
    ["1,5,2", undefined, "“1,5,2” is not a number."],
    ["-", "dB", "“-” is not a number."],
    ["1.2.3 Hz", "Hz", "“1.2.3 Hz” is not a number."],
    ["a very long piece of text", "dB", "“a very long pie…” is not a number."],
    ["3 dB", "Hz", "Type a number in Hz or kHz."],
    ["3 Hz", "dB", "Type a number in dB."],
    ["1 kHz", "µs", "Type a number in µs or ms."],
    ["2 Hz", undefined, "Type a number without a unit."],
    ["1e999", "dB", "The number is too large."],
    ["0x10", undefined, "“0x10” is not a number."],
    ["Infinity", undefined, "“Infinity” is not a number."],
  ])("explains why %j in a field of %s is no value", (text, unit, reason) => {
    expect(parseNumberEntry(text, unit)).toEqual({ reason });
  });

  it("takes empty text as nothing typed", () => {
    expect([parseNumberEntry(""), parseNumberEntry("   ", "Hz")]).toEqual([null, null]);
  });
});
