import { describe, expect, it } from "vitest";
import { createPreviewBackend } from "./previewBackend";
import { interpolateLogFrequency, minimumPhaseDegrees, previewAnalyzeAcoustic, smoothMagnitudeDb } from "./previewAcoustic";

type Complex = [number, number];
const mul = ([a, b]: Complex, [c, d]: Complex): Complex => [a * c - b * d, a * d + b * c];
const div = ([a, b]: Complex, [c, d]: Complex): Complex => [(a * c + b * d) / (c * c + d * d), (b * c - a * d) / (c * c + d * d)];
const db = ([a, b]: Complex) => 20 * Math.log10(Math.hypot(a, b));
const deg = ([a, b]: Complex) => (Math.atan2(b, a) * 180) / Math.PI;
const turn = (a: number, b: number) => Math.abs(((((a - b) % 360) + 540) % 360) - 180);

const grid = Array.from({ length: 401 }, (_, i) => 10 * 2000 ** (i / 400));
// Second-order Butterworth sections at fc: low-pass 1 / (1 + s√2 + s²), high-pass s² / (same), s = jf/fc.
const butterworth = (f: number, fc: number, high: boolean): Complex => {
  const x = f / fc;
  const den: Complex = [1 - x * x, Math.SQRT2 * x];
  return div(high ? [-x * x, 0] : [1, 0], den);
};
const lr4 = (f: number, fc: number, high: boolean) => mul(butterworth(f, fc, high), butterworth(f, fc, high));
const electrical = (h: (f: number) => Complex) => ({ frequenciesHz: grid, magnitudeDb: grid.map((f) => db(h(f))), phaseDegrees: grid.map((f) => deg(h(f))) });
const flat = { frequenciesHz: [10, 20000], magnitudeDb: [0, 0], phaseDegrees: [0, 0] };

const ask = (request: unknown) => previewAnalyzeAcoustic(JSON.stringify(request)) as Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

