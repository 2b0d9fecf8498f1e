import { describe, expect, it } from "vitest";
import { applyAllOutputMuteLocal, applyCanvasItemsLockedLocal, applyLocal, applyRootLocal } from "./applyLocal";
import type { ProjectState } from "./types";
import { initialState } from "./types";

function band(enabled = false) {
  return { enabled, type: "Peaking", frequencyHz: 1000, gainDb: 0, q: 1 };
}

function project(sampleRateHz = 48000): ProjectState {
  const eq = () => Array.from({ length: 16 }, (_, k) => band(k === 0));
  return {
    ...initialState(),
    sampleRateHz,
    inputs: [
      { id: "in1", name: "IN1", physicalChannel: 1, volumeDb: 0, mute: false, solo: false, outputs: ["out1"], fir: { enabled: true },
        insertedModules: [{ id: "module1", kind: "Delay", delayUs: 0 }] },
      { id: "in2", name: "IN2", physicalChannel: 2, volumeDb: 0, mute: false, solo: false, outputs: ["out2"] },
    ],
    outputs: [
      { id: "out1", name: "OUT1", physicalChannel: 1, inputIndex: 0, inputId: "in1", volumeDb: 0, mute: false, solo: false, eqBandCount: 1, eq: eq(), delayUs: 0,
        insertedModules: [{ id: "module1", kind: "IIR Filter", eqBandCount: 1, eq: eq() }] },
      { id: "out2", name: "OUT2", physicalChannel: 2, inputIndex: 1, inputId: "in2", volumeDb: 0, mute: false, solo: false, eqBandCount: 1, eq: eq(), delayUs: 0 },
    ],
    canvas: {
      nodes: [
        { id: "in1", type: "Input", channelIndex: 0, x: 0, y: 0, locked: false },
        { id: "node1", type: "Low Pass Filter", channelIndex: -1, x: 0, y: 0, locked: false,
          processor: { lowPassOrder: 4, lowPassShape: "Linkwitz-Riley", highPassOrder: 8, highPassShape: "Linkwitz-Riley", eqBandCount: 2, eq: eq(), delayUs: 0 } },
      ],
      connections: [],
      submodules: [{ id: "submodule1", parentSubmoduleId: "", name: "S", x: 0, y: 0, nodeIds: [], locked: false, inputPorts: [], outputPorts: [] }],
    },
  };
}

const node = (s: ProjectState) => s.canvas!.nodes[1].processor!;

