import { describe, expect, it } from "vitest";
import { ACOUSTIC_LAYER_ID, DRIVER_LAYER_ID, sumLayers, transferFunctionCurves } from "./acousticLayers";
import type { AcousticAnswer, DriverResponse } from "./acoustic";

const curve = (m: number) => ({ frequenciesHz: [100, 1000], magnitudeDb: [m, m], phaseDegrees: [m + 1, m + 1], groupDelayMs: [m + 2, m + 2] });
const answer: AcousticAnswer = { members: { electrical: curve(0), acoustic: curve(10) }, sum: null, sumMessage: "", error: "" };
const result = { status: "ok", frequenciesHz: [100, 1000], magnitudeDb: [-1, -1], phaseDegrees: [5, 5] };
const driver: DriverResponse = { targetId: "o", name: "W.frd", frequenciesHz: [50, 5000], magnitudeDb: [80, 80], phaseDegrees: [3, 3], delayUs: 0, inverted: false, minimumPhase: false };

describe("curves of a transfer function with a driver", () => {
  it.each([
    ["magnitude", "none", [-1, -1], [DRIVER_LAYER_ID, ACOUSTIC_LAYER_ID], [10, 10]],
    ["magnitude", "1/3", [0, 0], [DRIVER_LAYER_ID, ACOUSTIC_LAYER_ID], [10, 10]],
    ["phase", "1/3", undefined, [DRIVER_LAYER_ID, ACOUSTIC_LAYER_ID], [11, 11]],
    ["groupDelay", "none", undefined, [ACOUSTIC_LAYER_ID], [12, 12]],
  ] as const)("%s with smoothing %s", (kind, smoothing, magnitude, ids, acoustic) => {
    const out = transferFunctionCurves(kind, result, answer, driver, null, true, smoothing);
    if (magnitude) expect(out.result?.magnitudeDb).toEqual(magnitude);
    expect(out.derived.map((l) => l.id)).toEqual(ids);
    expect(out.derived.at(-1)?.yValues).toEqual(acoustic);
    if (kind === "groupDelay") expect(out.result?.groupDelayMs).toEqual([2, 2]);
  });

  it("hides the acoustic curve on request, and has none without a driver or a result", () => {
    expect(transferFunctionCurves("magnitude", result, answer, driver, [1, 2], false, "none").derived.map((l) => [l.id, l.yValues])).toEqual([[DRIVER_LAYER_ID, [1, 2]]]);
    expect(transferFunctionCurves("magnitude", result, answer, null, null, true, "none").derived).toEqual([]);
    expect(transferFunctionCurves("phase", null, answer, { ...driver, minimumPhase: true }, null, true, "none").derived).toEqual([]);
  });
});

describe("curves of a sum", () => {
  it("draws members thin beneath the sum, which is the live curve", () => {
    const a: AcousticAnswer = { members: { w: curve(1), t: curve(2) }, sum: curve(3), sumMessage: "", error: "" };
    const layers = sumLayers("magnitude", a, [{ id: "w", label: "Output 1 / Woofer" }, { id: "t", label: "Output 2 / Tweeter" }]);
    expect(layers.map((l) => [l.name, l.lineWidth, l.live, l.yValues[0]])).toEqual([
      ["Output 1 / Woofer", 1.2, false, 1],
      ["Output 2 / Tweeter", 1.2, false, 2],
      ["Sum", 2.6, true, 3],
    ]);
    expect(sumLayers("groupDelay", { ...a, sum: null }, []).length).toBe(0);
  });
});
