// Optimistic local updates: the page changes its own copy of the snapshot at
// once, the native answer (or the next snapshot) confirms or corrects it.
// Every function answers the same object when nothing changed.
import { PEAKING_FLOOR_HZ } from "../filters/response";
import type { EqBand, InputState, OutputState, ProcessorSettings, ProjectState } from "./types";

const MAX_BANDS = 16;
const MAX_DELAY_US = 10000;
const FILTER_TYPES = ["Bypass", "Low Shelf", "High Shelf", "Low Pass 2nd", "High Pass 2nd", "Peaking"];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function newBand(): EqBand {
  return { enabled: true, type: "Peaking", frequencyHz: 1000, gainDb: 0, q: 1 };
}

function toNumber(value: unknown): number | null {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : null;
}

/** The engine's integer reading of a number: truncated towards zero. */
function toInteger(value: unknown): number | null {
  const n = toNumber(value);
  return n === null ? null : Math.trunc(n);
}

function sampleRateOf(state: ProjectState): number {
  const rate = Number(state.sampleRateHz);
  return Number.isFinite(rate) && rate > 0 ? rate : 48000;
}

/** delayUs / delaySamples as the engine stores them: the sample count is what plays. */
export function quantiseDelay(field: "delayUs" | "delaySamples", value: number, sampleRateHz: number) {
  const rate = sampleRateHz > 0 ? sampleRateHz : 48000;
  const requestedUs =
    field === "delaySamples"
      ? (Math.round(clamp(value, 0, Math.round((rate * MAX_DELAY_US) / 1e6))) * 1e6) / rate
      : clamp(value, 0, MAX_DELAY_US);
  const delaySamples = Math.round((requestedUs * rate) / 1e6);
  return { delayUs: requestedUs, delaySamples, actualDelayUs: (delaySamples * 1e6) / rate };
}

/** The frequency range of a band: the Peaking Filter's ends at 18 Hz and 22 kHz. */
export function bandFrequencyRange(kind: string | null, sampleRateHz: number): [number, number] {
  const nyquist = 0.499 * (sampleRateHz > 0 ? sampleRateHz : 48000);
  // kind null: an Output's own equaliser, which keeps the 22 kHz ceiling.
  if (kind === null) return [10, Math.min(nyquist, 22000)];
  return kind === "Peaking Filter" ? [PEAKING_FLOOR_HZ, Math.min(nyquist, 22000)] : [10, nyquist];
}

function withBandCount<T extends ProcessorSettings>(target: T, value: number): T {
  const count = clamp(value, 1, MAX_BANDS);
  const old = Math.max(0, Math.round(Number(target.eqBandCount ?? 1)));
  const eq = [...(target.eq ?? [])];
  for (let k = old; k < count; ++k) eq[k] = { ...(eq[k] ?? {}), ...newBand() };
  return { ...target, eqBandCount: count, eq };
}

function fallbackShape(shape: unknown, order: number): unknown {
  return shape === "Linkwitz-Riley" && (order < 4 || order % 2 !== 0) ? "Butterworth" : shape;
}

function applyBand<T extends ProcessorSettings>(target: T, tokens: string[], value: unknown, range: [number, number]): T | null {
  // tokens: ["eq", k, field]
  if (tokens.length !== 3 || tokens[0] !== "eq") return null;
  const k = Number(tokens[1]);
  const field = tokens[2];
  const eq = target.eq;
  if (!Array.isArray(eq) || !Number.isInteger(k) || k < 0 || k >= eq.length || !eq[k]) return null;
  let next: unknown;
  if (field === "enabled") next = Boolean(value);
  else if (field === "type") next = FILTER_TYPES.includes(String(value)) ? String(value) : "Bypass";
  else if (field === "frequencyHz" || field === "gainDb" || field === "q") {
    const n = toNumber(value);
    if (n === null) return null;
    next = field === "frequencyHz" ? clamp(n, range[0], range[1]) : field === "gainDb" ? clamp(n, -20, 20) : clamp(n, 0.1, 20);
  } else return null;
  const bands = [...eq];
  bands[k] = { ...bands[k], [field]: next };
  return { ...target, eq: bands };
}

const SHELVES = ["High Shelving Filter", "Low Shelving Filter"];
const FILTER_KINDS = ["Peaking Filter", ...SHELVES, "Low Pass Filter", "High Pass Filter"];
const DIVIDE_RANGES: Record<string, [number, number]> = { divideFloorDb: [-180, -20], divideLimitDb: [0, 60] };

/**
 * The rules shared by Block processors and chain modules; `kind` is the
 * Block or module kind. A value the engine refuses answers null.
 */
