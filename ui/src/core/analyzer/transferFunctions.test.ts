import { describe, expect, it } from "vitest";
import { node } from "../canvas/testCanvas";
import type { Canvas } from "../project/types";
import {
  copyTransferFunction,
  moveInCompletedLayerOrder,
  moveInLayerOrder,
  orderedLayerRecords,
  pasteTransferFunction,
  pathInputs,
  pathSignature,
} from "./transferFunctions";
import { addTrace, addTransferFunction, emptyWorkspace, normaliseAnalyzerWorkspace } from "./workspaceDocument";

// in3 feeds a Subtract on "a"; in1 reaches its "b" through a Subsystem's two ports;
// in2 feeds only out2; a pair of ports feeding each other leads nowhere.
const canvas: Canvas = {
  nodes: [
    node("in1", "Input", 0, 0), node("in2", "Input", 0, 0), node("in3", "Input", 0, 0),
    node("out1", "Output", 0, 0), node("out2", "Output", 0, 0), node("out3", "Output", 0, 0),
    node("node1", "Subtract", 0, 0), node("node2", "Gain", 0, 0), node("node3", "Delay", 0, 0),
  ],
  connections: [
    { id: "c1", source: "in3", target: "node1" },
    { id: "c2", source: "@subsystem/s1/output/o1", target: "node1", targetPort: "b" },
    { id: "c3", source: "node2", target: "@subsystem/s1/output/o1" },
    { id: "c4", source: "@subsystem/s1/input/i1", target: "node2" },
    { id: "c5", source: "in1", target: "@subsystem/s1/input/i1" },
    { id: "c6", source: "node1", target: "out1" },
    { id: "c7", source: "in2", target: "out2" },
    { id: "c8", source: "@subsystem/s2/input/x", target: "@subsystem/s2/input/y" },
    { id: "c9", source: "@subsystem/s2/input/y", target: "@subsystem/s2/input/x" },
    { id: "c10", source: "@subsystem/s2/input/x", target: "node3" },
    { id: "c11", source: "node3", target: "out3" },
  ],
  submodules: [],
};

describe("pathSignature", () => {
  const edit = (id: string, change: object) => ({ ...canvas, nodes: canvas.nodes.map((n) => (n.id === id ? { ...n, ...change } : n)) });
  it.each([
    ["a node on the path is edited", edit("node2", { processor: { gainDb: -3 } }), "out1", false],
    ["a node on the path is moved", edit("node2", { x: 400, y: 90, locked: true }), "out1", true],
    ["a node off the path is edited", edit("node3", { processor: { gainDb: -3 } }), "out1", true],
    ["a node inside the path's Subsystem is rewired", { ...canvas, connections: canvas.connections.filter((c) => c.id !== "c4") }, "out1", false],
    ["the node feeding another Output is edited", edit("node3", { processor: { delayUs: 5 } }), "out3", false],
  ] as const)("tells whether %s", (_label, changed, output, same) => {
    const state = { canvas, inputs: [], outputs: [], sampleRateHz: 48000 };
    expect(pathSignature({ ...state, canvas: changed }, output) === pathSignature(state, output)).toBe(same);
  });
});

describe("pathInputs", () => {
  it.each([
    ["out1", ["in1", "in3"]],
    ["out2", ["in2"]],
    ["out3", []],
    ["missing", []],
  ])("finds the Inputs feeding %s", (output, inputs) => {
    expect(pathInputs({ canvas }, output).map((i) => i.id)).toEqual(inputs);
  });

  it("labels Inputs by channel", () => {
    expect(pathInputs({ canvas }, "out1").map((i) => i.label)).toEqual(["Input 1", "Input 3"]);
  });
});

function documentWithTraces() {
  let doc = addTransferFunction(emptyWorkspace(), "out1");
  const tf = doc.transferFunctions[0];
  doc = { ...doc, transferFunctions: [{ ...tf, excitation: "logSweep", excitationInputIds: ["in1", "in3"] }] };
  const magnitude = `${tf.id}:magnitude`;
  doc = addTrace(doc, magnitude, "Snapshot 1", "stored", [1, 2], [3, 4]);
  doc = addTrace(doc, magnitude, "Woofer", "imported", [1, 2], [5, 6]);
  doc = { ...doc, results: { [tf.id]: { key: "7|out1|path", data: { status: "ok", targetId: "out1", targetLabel: "Output 1" } } } };
  return { doc, tf };
}

