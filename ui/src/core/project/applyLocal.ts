// Optimistic local updates: the page changes its own copy of the snapshot at
// once, the native answer (or the next snapshot) confirms or corrects it.
// Every function answers the same object when nothing changed.
import type { EqBand, InputState, OutputState, ProcessorSettings, ProjectState } from "./types";

const MAX_BANDS = 16;

function newBand(): EqBand {
  return { enabled: true, type: "Peaking", frequencyHz: 1000, gainDb: 0, q: 1 };
}

function toNumber(value: unknown): number | null {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : null;
}

function sampleRateOf(state: ProjectState): number {
  const rate = Number(state.sampleRateHz);
  return Number.isFinite(rate) && rate > 0 ? rate : 48000;
}

/** delayUs / delaySamples as the engine stores them: the sample count is what plays. */
export function quantiseDelay(field: "delayUs" | "delaySamples", value: number, sampleRateHz: number) {
  const rate = sampleRateHz > 0 ? sampleRateHz : 48000;
  const requestedUs = field === "delaySamples" ? (Math.round(value) * 1e6) / rate : value;
  const delaySamples = Math.round((requestedUs * rate) / 1e6);
  return { delayUs: requestedUs, delaySamples, actualDelayUs: (delaySamples * 1e6) / rate };
}

function withBandCount<T extends ProcessorSettings>(target: T, value: number): T {
  const count = Math.min(MAX_BANDS, Math.max(1, Math.round(value)));
  const old = Math.max(0, Math.round(Number(target.eqBandCount ?? 1)));
  const eq = [...(target.eq ?? [])];
  for (let k = old; k < count; ++k) eq[k] = { ...(eq[k] ?? {}), ...newBand() };
  return { ...target, eqBandCount: count, eq };
}

function fallbackShape(shape: unknown, order: number): unknown {
  return shape === "Linkwitz-Riley" && (order < 4 || order % 2 !== 0) ? "Butterworth" : shape;
}

function applyBand<T extends ProcessorSettings>(target: T, tokens: string[]): ((value: unknown) => T | null) | null {
  // tokens: ["eq", k, field]
  if (tokens.length !== 3 || tokens[0] !== "eq") return null;
  const k = Number(tokens[1]);
  const field = tokens[2];
  return (value) => {
    const eq = target.eq;
    if (!Array.isArray(eq) || !Number.isInteger(k) || k < 0 || k >= eq.length || !eq[k]) return null;
    let next: unknown;
    if (field === "enabled") next = Boolean(value);
    else if (field === "type") next = String(value);
    else if (field === "frequencyHz" || field === "gainDb" || field === "q") next = toNumber(value);
    else return null;
    if (next === null) return null;
    const bands = [...eq];
    bands[k] = { ...bands[k], [field]: next };
    return { ...target, eq: bands };
  };
}

/** The rules shared by Block processors and chain modules. */
function applyProcessorField<T extends ProcessorSettings>(
  target: T,
  tokens: string[],
  value: unknown,
  sampleRateHz: number,
  extraNumbers: readonly string[] = [],
): T | null {
  if (tokens.length === 3) return applyBand(target, tokens)?.(value) ?? null;
  if (tokens.length !== 1) return null;
  const field = tokens[0];
  switch (field) {
    case "bypassed":
    case "polarityInverted":
      return { ...target, [field]: Boolean(value) };
    case "gainDb":
    case "divideFloorDb":
    case "divideLimitDb": {
      if (field !== "gainDb" && !extraNumbers.includes(field)) return null;
      const n = toNumber(value);
      return n === null ? null : { ...target, [field]: n };
    }
    case "shelfOrder":
      return { ...target, shelfOrder: Number(value) === 1 ? 1 : 2 };
    case "lowPassOrder":
    case "highPassOrder": {
      const n = toNumber(value);
      if (n === null) return null;
      const order = Math.min(8, Math.max(1, Math.round(n)));
      const shapeKey = field === "lowPassOrder" ? "lowPassShape" : "highPassShape";
      return { ...target, [field]: order, [shapeKey]: fallbackShape(target[shapeKey], order) };
    }
    case "lowPassShape":
    case "highPassShape":
      return { ...target, [field]: value === "Linkwitz-Riley" ? "Linkwitz-Riley" : "Butterworth" };
    case "delayUs":
    case "delaySamples": {
      const n = toNumber(value);
      return n === null ? null : { ...target, ...quantiseDelay(field, n, sampleRateHz) };
    }
    case "eqBandCount": {
      const n = toNumber(value);
      return n === null ? null : withBandCount(target, n);
    }
    default:
      return null;
  }
}

function replaceAt<T>(list: T[], index: number, item: T): T[] {
  const copy = [...list];
  copy[index] = item;
  return copy;
}

function applyChainModule<C extends InputState | OutputState>(
  channel: C,
  tokens: string[],
  value: unknown,
  rate: number,
): C | null {
  // tokens: ["modules", id, ...field]
  const modules = channel.insertedModules;
  if (!Array.isArray(modules)) return null;
  const index = modules.findIndex((m) => m && m.id === tokens[1]);
  if (index < 0) return null;
  const next = applyProcessorField(modules[index], tokens.slice(2), value, rate);
  return next ? { ...channel, insertedModules: replaceAt(modules, index, next) } : null;
}

