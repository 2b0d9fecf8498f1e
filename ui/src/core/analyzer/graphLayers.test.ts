import { describe, expect, it } from "vitest";
import { dashPattern, graphLayers } from "./graphLayers";
import { defaultAnalysis, defaultTransferFunction } from "./workspaceDocument";
import type { Trace } from "./types";

const tf = defaultTransferFunction("out");
const trace = (id: number, analysisId: string): Trace => ({
  id, analysisId, name: `T${id}`, color: "#e25555", lineWidth: 2, lineStyle: "solid", source: "stored",
  visible: true, xValues: [1, 2], yValues: [3, 4],
});

describe("dashPattern", () => {
  it.each([
    ["solid", 2, null],
    ["dashed", 2, "8 5"],
    ["dotted", 2.4, "0.96 5.28"],
    ["dashDot", 1, "4 2 0.4 2"],
    ["dashed", 20, "32 20"],
    ["dotted", NaN, "0.8 4.4"],
    ["wavy", 2, null],
  ])("%s at %s", (style, width, text) => {
    expect(dashPattern(style, width)).toBe(text);
  });
});

describe("graphLayers", () => {
  it("builds the impulse curve in milliseconds at the result's rate", () => {
    const g = defaultAnalysis(tf, "impulse");
    const [live] = graphLayers({ status: "ok", sampleRateHz: 96000, impulseSamples: [0, 96, 192], impulseValues: [0, 1, 0] }, [], g);
    expect(live.xValues).toEqual([0, 1, 2]);
    expect(graphLayers({ status: "ok", impulseSamples: [48], impulseValues: [1] }, [], g)).toEqual([]);
  });

  it("adds H2 and H3 for distortion and orders by layerOrder", () => {
    const g = { ...defaultAnalysis(tf, "distortion"), layerOrder: [5, -3, 0] };
    const result = {
      status: "ok",
      distortionFrequenciesHz: [100, 200, 300],
      thdDb: [-60, -61, -62],
      h2Db: [-70, -71, -72],
      h3FrequenciesHz: [100, 200],
      h3Db: [-80, -81],
    };
    const layers = graphLayers(result, [trace(5, g.id), trace(6, g.id), trace(7, "other")], g);
    expect(layers.map((l) => l.id)).toEqual([5, -3, 0, -2, 6]);
    expect(layers.find((l) => l.id === -3)).toMatchObject({ name: "H3", lineStyle: "dotted", xValues: [100, 200] });
  });

  it("shows only traces when the result is not ok", () => {
    const g = defaultAnalysis(tf, "magnitude");
    expect(graphLayers({ status: "error", message: "x" }, [trace(1, g.id)], g).map((l) => l.live)).toEqual([false]);
  });
});
