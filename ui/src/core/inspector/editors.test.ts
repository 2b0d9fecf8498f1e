import { describe, expect, it } from "vitest";
import { createPreviewBackend } from "../bridge/previewBackend";
import { normaliseState } from "../project/normaliseState";
import type { ProjectState } from "../project/types";
import { actualDelayText, delayUsText, maxDelaySamples, quantiseDelayUs, timelineFineValue, timelineKey, timelineValue } from "./delay";
import { arithmeticOperation, passShapeOptions, resolveEditorTarget } from "./editorTarget";
import { decimateImpulse, impulseLabels, impulsePeak, impulseY, magnitudeAxis, parseFirData, firFrequencyCurve } from "./firGraph";
import { inspectorTitle, inspectorView, subsystemRename, systemFacts } from "./selection";

function project(): ProjectState {
  const state = normaliseState({
    sampleRateHz: 48000,
    inputs: [{ id: "in1", name: "Left", volumeDb: 0, fir: { enabled: false, fileName: "" } }],
    outputs: [
      { id: "out1", name: "Woofer", volumeDb: 0, gainBypassed: true, insertedModules: [{ id: "module1", kind: "Peaking Filter", bypassed: false }] },
    ],
    canvas: {
      nodes: [
        { id: "in1", type: "Input", channelIndex: 0, x: 0, y: 0, locked: false },
        { id: "out1", type: "Output", channelIndex: 0, x: 0, y: 0, locked: true },
        { id: "node1", type: "Peaking Filter", channelIndex: -1, x: 0, y: 0, locked: false, processor: {} },
        { id: "node2", type: "IIR Filter", channelIndex: -1, x: 0, y: 0, locked: false, processor: {} },
        { id: "node3", type: "Gain", channelIndex: -1, x: 0, y: 0, locked: false, processor: {} },
      ],
      connections: [],
      submodules: [{ id: "submodule1", name: "Crossover", nodeIds: ["node3"], inputPorts: [{ id: "p" }], outputPorts: [] }],
    },
  }) as ProjectState;
  return state;
}

describe("editor targets", () => {
  const state = project();
  it.each([
    ["node1", "peaking", "DSP Block · Peaking Filter", "nodes.node1", "nodes.node1.bypassed", "node", -1],
    ["node2", "legacyIir", "DSP Block · Legacy IIR Filter", "nodes.node2", "nodes.node2.bypassed", "node", -1],
    ["in1", "input", "Input 1", "inputs.0", null, "input", 0],
    ["out1", "output", "Output 1", "outputs.0", null, "output", 0],
    ["out1.module1", "peaking", "Woofer · Peaking Filter", "outputs.0.modules.module1", "outputs.0.modules.module1.bypassed", "output", 0],
    ["out1.gain", "gain", "Woofer · Gain", "outputs.0", "outputs.0.gainBypassed", "output", 0],
    ["out1.iir", "legacyIir", "Woofer · Legacy IIR Filter", "outputs.0", "outputs.0.iirBypassed", "output", 0],
    ["out1.delay", "delay", "Woofer · Delay", "outputs.0", "outputs.0.delayBypassed", "output", 0],
    ["in1.fir", "fir", "Left · FIR Filter", "inputs.0", "inputs.0.fir.enabled", "input", 0],
    ["out1.module9", "unavailable", "Corvana", "", null, "node", -1],
    ["nothing", "unavailable", "Corvana", "", null, "node", -1],
  ])("%s edits as %s titled %s at %s", (id, editor, title, basePath, bypassPath, ownerKind, channelIndex) => {
    const t = resolveEditorTarget(state, id);
    expect([t.editor, t.title, t.basePath, t.bypassPath, t.ownerKind, t.channelIndex]).toEqual([editor, title, basePath, bypassPath, ownerKind, channelIndex]);
  });

  it("carries the fixed stages' own bypass flags and the inverse of the input FIR's enabled flag", () => {
    expect(resolveEditorTarget(state, "out1.gain").settings.bypassed).toBe(true);
    const fir = resolveEditorTarget(state, "in1.fir");
    expect([fir.settings.bypassed, fir.bypassInverted, fir.moduleId]).toEqual([true, true, "fir"]);
  });

  it("locks a channel's modules with its terminal", () => {
    expect(resolveEditorTarget(state, "out1.module1").locked).toBe(true);
    expect(resolveEditorTarget(state, "in1.fir").locked).toBe(false);
  });

  it("names the arithmetic operations and the pass shapes of each order", () => {
    expect(["Add", "Subtract", "Multiply", "Divide"].map(arithmeticOperation)).toEqual(["Y = A + B", "Y = A − B", "Y = A × B", "Y = A ÷ B"]);
    expect([1, 2, 3, 4, 5, 6, 7, 8].map((o) => passShapeOptions(o).length)).toEqual([0, 0, 1, 2, 1, 2, 1, 2]);
  });

  it("works on the preview project: every Block kind added there resolves to its editor", async () => {
    const backend = createPreviewBackend();
    for (const kind of ["Gain", "Delay", "FIR Filter", "Peaking Filter", "Low Shelving Filter", "High Pass Filter", "Divide"]) {
      await backend.invoke("addCanvasModule", [kind, 10, 10]);
    }
    const s = normaliseState(JSON.parse(String(await backend.invoke("getState", [])))) as ProjectState;
    const kinds = s.canvas!.nodes.filter((n) => n.channelIndex < 0 || !["Input", "Output"].includes(n.type)).map((n) => resolveEditorTarget(s, n.id).editor);
    expect(kinds).toEqual(["gain", "delay", "fir", "peaking", "shelving", "pass", "arithmetic"]);
  });
});

