// Which item an editor edits, where its parameters live and how it is titled.
import type { CanvasNode, ChainModule, InputState, OutputState, ProcessorSettings, ProjectState } from "../project/types";

export type EditorKind =
  | "gain"
  | "legacyIir"
  | "peaking"
  | "shelving"
  | "pass"
  | "delay"
  | "fir"
  | "arithmetic"
  | "chooser"
  | "input"
  | "output"
  | "unavailable";

export type OwnerKind = "node" | "input" | "output";

export interface EditorTarget {
  editor: EditorKind;
  /** The Block or module kind text ("Peaking Filter"), or "Input"/"Output" for channels. */
  kindText: string;
  title: string;
  /** "DSP Block" for Blocks, else the channel's name. */
  ownerLabel: string;
  ownerKind: OwnerKind;
  /** -1 for Blocks. */
  channelIndex: number;
  /** The Block id, the module id, or "fir" for the input FIR stage. */
  moduleId: string;
  /** nodes.<id>, inputs.<i>.modules.<id>, outputs.<o>.modules.<id>, outputs.<o>, inputs.<i>. */
  basePath: string;
  settings: ProcessorSettings;
  /** Path of the header Bypass toggle, and whether it is stored inverted (input FIR: fir.enabled). */
  bypassPath: string | null;
  bypassInverted: boolean;
  locked: boolean;
  node?: CanvasNode;
}

const KIND_EDITORS: Record<string, EditorKind> = {
  Gain: "gain",
  "IIR Filter": "legacyIir",
  "Peaking Filter": "peaking",
  "High Shelving Filter": "shelving",
  "Low Shelving Filter": "shelving",
  "Low Pass Filter": "pass",
  "High Pass Filter": "pass",
  Delay: "delay",
  "FIR Filter": "fir",
  Add: "arithmetic",
  Subtract: "arithmetic",
  Multiply: "arithmetic",
  Divide: "arithmetic",
  Empty: "chooser",
};

export const editorKindOf = (kind: string): EditorKind => KIND_EDITORS[kind] ?? "unavailable";

function titleOf(owner: string, kind: string, editor: EditorKind): string {
  if (editor === "legacyIir") return `${owner} · Legacy IIR Filter`;
  if (editor === "chooser") return `${owner} · Choose Block`;
  if (editor === "unavailable") return "Corvana";
  return `${owner} · ${kind}`;
}

/** Whether a terminal of this channel is locked on the Canvas. */
function terminalLocked(state: ProjectState, type: "Input" | "Output", index: number): boolean {
  return (state.canvas?.nodes ?? []).some((n) => n.type === type && n.channelIndex === index && n.locked);
}

function channelName(ch: InputState | OutputState | undefined, type: "Input" | "Output", index: number) {
  return ch?.name && String(ch.name).trim() ? String(ch.name) : `${type} ${index + 1}`;
}

const UNAVAILABLE: Omit<EditorTarget, "moduleId"> = {
  editor: "unavailable",
  kindText: "",
  title: "Corvana",
  ownerLabel: "",
  ownerKind: "node",
  channelIndex: -1,
  basePath: "",
  settings: {},
  bypassPath: null,
  bypassInverted: false,
  locked: false,
};

/**
 * The editor for an id: a canvas node id (Block or terminal), or a channel id,
 * ".", and a module id ("in1.module2", "out1.gain", "out1.iir", "out1.delay",
 * "in1.fir").
 */
