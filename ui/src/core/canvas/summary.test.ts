import { describe, expect, it } from "vitest";
import type { ProcessorSettings } from "../project/types";
import { computeLevel, type CanvasItem } from "./levels";
import { itemSummary, itemTitle, kindLabel, orderLabel, summaryNumber } from "./summary";
import { node, testCanvas, testState } from "./testCanvas";

const band = (frequencyHz: number, gainDb: number, q: number) => [{ enabled: true, type: "Peaking", frequencyHz, gainDb, q }];

function block(type: string, processor: ProcessorSettings): CanvasItem {
  const canvas = testCanvas();
  canvas.nodes = [node("b", type, 0, 0, { processor })];
  return computeLevel(canvas, null).byId.get("b")!;
}

const text = (item: CanvasItem, sampleRateHz = 48000) =>
  itemSummary(item, { ...testState(), sampleRateHz }, testCanvas()).map((r) => (r.label ? `${r.label}: ${r.value}` : r.value)).join(" | ");

describe("summary lines", () => {
  it.each([
    ["Gain", { gainDb: -3.456 }, "G: -3.46 dB | Invert: Off"],
    ["Gain", { gainDb: -0.001, polarityInverted: true }, "G: 0 dB | Invert: On"],
    ["Gain", { gainDb: -6, bypassed: true }, "Bypass"],
    ["IIR Filter", {}, "Legacy Block"],
    ["Peaking Filter", { eq: band(1234.6, 2.25, 1.5) }, "F: 1235 Hz | G: 2.3 dB | Q: 1.5"],
    ["Low Shelving Filter", { shelfOrder: 1 }, "F: 100 Hz | G: 0 dB"],
    ["High Shelving Filter", { shelfOrder: 2, eq: band(8000, -1.5, 0.71) }, "F: 8000 Hz | G: -1.5 dB | Q: 0.71"],
    ["Low Pass Filter", { lowPassOrder: 2 }, "F: 1000 Hz | Q: 0.71"],
    ["High Pass Filter", { highPassOrder: 1, eq: band(80, 0, 1) }, "F: 80 Hz"],
    ["High Pass Filter", { highPassOrder: 4, highPassShape: "Linkwitz-Riley" }, "F: 1000 Hz | Linkwitz-Riley"],
    ["Delay", { delayUs: 1000, delaySamples: 48, actualDelayUs: 1000 }, "Time: 1000 µs | Samples: 48"],
    ["Divide", {}, "Y = A ÷ B"],
    ["Subtract", {}, "Y = A − B"],
    ["FIR Filter", { fir: { fileName: "No file loaded", taps: 1 } }, "File: No file | Taps: 1"],
    ["FIR Filter", { fir: { fileName: "tweeter.txt", taps: 512 } }, "File: tweeter.txt | Taps: 512"],
  ])("%s %j reads %s", (type, processor, expected) => {
    expect(text(block(type, processor as ProcessorSettings))).toBe(expected);
  });

  it("works a Delay out from its time while the device is stopped", () => {
    expect(text(block("Delay", { delayUs: 1010, delaySamples: 0, actualDelayUs: 0 }), 0)).toBe("Time: 1000 µs | Samples: 48");
  });

  it("names terminals by their device channel, boxes by their counts, ports by their wiring", () => {
    const canvas = testCanvas();
    const state = testState(canvas);
    const top = computeLevel(canvas, null);
    const inside = computeLevel(canvas, "submodule1");
    const of = (item: CanvasItem) => itemSummary(item, state, canvas).map((r) => r.value).join(" | ");
    expect(of(top.byId.get("in1")!)).toBe("Input 1");
    expect(of(top.byId.get("out1")!)).toBe("1 · Out L · Muted");
    expect(of(top.byId.get("out2")!)).toBe("2 · Out R · Solo");
    expect(of(top.byId.get("submodule1")!)).toBe("1 Block | 1 Input | 1 Output");
    expect(of(inside.byId.get("boundary-input-submodule1-input1")!)).toBe("Connected input");
    canvas.connections = [];
    expect(of(inside.byId.get("boundary-input-submodule1-input1")!)).toBe("Drag to a Block input");
    expect(of(inside.byId.get("boundary-output-submodule1-output1")!)).toBe("Connect a Block output");
    expect(itemSummary(block("Empty", {}), state, canvas)).toEqual([{ value: "Ready" }]);
  });
});

describe("titles and labels", () => {
  it("use short shelving names, channel numbers, ordinals and Subsystem kinds", () => {
    const canvas = testCanvas();
    const top = computeLevel(canvas, null);
    const inside = computeLevel(canvas, "submodule1");
    expect(itemTitle(block("Low Shelving Filter", {}))).toBe("Low Shelving");
    expect(itemTitle(top.byId.get("out2")!)).toBe("Output 2");
    expect(itemTitle(top.byId.get("submodule1")!)).toBe("Tweeter");
    expect(kindLabel(inside.byId.get("boundary-output-submodule1-output1")!)).toBe("SUBSYSTEM OUTPUT");
    expect(["1", "2", "3", "4", "8"].map((o) => orderLabel(block("Low Pass Filter", { lowPassOrder: Number(o) })))).toEqual([
      "1st order", "2nd order", "3rd order", "4th order", "8th order",
    ]);
    expect(orderLabel(block("High Shelving Filter", { shelfOrder: 1 }))).toBe("1st order");
    expect(orderLabel(block("Gain", {}))).toBe("");
    expect(summaryNumber(-0.004, 2)).toBe("0");
  });
});