describe("applyLocal", () => {
  it.each([
    // [path, value, sample rate, delayUs, delaySamples, actualDelayUs]
    ["nodes.node1.delayUs", 1000, 48000, 1000, 48, 1000],
    ["nodes.node1.delayUs", 10, 48000, 10, 0, 0],
    ["nodes.node1.delaySamples", 47.6, 48000, 1000, 48, 1000],
    ["nodes.node1.delaySamples", 1, 0, 1e6 / 48000, 1, 1e6 / 48000],
    ["nodes.node1.delayUs", 30, 44100, 30, 1, 1e6 / 44100],
  ])("quantises %s = %s at %s Hz to the sample", (path, value, rate, us, samples, actual) => {
    const p = node(applyLocal(project(rate), path, value));
    expect(p.delayUs).toBeCloseTo(us, 9);
    expect(p.delaySamples).toBe(samples);
    expect(p.actualDelayUs).toBeCloseTo(actual, 9);
  });

  it("quantises output and chain-module delays the same way", () => {
    expect(applyLocal(project(), "outputs.0.delaySamples", 96).outputs[0]).toMatchObject({ delayUs: 2000, delaySamples: 96, actualDelayUs: 2000 });
    expect(applyLocal(project(), "inputs.0.modules.module1.delayUs", 500).inputs[0].insertedModules![0]).toMatchObject({ delaySamples: 24 });
  });

  it("grows bands as enabled 1 kHz peaking bands and keeps them when shrinking", () => {
    const base = project();
    base.canvas!.nodes[1].processor!.eq![3] = { enabled: false, type: "Low Shelf", frequencyHz: 80, gainDb: 3, q: 0.7 };
    const grown = node(applyLocal(base, "nodes.node1.eqBandCount", 4));
    expect(grown.eqBandCount).toBe(4);
    expect(grown.eq!.slice(2, 4)).toEqual([band(true), band(true)]);
    expect(grown.eq![4]).toEqual(band(false));
    const shrunk = node(applyLocal(base, "nodes.node1.eqBandCount", 1));
    expect(shrunk.eqBandCount).toBe(1);
    expect(shrunk.eq![1]).toEqual(band(false));
    const out = applyLocal(base, "outputs.0.modules.module1.eqBandCount", 3).outputs[0].insertedModules![0];
    expect(out.eq!.slice(0, 3).every((b) => b.enabled)).toBe(true);
  });

  // Every clamp and refusal of the engine is in the shared stored-values fixture (storedValues.test.ts).
  it.each([
    ["nodes.node1.lowPassOrder", 3, { lowPassOrder: 3, lowPassShape: "Butterworth" }],
    ["nodes.node1.lowPassOrder", 6, { lowPassOrder: 6, lowPassShape: "Linkwitz-Riley" }],
    ["nodes.node1.bypassed", 1, { bypassed: true }],
  ])("%s = %s gives %o", (path, value, expected) => {
    expect(node(applyLocal(project(), path, value))).toMatchObject(expected);
  });

  it("sets band fields only of existing bands", () => {
    const s = applyLocal(project(), "nodes.node1.eq.1.frequencyHz", 250);
    expect(node(s).eq![1].frequencyHz).toBe(250);
    expect(node(applyLocal(project(), "nodes.node1.eq.0.type", "Low Shelf")).eq![0].type).toBe("Low Shelf");
    const p = project();
    expect(applyLocal(p, "nodes.node1.eq.16.gainDb", 3)).toBe(p);
    expect(applyLocal(project(), "outputs.1.eq.0.q", 4).outputs[1].eq![0].q).toBe(4);
  });

  it("recomputes routing when an output's input changes", () => {
    const s = applyLocal(project(), "outputs.1.inputIndex", 0);
    expect(s.outputs[1]).toMatchObject({ inputIndex: 0, inputId: "in1" });
    expect(s.inputs.map((i) => i.outputs)).toEqual([["out1", "out2"], []]);
    const none = applyLocal(project(), "outputs.0.inputIndex", -1);
    expect(none.outputs[0].inputId).toBe("");
    expect(none.inputs.map((i) => i.outputs)).toEqual([[], ["out2"]]);
  });

  it("sets channel fields and the master volume", () => {
    const s = applyLocal(applyLocal(applyLocal(project(), "inputs.1.mute", true), "outputs.0.volumeDb", -6), "masterVolumeDb", -12.5);
    expect(s.inputs[1].mute).toBe(true);
    expect(s.outputs[0].volumeDb).toBe(-6);
    expect(s.masterVolumeDb).toBe(-12.5);
    expect(applyLocal(project(), "inputs.0.fir.enabled", false).inputs[0].fir!.enabled).toBe(false);
  });

  it.each(["nodes.in1.gainDb", "nodes.nothing.gainDb", "nodes.node1.unknown", "inputs.9.mute", "outputs.0.nothing", "masterMute", "inputs.0.modules.missing.gainDb", "masterVolumeDb", "nodes.node1.shelfOrder", "nodes.node1.highPassOrder"])(
    "leaves the state alone for %s",
    (path) => {
      const p = project();
      expect(applyLocal(p, path, path === "masterVolumeDb" ? "loud" : 1)).toBe(p);
    },
  );
});

describe("root, all-output mute and lock updates", () => {
  it("sets a root field, mutes every output and locks listed items", () => {
    const p = project();
    expect(applyRootLocal(p, "running", false)).toBe(p);
    expect(applyRootLocal(p, "running", true).running).toBe(true);
    expect(applyAllOutputMuteLocal(p, true).outputs.every((o) => o.mute)).toBe(true);
    const locked = applyCanvasItemsLockedLocal(p, ["node1", "submodule1"], true);
    expect(locked.canvas!.nodes.map((n) => n.locked)).toEqual([false, true]);
    expect(locked.canvas!.submodules[0].locked).toBe(true);
  });
});
