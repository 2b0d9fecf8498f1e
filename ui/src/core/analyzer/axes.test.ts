import { describe, expect, it } from "vitest";
import { axisPosition, defaultSettings, fitAxesToData, sanitiseAxis } from "./axes";
import type { Axis, DrawableLayer, GraphKind } from "./types";

const axis = (over: Partial<Axis>): Axis => ({ name: "A", unit: "", scale: "linear", minimum: 0, maximum: 1, ...over });
const curve = (xs: number[], ys: number[], visible = true): DrawableLayer => ({
  id: 0, name: "c", color: "#000000", lineWidth: 2, lineStyle: "solid", visible, live: true, xValues: xs, yValues: ys,
});
const fit = (kind: GraphKind, layers: DrawableLayer[]) => fitAxesToData(layers, { kind, settings: defaultSettings(kind) });

describe("sanitiseAxis", () => {
  it.each([
    ["non-finite minimum", axis({ minimum: NaN, maximum: 5 }), 0, 5],
    ["non-finite maximum", axis({ minimum: 2, maximum: Infinity }), 2, 3],
    ["maximum below minimum", axis({ minimum: 1000, maximum: 10 }), 1000, 1000.001],
    ["equal at zero", axis({ minimum: 0, maximum: 0 }), 0, 1e-9],
    ["log with minimum 0", axis({ scale: "logarithmic", minimum: 0, maximum: 20000 }), 1, 20000],
    ["log with small maximum", axis({ scale: "logarithmic", minimum: -1, maximum: 0.5 }), 0.0005, 0.5],
    ["log with both negative", axis({ scale: "logarithmic", minimum: -5, maximum: -4 }), Number.MIN_VALUE, Number.MIN_VALUE * 10],
  ])("%s", (_label, input, min, max) => {
    const out = sanitiseAxis(input);
    expect(out.minimum).toBeCloseTo(min, 12);
    expect(out.maximum).toBeCloseTo(max, 12);
  });

  it("maps positions on linear and logarithmic axes", () => {
    const log = axis({ scale: "logarithmic", minimum: 20, maximum: 20000 });
    expect(axisPosition(log, 632.455532)).toBeCloseTo(0.5, 6);
    expect(axisPosition(log, 0)).toBeNaN();
    expect(axisPosition(axis({}), 0.25)).toBe(0.25);
  });
});

describe("fitAxesToData", () => {
  it("fits a flat 0 dB curve to -5..5", () => {
    const s = fit("magnitude", [curve([20, 20000], [0, 0])]);
    expect([s.yAxis.minimum, s.yAxis.maximum]).toEqual([-5, 5]);
    expect([s.xAxis.minimum, s.xAxis.maximum]).toEqual([20, 20000]);
  });

  it("widens magnitude to multiples of 5 after the margin", () => {
    const s = fit("magnitude", [curve([100, 1000], [-3.2, 1.4])]);
    expect([s.yAxis.minimum, s.yAxis.maximum]).toEqual([-5, 5]);
  });

  it("fits phase to multiples of 90 and at least -180..180", () => {
    expect(fit("phase", [curve([100, 1000], [-30, 40])]).yAxis).toMatchObject({ minimum: -180, maximum: 180 });
    expect(fit("phase", [curve([100, 1000], [-400, 10])]).yAxis).toMatchObject({ minimum: -450, maximum: 180 });
  });

  it("fits impulse time with a 6 % margin and limits frequency to 20..20000", () => {
    const s = fit("impulse", [curve([0, 10], [-0.5, 1])]);
    expect(s.xAxis.minimum).toBeCloseTo(-0.6);
    expect(s.xAxis.maximum).toBeCloseTo(10.6);
    const f = fit("distortion", [curve([100, 1000], [-80, -60])]);
    expect(f.xAxis.minimum).toBeCloseTo(100 / Math.pow(10, 0.015));
    expect([f.yAxis.minimum, f.yAxis.maximum]).toEqual([-85, -55]);
    const wide = fit("magnitude", [curve([5, 48000], [0, 1])]);
    expect([wide.xAxis.minimum, wide.xAxis.maximum]).toEqual([20, 20000]);
  });

  it("leaves the axes alone without visible or finite data", () => {
    const settings = defaultSettings("magnitude");
    expect(fitAxesToData([curve([1, 2], [3, 4], false)], { kind: "magnitude", settings })).toBe(settings);
    const s = fit("magnitude", [curve([NaN, -1], [NaN, NaN])]);
    expect(s).toEqual(settings);
  });
});