function routeOutputs(state: ProjectState, outputs: OutputState[]): ProjectState {
  const inputs = state.inputs.map((input, i) => ({
    ...input,
    outputs: outputs.filter((o) => Number(o.inputIndex) === i).map((o) => o.id),
  }));
  return { ...state, inputs, outputs };
}

function applyInput(state: ProjectState, tokens: string[], value: unknown): ProjectState | null {
  const i = Number(tokens[1]);
  const input = Number.isInteger(i) ? state.inputs?.[i] : undefined;
  if (!input) return null;
  let next: InputState | null = null;
  if (tokens.length === 3) {
    const field = tokens[2];
    if (field === "mute" || field === "solo") next = { ...input, [field]: Boolean(value) };
    else if (field === "physicalChannel" || field === "volumeDb") {
      const n = toNumber(value);
      next = n === null ? null : { ...input, [field]: n };
    }
  } else if (tokens.length === 4 && tokens[2] === "fir" && tokens[3] === "enabled") {
    next = { ...input, fir: { ...(input.fir ?? {}), enabled: Boolean(value) } };
  } else if (tokens.length >= 5 && tokens[2] === "modules") {
    next = applyChainModule(input, tokens.slice(2), value, sampleRateOf(state));
  }
  return next ? { ...state, inputs: replaceAt(state.inputs, i, next) } : null;
}

const OUTPUT_NUMBERS = ["gainDb", "volumeDb", "physicalChannel"];
const OUTPUT_FLAGS = ["gainBypassed", "polarityInverted", "iirBypassed", "delayBypassed", "mute", "solo"];

function applyOutput(state: ProjectState, tokens: string[], value: unknown): ProjectState | null {
  const o = Number(tokens[1]);
  const output = Number.isInteger(o) ? state.outputs?.[o] : undefined;
  if (!output) return null;
  const rest = tokens.slice(2);
  let next: OutputState | null = null;
  if (rest.length >= 3 && rest[0] === "modules") {
    next = applyChainModule(output, rest, value, sampleRateOf(state));
  } else if (rest.length === 1 && OUTPUT_FLAGS.includes(rest[0])) {
    next = { ...output, [rest[0]]: Boolean(value) };
  } else if (rest.length === 1 && OUTPUT_NUMBERS.includes(rest[0])) {
    const n = toNumber(value);
    next = n === null ? null : { ...output, [rest[0]]: n };
  } else if (rest.length === 1 && rest[0] === "inputIndex") {
    const n = toNumber(value);
    if (n === null) return null;
    const inputIndex = Math.round(n);
    const routed = state.inputs?.[inputIndex];
    const outputs = replaceAt(state.outputs, o, { ...output, inputIndex, inputId: routed ? routed.id : "" });
    return routeOutputs(state, outputs);
  } else if (
    (rest.length === 1 && ["delayUs", "delaySamples", "eqBandCount"].includes(rest[0])) ||
    (rest.length === 3 && rest[0] === "eq")
  ) {
    next = applyProcessorField(output, rest, value, sampleRateOf(state));
  }
  return next ? { ...state, outputs: replaceAt(state.outputs, o, next) } : null;
}

function applyNode(state: ProjectState, tokens: string[], value: unknown): ProjectState | null {
  const canvas = state.canvas;
  if (!canvas || !Array.isArray(canvas.nodes)) return null;
  const index = canvas.nodes.findIndex((n) => n.id === tokens[1]);
  const node = canvas.nodes[index];
  if (!node || node.type === "Input" || node.type === "Output" || !node.processor) return null;
  const processor = applyProcessorField(node.processor, tokens.slice(2), value, sampleRateOf(state), [
    "divideFloorDb",
    "divideLimitDb",
  ]);
  if (!processor) return null;
  return { ...state, canvas: { ...canvas, nodes: replaceAt(canvas.nodes, index, { ...node, processor }) } };
}

/** Optimistic update of one parameter path; paths that match nothing leave the state as it is. */
export function applyLocal(state: ProjectState, path: string, value: unknown): ProjectState {
  const tokens = String(path).split(".");
  let next: ProjectState | null = null;
  if (tokens.length === 1 && tokens[0] === "masterVolumeDb") {
    const n = toNumber(value);
    next = n === null ? null : { ...state, masterVolumeDb: n };
  } else if (tokens[0] === "inputs") next = applyInput(state, tokens, value);
  else if (tokens[0] === "outputs") next = applyOutput(state, tokens, value);
  else if (tokens[0] === "nodes" && tokens.length >= 3) next = applyNode(state, tokens, value);
  return next ?? state;
}

/** Sets one top-level field (running, masterMute, ...). */
export function applyRootLocal(state: ProjectState, key: string, value: unknown): ProjectState {
  return state[key] === value ? state : { ...state, [key]: value };
}

export function applyAllOutputMuteLocal(state: ProjectState, mute: boolean): ProjectState {
  if (!Array.isArray(state.outputs)) return state;
  return { ...state, outputs: state.outputs.map((o) => ({ ...o, mute })) };
}

export function applyCanvasItemsLockedLocal(state: ProjectState, ids: readonly string[], locked: boolean): ProjectState {
  const canvas = state.canvas;
  if (!canvas) return state;
  const wanted = new Set(ids);
  return {
    ...state,
    canvas: {
      ...canvas,
      nodes: canvas.nodes.map((n) => (wanted.has(n.id) ? { ...n, locked } : n)),
      submodules: (canvas.submodules ?? []).map((s) => (wanted.has(s.id) ? { ...s, locked } : s)),
    },
  };
}
