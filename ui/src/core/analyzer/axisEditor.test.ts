import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultSettings } from "./axes";
import { axisLimits, axisStep, commitAxisEnd, createAxisHold, setAxisEnd, setAxisScale, stepAxisEnd } from "./axisEditor";
import type { Axis } from "./types";

const frequency = defaultSettings("magnitude").xAxis;
const level = defaultSettings("magnitude").yAxis;
const time = defaultSettings("impulse").xAxis;

describe("axis range edits", () => {
  it.each<[string, Axis, "minimum" | "maximum", number, [number, number] | null]>([
    ["a typed minimum", level, "minimum", -60, [-60, 24]],
    ["a minimum clamped to the band", frequency, "minimum", 5, [20, 20000]],
    ["a maximum clamped to the band", frequency, "maximum", 96000, [20, 20000]],
    ["a minimum not below the maximum", level, "minimum", 24, null],
    ["a maximum not above the minimum", level, "maximum", -100, null],
    ["a non-number", level, "maximum", Number.NaN, null],
    ["zero on a logarithmic axis", { ...level, scale: "logarithmic", minimum: 1, maximum: 10 }, "minimum", 0, null],
  ])("%s", (_, axis, end, value, expected) => {
    const next = setAxisEnd(axis, end, value, axis.unit === "Hz" ? [20, 20000] : null);
    expect(next && [next.minimum, next.maximum]).toEqual(expected);
  });

  const log = { ...level, scale: "logarithmic", minimum: 1, maximum: 10 } as const;
  it.each<[string, Axis, "minimum" | "maximum", string, [number, number] | null, string | null]>([
    ["thousands and a unit", frequency, "maximum", "2,2k", [20, 2200], null],
    ["a larger unit", frequency, "minimum", "0.1 kHz", [100, 20000], null],
    ["the axis's unit and a true minus", level, "minimum", "\u221260 dB", [-60, 24], null],
    ["a value the band limits to the end's own", frequency, "maximum", "96k", null, "Limited to 20–20000 Hz"],
    ["a value the band limits", { ...frequency, maximum: 10000 }, "maximum", "40 kHz", [20, 20000], "Limited to 20–20000 Hz"],
    ["a minimum below the band", { ...frequency, minimum: 100 }, "minimum", "5", [20, 20000], "Limited to 20–20000 Hz"],
    ["a minimum not below the maximum", level, "minimum", "30", null, "The minimum must stay below the maximum."],
    ["a maximum not above the minimum", level, "maximum", "-100", null, "The maximum must stay above the minimum."],
    ["zero on a logarithmic axis", log, "minimum", "0", null, "A logarithmic axis shows values above 0 only."],
    ["text that is no number", level, "maximum", "loud", null, "“loud” is not a number."],
    ["another unit", level, "maximum", "3 Hz", null, "Type a number in dB."],
    ["nothing typed", level, "maximum", " ", null, null],
  ])("typed: %s", (_, axis, end, text, expected, note) => {
    const result = commitAxisEnd(axis, end, text, axis.unit === "Hz" ? [20, 20000] : null);
    expect([result.axis && [result.axis.minimum, result.axis.maximum], result.note]).toEqual([expected, note]);
  });

  it.each<[string, Axis, "minimum" | "maximum", 1 | -1, number]>([
    ["dB steps by 1", level, "maximum", 1, 25],
    ["impulse time steps by 0.1", time, "maximum", -1, 19.9],
    ["frequency steps by a semitone", frequency, "minimum", 1, 21.1892618],
    ["frequency steps down a semitone", frequency, "maximum", -1, 18877.4863],
  ])("%s", (_, axis, end, direction, expected) => {
    const kind = axis === time ? "impulse" : "magnitude";
    const which = axis === frequency || axis === time ? "xAxis" : "yAxis";
    const next = stepAxisEnd(axis, end, direction, axisStep(kind, which), axisLimits(kind, which))!;
    expect(next[end]).toBeCloseTo(expected, 4);
    expect(String(next[end]).replace(/[-.]/g, "").replace(/^0+/, "").length).toBeLessThanOrEqual(10);
  });

  it("stops at the band edge and refuses a step that meets the other end", () => {
    expect(stepAxisEnd(frequency, "minimum", -1, 1, [20, 20000])).toBeNull();
    expect(stepAxisEnd({ ...level, minimum: 23 }, "minimum", 1, 1, null)).toBeNull();
  });

  it("switches to logarithmic with a positive range", () => {
    expect(setAxisScale(level, "logarithmic")).toMatchObject({ scale: "logarithmic", minimum: 0.024, maximum: 24 });
    expect(setAxisScale({ ...level, minimum: -10, maximum: -1 }, "logarithmic")).toMatchObject({ minimum: 0.001, maximum: 1 });
    expect(setAxisScale(frequency, "linear")).toMatchObject({ scale: "linear", minimum: 20, maximum: 20000 });
  });
});

describe("holding a step button", () => {
  afterEach(() => vi.useRealTimers());

  it("steps at once, after 400 ms, every 100 ms, and every 40 ms after 1500 ms, until released", () => {
    vi.useFakeTimers();
    const steps: number[] = [];
    const start = Date.now();
    const hold = createAxisHold(() => steps.push(Date.now() - start));
    hold.press();
    vi.advanceTimersByTime(1700);
    hold.release();
    vi.advanceTimersByTime(1000);
    expect(steps.slice(0, 4)).toEqual([0, 400, 500, 600]);
    expect(steps.filter((t) => t > 1500).every((t, i, a) => i === 0 || t - a[i - 1] === 40)).toBe(true);
    expect(steps.at(-1)).toBeLessThanOrEqual(1700);
    expect(steps.length).toBe(1 + 1 + 11 + 5);
  });
});
