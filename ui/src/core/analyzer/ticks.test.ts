import { describe, expect, it } from "vitest";
import { defaultSettings } from "./axes";
import { generalTicks, tickLabel, xTicks, yTicks } from "./ticks";

describe("ticks", () => {
  it("labels the default frequency axis", () => {
    const x = defaultSettings("magnitude").xAxis;
    expect(xTicks(x).map((v) => tickLabel(v, "Hz"))).toEqual(
      ["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"],
    );
  });

  it("steps the default dB axis by 20", () => {
    expect(yTicks(defaultSettings("magnitude").yAxis, "magnitude")).toEqual([-80, -60, -40, -20, 0, 20]);
    expect(yTicks(defaultSettings("distortion").yAxis, "distortion")).toEqual([-120, -100, -80, -60, -40, -20, 0]);
  });

  it("puts phase ticks on multiples of 90 and impulse ticks on round steps", () => {
    expect(yTicks(defaultSettings("phase").yAxis, "phase")).toEqual([-180, -90, 0, 90, 180]);
    expect(yTicks(defaultSettings("impulse").yAxis, "impulse")).toEqual([-1, -0.5, 0, 0.5, 1]);
    expect(xTicks(defaultSettings("impulse").xAxis)).toEqual([0, 5, 10, 15, 20]);
    expect(generalTicks({ name: "", unit: "", scale: "linear", minimum: 0.1, maximum: 0.7 })).toEqual(
      [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7],
    );
  });

  it("uses 1-2-5 decades on other logarithmic axes", () => {
    expect(generalTicks({ name: "", unit: "ms", scale: "logarithmic", minimum: 0.5, maximum: 30 })).toEqual(
      [0.5, 1, 2, 5, 10, 20],
    );
    expect(generalTicks({ name: "", unit: "", scale: "logarithmic", minimum: 3, maximum: 4 })).toEqual([3, 4]);
  });

  it.each([
    [1500, "Hz", "1.5k"],
    [12345, "Hz", "12.3k"],
    [31.5, "Hz", "31.5"],
    [20000, "dB", "2.0e+4"],
    [0.0005, "", "5.0e-4"],
    [0, "", "0"],
    [-0.25, "", "-0.25"],
    [1.23456, "ms", "1.235"],
  ])("label of %s %s", (v, unit, text) => {
    expect(tickLabel(v, unit)).toBe(text);
  });
});
