import { describe, expect, it } from "vitest";
import { decimateForDisplay } from "./decimate";

const linear = (x: number) => x / 10000;

describe("decimateForDisplay", () => {
  it("keeps every finite point within the budget", () => {
    expect(decimateForDisplay([0, 1, NaN, 3], [1, Infinity, 2, 3], linear, 100)).toEqual([0, 3]);
  });

  it("keeps bucket extremes, first and last beyond the budget", () => {
    const xs = Array.from({ length: 10000 }, (_, i) => i);
    const ys = xs.map((i) => (i === 4321 ? 100 : i === 8765 ? -100 : Math.sin(i / 50)));
    const kept = decimateForDisplay(xs, ys, linear, 200);
    expect(kept.length).toBeLessThanOrEqual(400);
    expect(kept).toContain(4321);
    expect(kept).toContain(8765);
    expect(kept[0]).toBe(0);
    expect(kept.at(-1)).toBe(9999);
    expect([...kept].sort((a, b) => a - b)).toEqual(kept);
  });
});