describe("inspector selection", () => {
  const state = project();
  it.each([
    [["node1"], "", "item", "Peaking Filter"],
    [["out1"], "", "item", "Output 1"],
    [["submodule1"], "", "subsystem", "Crossover"],
    [["node1", "node2", "submodule1"], "", "several", "3 Blocks"],
    [[], "submodule1", "subsystem", "Crossover"],
    [[], "", "system", "Main"],
    [["gone"], "", "system", "Main"],
  ])("%j inside %j shows %s titled %s", (ids, active, kind, title) => {
    const view = inspectorView(state, { ids, activeSubmoduleId: active });
    expect(view.kind).toBe(kind);
    expect(inspectorTitle(state, view)).toBe(title);
  });

  it("counts Blocks outside Subsystems plus top-level Subsystems, and the channels", () => {
    expect(systemFacts(state)).toEqual({ blocks: 3, inputs: 1, outputs: 1 });
  });

  it("renames only to a different, non-empty name of at most 64 characters", () => {
    expect(subsystemRename("  Crossover ", "Crossover")).toBeNull();
    expect(subsystemRename("   ", "Crossover")).toBeNull();
    expect(subsystemRename("x".repeat(70), "Crossover")).toHaveLength(64);
  });
});

describe("delay quantisation", () => {
  it("makes 1000 µs at 44100 Hz 44 samples, 997.73 µs", () => {
    const q = quantiseDelayUs(1000, 44100);
    expect(q.samples).toBe(44);
    expect(actualDelayText(q.actualUs)).toBe("997.73 µs");
    expect(delayUsText(q.actualUs)).toBe("997.73 µs");
    expect(delayUsText(1000)).toBe("1000 µs");
  });

  it.each([
    [44100, 441],
    [48000, 480],
    [96000, 960],
  ])("allows up to floor(10000 µs) in samples at %d Hz: %d", (rate, max) => {
    expect(maxDelaySamples(rate)).toBe(max);
    expect(timelineKey("End", 0, rate)).toBeCloseTo((max * 1e6) / rate, 9);
  });

  it("moves the timeline by whole samples, finely with Shift, and clamps at both ends", () => {
    expect(timelineKey("ArrowRight", 1000, 48000)).toBeCloseTo(1020.8333, 3);
    expect(timelineKey("ArrowLeft", 0, 48000)).toBe(0);
    expect(timelineKey("Home", 5000, 48000)).toBe(0);
    expect(timelineKey("a", 5000, 48000)).toBeNull();
    expect(timelineValue(0.5, 48000)).toBe(5000);
    expect(timelineValue(1.4, 48000)).toBe(10000);
    // A whole slider width with Shift is 1000 µs.
    expect(timelineFineValue(2000, 450, 900, 48000)).toBe(2500);
  });
});

describe("FIR graphs", () => {
  it("decimates to at most 900 columns holding each column's extremes", () => {
    const coefficients = Array.from({ length: 4096 }, (_, k) => (k === 1000 ? 1 : k === 3000 ? -0.5 : 0));
    const columns = decimateImpulse(coefficients);
    expect(columns).toHaveLength(900);
    expect(Math.max(...columns.map((c) => c.max))).toBe(1);
    expect(Math.min(...columns.map((c) => c.min))).toBe(-0.5);
    expect(columns[0].x).toBe(0);
    expect(columns[899].x).toBe(900);
    expect(decimateImpulse([0.1, 0.2, 0.3])).toHaveLength(3);
  });

  it("draws one coefficient 1.0 as a single point in the middle and a flat 0 dB line", () => {
    const data = parseFirData(JSON.stringify({ fileName: "unit.txt", sampleRateHz: 48000, coefficients: [1] }))!;
    expect(decimateImpulse(data.coefficients)).toEqual([{ x: 450, min: 1, max: 1 }]);
    const curve = firFrequencyCurve(data);
    expect(curve.frequencyHz).toHaveLength(241);
    expect(curve.magnitudeDb.every((v) => Math.abs(v) < 1e-9)).toBe(true);
    expect(magnitudeAxis(curve.magnitudeDb)).toEqual({ bottom: -6, top: 6 });
  });

  it("scales the impulse to 108 units and labels its peak with three significant digits", () => {
    const peak = impulsePeak([0.1234567, -0.5, 0.25]);
    expect(peak).toBe(0.5);
    expect(impulseY(0.5, peak)).toBe(130 - 108);
    expect(impulseY(-0.5, peak)).toBe(130 + 108);
    expect(impulseLabels(0.1234567)).toEqual(["0.123", "-0.123"]);
  });

  it.each([
    [[-100, 0], -72, 6],
    [[-10, 2], -18, 6],
    [[0, 20], -6, 24],
    [[0, 80], -6, 48],
  ])("sets the magnitude axis for data %j to %d ... %d dB", (data, bottom, top) => {
    expect(magnitudeAxis(data)).toEqual({ bottom, top });
  });

  it("reads an empty answer as no data", () => {
    expect(parseFirData("{}")).toBeNull();
    expect(parseFirData("not json")).toBeNull();
  });
});
