// A small project for the canvas tests: two terminals per side, a Gain and a
// Divide on the top level, and a Subsystem holding a Peaking Filter.
import type { Canvas, CanvasNode, CanvasSubmodule, ProjectState } from "../project/types";
import { initialState } from "../project/types";

export function node(id: string, type: string, x: number, y: number, extra: Partial<CanvasNode> = {}): CanvasNode {
  const channelIndex = type === "Input" || type === "Output" ? Number(id.replace(/\D/g, "")) - 1 : -1;
  return { id, type, channelIndex, x, y, locked: false, processor: type === "Input" || type === "Output" ? undefined : {}, ...extra };
}

export function subsystem(id: string, extra: Partial<CanvasSubmodule> = {}): CanvasSubmodule {
  return { id, parentSubmoduleId: "", name: "Subsystem", x: 0, y: 0, nodeIds: [], locked: false, inputPorts: [], outputPorts: [], ...extra };
}

export function testCanvas(): Canvas {
  return {
    nodes: [
      node("in1", "Input", 72, 76),
      node("out1", "Output", 760, 76),
      node("out2", "Output", 760, 192),
      node("node1", "Gain", 300, 76),
      node("node2", "Divide", 300, 300),
      node("node3", "Peaking Filter", 400, 500),
    ],
    connections: [
      { id: "connection1", source: "in1", target: "node1" },
      { id: "connection2", source: "node1", target: "out1" },
      { id: "connection3", source: "node1", target: "node2", targetPort: "b" },
      { id: "connection4", source: "in1", target: "@subsystem/submodule1/input/input1" },
      { id: "connection5", source: "@subsystem/submodule1/input/input1", target: "node3" },
      { id: "connection6", source: "node3", target: "@subsystem/submodule1/output/output1" },
      { id: "connection7", source: "@subsystem/submodule1/output/output1", target: "out2" },
    ],
    submodules: [
      subsystem("submodule1", {
        name: "Tweeter",
        x: 520,
        y: 300,
        nodeIds: ["node3"],
        inputPorts: [{ id: "input1", name: "Input 1", x: 190, y: 500, nodeId: "node3" }],
        outputPorts: [{ id: "output1", name: "Output 1", x: 610, y: 500, nodeId: "node3" }],
      }),
    ],
  };
}

export function testState(canvas: Canvas = testCanvas()): ProjectState {
  return {
    ...initialState(),
    inputCount: 1,
    outputCount: 2,
    inputChannelNames: ["Input 1", "Input 2"],
    outputChannelNames: ["Out L", "Out R"],
    inputs: [{ id: "in1", name: "IN1", physicalChannel: 1, volumeDb: 0, mute: false, solo: false, outputs: [] }],
    outputs: [
      { id: "out1", name: "OUT1", physicalChannel: 1, inputIndex: 0, inputId: "in1", volumeDb: 0, mute: true, solo: false },
      { id: "out2", name: "OUT2", physicalChannel: 2, inputIndex: 0, inputId: "in1", volumeDb: 0, mute: false, solo: true },
    ],
    canvas,
  };
}