describe("the preview's acoustic prediction", () => {
  it("sums a two-way LR4 crossover with flat drivers flat, with the phase of a second-order all-pass", () => {
    const answer = ask({
      kind: "acoustic", smoothing: "none", sum: true,
      members: [
        { id: "woofer", electrical: electrical((f) => lr4(f, 2000, false)), driver: flat },
        { id: "tweeter", electrical: electrical((f) => lr4(f, 2000, true)), driver: flat },
      ],
    });
    expect(answer.status).toBe("ok");
    const sum = answer.sum;
    expect(sum.frequenciesHz.length).toBe(grid.length); // the drivers span the whole grid
    sum.frequenciesHz.forEach((f: number, i: number) => {
      expect(Math.abs(sum.magnitudeDb[i])).toBeLessThan(0.05);
      // All-pass (1 - s√2 + s²) / (1 + s√2 + s²) at 2 kHz, s = jf/fc.
      const x = f / 2000;
      const allPass = div([1 - x * x, -Math.SQRT2 * x], [1 - x * x, Math.SQRT2 * x]);
      expect(turn(sum.phaseDegrees[i], deg(allPass))).toBeLessThan(0.1);
    });
  });

  it("multiplies an electrical response by a driver, applies delay and polarity, and gives a delay's group delay", () => {
    // LR4 low-pass at 2 kHz times a second-order high-pass at 1 kHz as the driver.
    const driverHz = Array.from({ length: 300 }, (_, i) => 15 * 1000 ** (i / 299));
    const driverCurve = driverHz.map((f) => butterworth(f, 1000, true));
    const driver = { frequenciesHz: driverHz, magnitudeDb: driverCurve.map(db), phaseDegrees: driverCurve.map(deg) };
    const answer = ask({
      kind: "acoustic", smoothing: "none", sum: false,
      members: [
        { id: "a", electrical: electrical((f) => lr4(f, 2000, false)), driver },
        { id: "delayed", electrical: electrical(() => [1, 0]), driver: { ...flat, delayUs: 100, inverted: true } },
      ],
    });
    const [a, delayed] = answer.members;
    // Only inside the driver's range: never extrapolated.
    expect(a.frequenciesHz[0]).toBeGreaterThanOrEqual(15);
    expect(a.frequenciesHz.at(-1)).toBeLessThanOrEqual(15000);
    a.frequenciesHz.forEach((f: number, i: number) => {
      if (f < 30 || f > 10000) return; // away from the driver's coarse ends
      const h = mul(lr4(f, 2000, false), butterworth(f, 1000, true));
      expect(Math.abs(a.magnitudeDb[i] - db(h))).toBeLessThan(0.01);
      expect(turn(a.phaseDegrees[i], deg(h))).toBeLessThan(0.1);
    });
    delayed.frequenciesHz.forEach((f: number, i: number) => {
      expect(turn(delayed.phaseDegrees[i], 180 - 360 * f * 100e-6)).toBeLessThan(1e-6);
      expect(delayed.groupDelayMs[i]).toBeCloseTo(0.1, 9);
    });
    expect(interpolateLogFrequency([100, 1000], [0, 10], 99)).toBeNull();
    expect(interpolateLogFrequency([100, 1000], [0, 10], Math.sqrt(1e5))).toBeCloseTo(5, 12);
  });

  it("derives the minimum phase of a known minimum-phase filter from its magnitude", () => {
    const hz = Array.from({ length: 500 }, (_, i) => 20 * 1000 ** (i / 499));
    const h = hz.map((f) => mul(butterworth(f, 1000, true), butterworth(f, 3000, false)));
    const phase = minimumPhaseDegrees(hz, h.map(db), hz);
    hz.forEach((f, i) => {
      if (f >= 200 && f <= 2000) expect(turn(phase[i], deg(h[i]))).toBeLessThan(2);
    });
  });

  it("smooths a flat curve flat and widens a single peak by its band", () => {
    const flatDb = smoothMagnitudeDb(grid, grid.map(() => -3), 1 / 3);
    expect(flatDb.every((v) => Math.abs(v + 3) < 1e-9)).toBe(true);
    const centre = grid.reduce((best, f, i) => (Math.abs(Math.log2(f / 1000)) < Math.abs(Math.log2(grid[best] / 1000)) ? i : best), 0);
    const peak = grid.map((_, i) => (i === centre ? 20 : -100));
    const smoothed = smoothMagnitudeDb(grid, peak, 1 / 3);
    const raised = grid.filter((_, i) => smoothed[i] > -90);
    // A point sees the peak while the peak lies within a sixth of an octave of it.
    expect(Math.log2(raised.at(-1)! / raised[0])).toBeGreaterThan(0.3);
    expect(Math.log2(raised.at(-1)! / raised[0])).toBeLessThan(0.37);
  });

  it("refuses a damaged request in one sentence, and answers through the preview backend", () => {
    expect(ask({ kind: "acoustic", smoothing: "1/5", members: [] })).toEqual({ status: "error", message: "Smoothing must be none, 1/48, 1/24, 1/12, 1/6, 1/3 or 1/1." });
    expect(ask({ kind: "acoustic", members: [{ id: "w", electrical: { frequenciesHz: [1], magnitudeDb: [] } }] }).message).toBe("The electrical response of w is invalid.");
    expect(ask({ kind: "acoustic", members: [{ id: "w", electrical: flat, driver: { ...flat, delayUs: 6000 } }] }).message).toBe("The driver delay of w must be between -5000 and 5000 µs.");
    expect(ask({ kind: "acoustic", sum: true, members: [] })).toMatchObject({ status: "ok", sum: null, sumMessage: "A sum needs at least one transfer function." });
    expect(previewAnalyzeAcoustic("{nope")).toEqual({ status: "error", message: "The acoustic request is invalid." });
    const backend = createPreviewBackend();
    const answer = backend.invoke("analyzeAcoustic", [JSON.stringify({ kind: "smooth", smoothing: "1/1", frequenciesHz: [100, 200], magnitudeDb: [0, 0] })]);
    expect(answer).toMatchObject({ status: "ok", magnitudeDb: [0, 0] });
  });
});
