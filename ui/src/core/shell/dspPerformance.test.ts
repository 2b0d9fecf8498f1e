import { describe, expect, it } from "vitest";
import { addLoadSample, callbackBudget, formatSampleRate, loadStatistics } from "./dspPerformance";

describe("DSP performance figures", () => {
  it("keeps ten seconds of samples and reads average, peak and headroom", () => {
    let history = [{ timeMs: 0, percent: 90 }];
    for (let t = 100; t <= 10100; t += 100) history = addLoadSample(history, { timeMs: t, percent: t === 5000 ? 40 : 10 });
    expect(history[0].timeMs).toBe(100);
    expect(history).toHaveLength(101);
    const stats = loadStatistics(history, 120);
    expect(stats.peak).toBe(40);
    expect(stats.average).toBeCloseTo((100 * 10 + 40) / 101, 9);
    expect(stats.headroom).toBe(0);
  });

  it.each([
    [48000, "48 kHz"],
    [44100, "44.1 kHz"],
    [96000, "96 kHz"],
    [0, "Unavailable"],
  ])("sample rate %i reads %s", (hz, text) => {
    expect(formatSampleRate(hz)).toBe(text);
  });

  it("gives the callback budget in milliseconds", () => {
    expect(callbackBudget(256, 48000)).toBe("5.333 ms");
    expect(callbackBudget(0, 48000)).toBe("—");
  });
});