export function resolveEditorTarget(state: ProjectState, id: string): EditorTarget {
  const node = (state.canvas?.nodes ?? []).find((n) => n.id === id);
  if (node) {
    if (node.type === "Input" || node.type === "Output") {
      const input = node.type === "Input";
      const index = node.channelIndex;
      const channel = (input ? state.inputs : state.outputs)[index];
      if (!channel) return { ...UNAVAILABLE, moduleId: id };
      return {
        editor: input ? "input" : "output",
        kindText: node.type,
        title: `${node.type} ${index + 1}`,
        ownerLabel: channelName(channel, node.type, index),
        ownerKind: input ? "input" : "output",
        channelIndex: index,
        moduleId: id,
        basePath: `${input ? "inputs" : "outputs"}.${index}`,
        settings: channel as ProcessorSettings,
        bypassPath: null,
        bypassInverted: false,
        locked: node.locked,
        node,
      };
    }
    const editor = editorKindOf(node.type);
    return {
      editor,
      kindText: node.type,
      title: titleOf("DSP Block", node.type, editor),
      ownerLabel: "DSP Block",
      ownerKind: "node",
      channelIndex: -1,
      moduleId: id,
      basePath: `nodes.${id}`,
      settings: node.processor ?? {},
      bypassPath: `nodes.${id}.bypassed`,
      bypassInverted: false,
      locked: node.locked,
      node,
    };
  }

  const dot = id.indexOf(".");
  const match = /^(in|out)(\d+)$/.exec(dot > 0 ? id.slice(0, dot) : "");
  if (!match) return { ...UNAVAILABLE, moduleId: id };
  const input = match[1] === "in";
  const type = input ? "Input" : "Output";
  const channels: (InputState | OutputState)[] = input ? state.inputs : state.outputs;
  const index = channels.findIndex((c) => c.id === id.slice(0, dot));
  const channelIndex = index >= 0 ? index : Number(match[2]) - 1;
  const channel = channels[channelIndex];
  const moduleId = id.slice(dot + 1);
  if (!channel) return { ...UNAVAILABLE, moduleId };
  const owner = channelName(channel, type, channelIndex);
  const side = input ? "inputs" : "outputs";
  const locked = terminalLocked(state, type, channelIndex);
  const common = { ownerLabel: owner, ownerKind: (input ? "input" : "output") as OwnerKind, channelIndex, moduleId, locked };

  if (!input && (moduleId === "gain" || moduleId === "iir" || moduleId === "delay")) {
    const fixed = { gain: ["Gain", "gainBypassed"], iir: ["IIR Filter", "iirBypassed"], delay: ["Delay", "delayBypassed"] }[moduleId];
    const editor = editorKindOf(fixed[0]);
    const out = channel as OutputState;
    return {
      ...common,
      editor,
      kindText: fixed[0],
      title: titleOf(owner, fixed[0], editor),
      basePath: `outputs.${channelIndex}`,
      // The fixed stages keep their bypass under their own names.
      settings: { ...out, bypassed: Boolean(out[fixed[1]]) },
      bypassPath: `outputs.${channelIndex}.${fixed[1]}`,
      bypassInverted: false,
    };
  }
  if (input && moduleId === "fir") {
    const fir = (channel as InputState).fir ?? {};
    return {
      ...common,
      editor: "fir",
      kindText: "FIR Filter",
      title: titleOf(owner, "FIR Filter", "fir"),
      basePath: `inputs.${channelIndex}`,
      settings: { fir, bypassed: !fir.enabled },
      bypassPath: `inputs.${channelIndex}.fir.enabled`,
      bypassInverted: true,
    };
  }
  const module: ChainModule | undefined = (channel.insertedModules ?? []).find((m) => m.id === moduleId);
  if (!module) return { ...UNAVAILABLE, moduleId };
  const editor = editorKindOf(module.kind);
  const basePath = `${side}.${channelIndex}.modules.${moduleId}`;
  return {
    ...common,
    editor,
    kindText: module.kind,
    title: titleOf(owner, module.kind, editor),
    basePath,
    settings: module,
    bypassPath: `${basePath}.bypassed`,
    bypassInverted: false,
  };
}

/** The sample rate editors work with: the snapshot's, 48000 when missing. */
export function editorSampleRate(state: ProjectState): number {
  const r = Number(state.sampleRateHz);
  return Number.isFinite(r) && r > 0 ? r : 48000;
}

/** "Y = A + B" and its kin. */
export function arithmeticOperation(kind: string): string {
  return { Add: "Y = A + B", Subtract: "Y = A − B", Multiply: "Y = A × B", Divide: "Y = A ÷ B" }[kind] ?? "";
}

export const ORDER_LABELS = ["1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th"];

/** Shape choices of a pass filter order: none below 3, Linkwitz-Riley only for even orders from 4. */
export function passShapeOptions(order: number): string[] {
  if (order < 3) return [];
  return order >= 4 && order % 2 === 0 ? ["Butterworth", "Linkwitz-Riley"] : ["Butterworth"];
}

/** The Block kinds a chooser offers, with their descriptions. */
export const BLOCK_CHOICES: readonly { kind: string; description: string }[] = [
  { kind: "FIR Filter", description: "Impulse response convolution" },
  { kind: "Peaking Filter", description: "Bell EQ with frequency, gain and Q" },
  { kind: "Low Shelving Filter", description: "Low-frequency shelf with frequency, gain and Q" },
  { kind: "High Shelving Filter", description: "High-frequency shelf with frequency, gain and Q" },
  { kind: "Gain", description: "Level and invert" },
  { kind: "Delay", description: "Time or samples" },
];

/** "1 tap", "256 taps". */
export const tapsText = (n: number) => `${n} ${n === 1 ? "tap" : "taps"}`;
