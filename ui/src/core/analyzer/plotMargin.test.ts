import { describe, expect, it } from "vitest";
import { plotLeft, PLOT_LEFT } from "./plotMargin";

describe("plotLeft", () => {
  it.each([
    ["magnitude in dB", ["-150", "-100", "-50", "0"], PLOT_LEFT],
    ["phase in degrees", ["-270", "-180", "-90", "0", "90", "180", "270"], PLOT_LEFT],
    ["no labels", [], PLOT_LEFT],
    ["impulse amplitudes", ["0", "0.005", "0.01", "0.015"], 66],
    ["negative impulse amplitudes", ["-0.005", "0", "0.005"], 71],
  ] as const)("%s", (_case, labels, left) => {
    expect(plotLeft(labels, 12, 14)).toBe(left);
  });

  it("leaves room between the widest label and the title at larger sizes", () => {
    expect(plotLeft(["0.015"], 16, 20)).toBeGreaterThan(plotLeft(["0.015"], 12, 14));
  });
});
