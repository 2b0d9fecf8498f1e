import { describe, expect, it } from "vitest";
import { commitNumberText, limitNote, numberFieldText, stepNumberText, type NumberFieldRange } from "./numberField";

const volume: NumberFieldRange = { min: -100, max: 12, step: 0.1, precision: 1, unit: "dB" };
const gain: NumberFieldRange = { min: -20, max: 20, step: 0.1, precision: 2 };
const frequency: NumberFieldRange = { min: 10, max: 22000, step: 1, precision: 1, logarithmic: true, unit: "Hz" };
const sweep: NumberFieldRange = { min: 18, max: 22000, step: 1, precision: 1, logarithmic: true, unit: "Hz" };
const q: NumberFieldRange = { min: 0.1, max: 20, step: 0.01, precision: 2 };
const samples: NumberFieldRange = { min: 0, max: 480, step: 1, precision: 0 };

describe("commitNumberText", () => {
  const limitedVolume = "Limited to \u2212100–12 dB";
  it.each<[string, NumberFieldRange, string, number, number | null, string | null]>([
    ["a decimal comma", volume, "1,5", 0, 1.5, null],
    ["a value with the field's unit", volume, "\u22123 dB", 0, -3, null],
    ["thousands", frequency, "2,2k", 1000, 2200, null],
    ["a value above the range", volume, "99", 0, 12, limitedVolume],
    ["a value below the range", volume, "-250", 0, -100, limitedVolume],
    ["a value at a bound", volume, "12", 0, 12, null],
    ["a value below a frequency range", sweep, "5 Hz", 1000, 18, "Limited to 18–22000 Hz"],
    ["a value above a unitless range", q, "25", 1, 20, "Limited to 0.1–20"],
    ["a value rounded to the precision", gain, "3.14159", 0, 3.14, null],
    ["a whole-number field", samples, "12.5", 0, 13, null],
    ["non-numeric text", volume, "abc", -6, null, "“abc” is not a number."],
    ["another unit", frequency, "3 dB", 1000, null, "Type a number in Hz or kHz."],
    ["empty text", volume, "  ", -6, null, null],
    ["a value equal to the current one", volume, "-6.04", -6, null, null],
    ["a clamp that lands on the current value", volume, "40", 12, null, limitedVolume],
  ])("%s", (_case, range, text, current, value, note) => {
    expect(commitNumberText(text, current, range)).toEqual({ value, note });
  });

  it("names the bounds as the field shows numbers", () => {
    expect([limitNote({ ...frequency, max: 23952 }), limitNote({ min: 0, max: 10000, step: 1, precision: 0, unit: "µs" })]).toEqual([
      "Limited to 10–23952 Hz",
      "Limited to 0–10000 µs",
    ]);
  });
});

describe("stepNumberText", () => {
  it.each<[string, NumberFieldRange, string, number, 1 | -1, number, number | null]>([
    ["adds the step to the current value", volume, "", -6, 1, 1, -5.9],
    ["steps from the typed number", volume, "3,2", -6, -1, 1, 3.1],
    ["steps from a typed number with its unit", frequency, "1 kHz", 500, 1, 1, 1059.5],
    ["ignores typed text that is no number", volume, "x", -6, 1, 1, -5.9],
    ["several steps at once", volume, "", 0, -1, 5, -0.5],
    ["stops at the maximum", volume, "", 12, 1, 1, null],
    ["clamps to the minimum", volume, "", -99.95, -1, 1, -100],
    ["a semitone up on a logarithmic field", frequency, "", 1000, 1, 1, 1059.5],
    ["a semitone down on a logarithmic field", frequency, "", 1000, -1, 1, 943.9],
    ["two semitones, whatever the step", frequency, "", 440, 1, 2, 493.9],
    ["a logarithmic field never goes below its minimum", frequency, "", 10.2, -1, 1, 10],
    ["a logarithmic field starts from its minimum at zero", frequency, "0", 100, 1, 1, 10.6],
  ])("%s", (_case, range, text, current, direction, steps, sent) => {
    expect(stepNumberText(text, current, range, direction, steps)).toBe(sent);
  });
});

describe("numberFieldText", () => {
  it("shows the field's decimals and no negative zero", () => {
    expect([numberFieldText(-6, gain), numberFieldText(-0.001, volume), numberFieldText(1059.46, frequency)]).toEqual([
      "-6.00",
      "0.0",
      "1059.5",
    ]);
  });
});