describe("copy and paste of transfer functions", () => {
  it("pastes a full copy onto another Output with fresh ids, mapped layer order and the result re-labelled", () => {
    const { doc, tf } = documentWithTraces();
    const copy = copyTransferFunction(doc, tf.id, true)!;
    const pasted = pasteTransferFunction(doc, copy, "out2", "Output 2", ["in2", "in3"]);
    const added = pasted.transferFunctions[1];
    expect(added).toMatchObject({ targetId: "out2", name: "Transfer Function", excitation: "logSweep", excitationInputIds: ["in3"] });
    expect(added.id).not.toBe(tf.id);
    expect(pasted.selectedTransferFunctionId).toBe(added.id);
    expect(pasted.selectedTargetId).toBe("out2");
    const graphs = pasted.analyses.filter((a) => a.transferFunctionId === added.id);
    expect(graphs.map((g) => g.id)).toEqual(["magnitude", "phase", "impulse", "distortion", "groupDelay"].map((k) => `${added.id}:${k}`));
    expect(graphs.every((g) => g.targetId === "out2")).toBe(true);
    expect(graphs[0].layerOrder).toEqual([0, 3, 4]);
    expect(pasted.traces.slice(2).map((t) => [t.id, t.analysisId, t.name])).toEqual([
      [3, graphs[0].id, "Snapshot 1"],
      [4, graphs[0].id, "Woofer"],
    ]);
    expect(pasted.nextTraceId).toBe(5);
    expect(pasted.results[added.id]).toEqual({ key: "7|out1|path", data: { status: "ok", targetId: "out2", targetLabel: "Output 2" } });
    // The source is untouched and the pasted document survives a load.
    expect(pasted.results[tf.id].data.targetId).toBe("out1");
    expect(normaliseAnalyzerWorkspace(JSON.parse(JSON.stringify(pasted))).traces).toHaveLength(4);
  });

  it("pastes settings only without traces or result, naming it uniquely on the same Output", () => {
    const { doc, tf } = documentWithTraces();
    const copy = copyTransferFunction(doc, tf.id, false)!;
    const twice = pasteTransferFunction(pasteTransferFunction(doc, copy, "out1", "Output 1", ["in1", "in3"]), copy, "out1", "Output 1", ["in1", "in3"]);
    expect(twice.transferFunctions.map((t) => t.name)).toEqual(["Transfer Function", "Transfer Function 2", "Transfer Function 3"]);
    expect(twice.traces).toHaveLength(2);
    expect(Object.keys(twice.results)).toEqual([tf.id]);
    const graphs = twice.analyses.filter((a) => a.transferFunctionId === twice.transferFunctions[1].id);
    expect(graphs[0].layerOrder).toEqual([0]);
    expect(twice.transferFunctions[1].excitationInputIds).toEqual(["in1", "in3"]);
  });

  it("keeps the copy independent of later edits", () => {
    const { doc, tf } = documentWithTraces();
    const copy = copyTransferFunction(doc, tf.id, true)!;
    doc.traces[0].xValues[0] = 99;
    expect(copy.traces[0].xValues[0]).toBe(1);
    expect(copyTransferFunction(doc, "none", true)).toBeNull();
  });
});

describe("layer order", () => {
  const { doc } = documentWithTraces();
  const graph = doc.analyses[0];
  const distortion = doc.analyses[3];

  it("lists layers in stored order, then the missing ones", () => {
    expect(orderedLayerRecords({ ...graph, layerOrder: [2, 0, 99] }, doc.traces).map((l) => l.id)).toEqual([2, 0, 1]);
    expect(orderedLayerRecords({ ...distortion, layerOrder: [] }, doc.traces).map((l) => l.id)).toEqual([0, -2, -3]);
  });

  it.each([
    [[0, 1, 2], 2, 0, false, [2, 0, 1]],
    [[0, 1, 2], 0, 2, true, [1, 2, 0]],
    [[0, 1, 2], 0, 1, true, [1, 0, 2]],
    [[0, 1], 2, 0, false, [0, 1]],
    [[0, 1], 1, 7, false, [0, 1]],
  ])("moves within %j: %i next to %i (after: %s)", (order, dragged, target, after, expected) => {
    expect(moveInLayerOrder(order, dragged, target, after)).toEqual(expected);
  });

  it("completes the order in the graph window before moving", () => {
    expect(moveInCompletedLayerOrder({ ...graph, layerOrder: [1] }, doc.traces, 2, 1, false)).toEqual([2, 1, 0]);
    expect(moveInCompletedLayerOrder({ ...graph, layerOrder: [] }, doc.traces, 0, 42, true)).toEqual([1, 2, 0]);
  });
});