function applyProcessorField<T extends ProcessorSettings>(
  target: T,
  kind: string,
  tokens: string[],
  value: unknown,
  sampleRateHz: number,
  isBlock: boolean,
): T | null {
  if (tokens.length === 3) return applyBand(target, tokens, value, bandFrequencyRange(kind, sampleRateHz));
  if (tokens.length !== 1) return null;
  const field = tokens[0];
  switch (field) {
    case "bypassed":
    case "polarityInverted":
      return { ...target, [field]: Boolean(value) };
    case "gainDb": {
      const n = toNumber(value);
      return n === null ? null : { ...target, gainDb: clamp(n, -100, 20) };
    }
    case "divideFloorDb":
    case "divideLimitDb": {
      const n = toNumber(value);
      if (!isBlock || kind !== "Divide" || n === null) return null;
      const [lo, hi] = DIVIDE_RANGES[field];
      return { ...target, [field]: clamp(n, lo, hi) };
    }
    case "shelfOrder": {
      const n = toNumber(value);
      return SHELVES.includes(kind) && (n === 1 || n === 2) ? { ...target, shelfOrder: n } : null;
    }
    case "lowPassOrder":
    case "highPassOrder": {
      const n = toNumber(value);
      const wanted = field === "lowPassOrder" ? "Low Pass Filter" : "High Pass Filter";
      if (kind !== wanted || n === null || !Number.isInteger(n) || n < 1 || n > 8) return null;
      const shapeKey = field === "lowPassOrder" ? "lowPassShape" : "highPassShape";
      return { ...target, [field]: n, [shapeKey]: fallbackShape(target[shapeKey], n) };
    }
    case "lowPassShape":
    case "highPassShape": {
      const wanted = field === "lowPassShape" ? "Low Pass Filter" : "High Pass Filter";
      const order = Number(target[field === "lowPassShape" ? "lowPassOrder" : "highPassOrder"]);
      if (kind !== wanted) return null;
      if (value === "Butterworth") return { ...target, [field]: "Butterworth" };
      return value === "Linkwitz-Riley" && order >= 4 && order % 2 === 0 ? { ...target, [field]: "Linkwitz-Riley" } : null;
    }
    case "delayUs":
    case "delaySamples": {
      const n = toNumber(value);
      return n === null ? null : { ...target, ...quantiseDelay(field, n, sampleRateHz) };
    }
    case "eqBandCount": {
      const n = toInteger(value);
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
  const module = modules[index];
  const next = applyProcessorField(module, String(module.kind), tokens.slice(2), value, rate, false);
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
    else if (field === "physicalChannel") {
      const n = toInteger(value);
      next = n === null ? null : { ...input, physicalChannel: clamp(n, 1, 64) };
    } else if (field === "volumeDb") {
      const n = toNumber(value);
      next = n === null ? null : { ...input, volumeDb: clamp(n, -100, 12) };
    }
  } else if (tokens.length === 4 && tokens[2] === "fir" && tokens[3] === "enabled") {
    next = { ...input, fir: { ...(input.fir ?? {}), enabled: Boolean(value) } };
  } else if (tokens.length >= 5 && tokens[2] === "modules") {
    next = applyChainModule(input, tokens.slice(2), value, sampleRateOf(state));
  }
  return next ? { ...state, inputs: replaceAt(state.inputs, i, next) } : null;
}

const OUTPUT_RANGES: Record<string, [number, number]> = { gainDb: [-100, 20], volumeDb: [-100, 12] };
const OUTPUT_FLAGS = ["gainBypassed", "polarityInverted", "iirBypassed", "delayBypassed", "mute", "solo"];

function applyOutput(state: ProjectState, tokens: string[], value: unknown): ProjectState | null {
  const o = Number(tokens[1]);
  const output = Number.isInteger(o) ? state.outputs?.[o] : undefined;
  if (!output) return null;
  const rest = tokens.slice(2);
  const rate = sampleRateOf(state);
  let next: OutputState | null = null;
  if (rest.length >= 3 && rest[0] === "modules") {
    next = applyChainModule(output, rest, value, rate);
  } else if (rest.length === 1 && OUTPUT_FLAGS.includes(rest[0])) {
    next = { ...output, [rest[0]]: Boolean(value) };
  } else if (rest.length === 1 && rest[0] in OUTPUT_RANGES) {
    const n = toNumber(value);
    const [lo, hi] = OUTPUT_RANGES[rest[0]];
    next = n === null ? null : { ...output, [rest[0]]: clamp(n, lo, hi) };
  } else if (rest.length === 1 && rest[0] === "physicalChannel") {
    // The engine keeps a physical output while DSP runs.
    const n = toInteger(value);
    next = n === null || state.running ? null : { ...output, physicalChannel: clamp(n, 1, 64) };
  } else if (rest.length === 1 && rest[0] === "inputIndex") {
    const n = toInteger(value);
    if (n === null || state.running) return null;
    const inputIndex = clamp(n, -1, 15);
    const routed = state.inputs?.[inputIndex];
    const outputs = replaceAt(state.outputs, o, { ...output, inputIndex, inputId: routed ? routed.id : "" });
    return routeOutputs(state, outputs);
  } else if (rest.length === 1 && ["delayUs", "delaySamples", "eqBandCount"].includes(rest[0])) {
    next = applyProcessorField(output, "Output", rest, value, rate, false);
  } else if (rest.length === 3 && rest[0] === "eq") {
    next = applyBand(output, rest, value, bandFrequencyRange(null, rate));
  }
  return next ? { ...state, outputs: replaceAt(state.outputs, o, next) } : null;
}

function applyNode(state: ProjectState, tokens: string[], value: unknown): ProjectState | null {
  const canvas = state.canvas;
  if (!canvas || !Array.isArray(canvas.nodes)) return null;
  const index = canvas.nodes.findIndex((n) => n.id === tokens[1]);
  const node = canvas.nodes[index];
  if (!node || node.type === "Input" || node.type === "Output" || !node.processor || node.locked) return null;
  const processor = applyProcessorField(node.processor, node.type, tokens.slice(2), value, sampleRateOf(state), true);
  if (!processor) return null;
  return { ...state, canvas: { ...canvas, nodes: replaceAt(canvas.nodes, index, { ...node, processor }) } };
}

/** Optimistic update of one parameter path; paths that match nothing leave the state as it is. */
export function applyLocal(state: ProjectState, path: string, value: unknown): ProjectState {
  const tokens = String(path).split(".");
  let next: ProjectState | null = null;
  if (tokens.length === 1 && tokens[0] === "masterVolumeDb") {
    const n = toNumber(value);
    next = n === null ? null : { ...state, masterVolumeDb: clamp(n, -100, 0) };
  } else if (tokens[0] === "inputs") next = applyInput(state, tokens, value);
  else if (tokens[0] === "outputs") next = applyOutput(state, tokens, value);
  else if (tokens[0] === "nodes" && tokens.length >= 3) next = applyNode(state, tokens, value);
  return next ?? state;
}

/** The value a parameter path holds in the state (undefined when it names nothing). */
export function readParameter(state: ProjectState, path: string): unknown {
  const tokens = String(path).split(".");
  let at: unknown;
  let rest: string[];
  if (tokens[0] === "nodes") {
    at = state.canvas?.nodes.find((n) => n.id === tokens[1])?.processor;
    rest = tokens.slice(2);
  } else if (tokens[0] === "inputs" || tokens[0] === "outputs") {
    const list: (InputState | OutputState)[] = tokens[0] === "inputs" ? state.inputs : state.outputs;
    at = list?.[Number(tokens[1])];
    rest = tokens.slice(2);
    if (rest[0] === "modules") {
      at = (at as InputState | undefined)?.insertedModules?.find((m) => m.id === rest[1]);
      rest = rest.slice(2);
    }
  } else {
    at = state;
    rest = tokens;
  }
  for (const token of rest) at = at && typeof at === "object" ? (at as Record<string, unknown>)[token] : undefined;
  return at;
}

/** Band 0 of a filter as setPeakingParameters / setFilterParameters set it. */
export function applyFilterLocal(state: ProjectState, basePath: string, frequencyHz: number, gainDb: number, q: number): ProjectState {
  const tokens = basePath.split(".");
  const kind =
    tokens.length === 2 && tokens[0] === "nodes"
      ? state.canvas?.nodes.find((n) => n.id === tokens[1] && n.processor)?.type
      : tokens.length === 4 && tokens[2] === "modules"
        ? (readParameter(state, `${basePath}.kind`) as string | undefined)
        : undefined;
  if (!FILTER_KINDS.includes(String(kind))) return state;
  if (![frequencyHz, gainDb, q].every(Number.isFinite)) return state;
  let next = applyLocal(state, `${basePath}.eq.0.frequencyHz`, frequencyHz);
  next = applyLocal(next, `${basePath}.eq.0.gainDb`, gainDb);
  return applyLocal(next, `${basePath}.eq.0.q`, q);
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
