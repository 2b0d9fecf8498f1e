import { normaliseDriverResponses, normaliseSmoothing, normaliseSums, type AcousticSum } from "./acoustic";
import { defaultSettings, sanitiseAxis } from "./axes";
import { defaultAuxiliaryLayers, defaultLayerOrder, defaultLiveLayer, normaliseLineStyle } from "./graphLayers";
import {
  GRAPH_KINDS,
  type Analysis,
  type AnalysisResult,
  type AnalyzerWorkspace,
  type Appearance,
  type Axis,
  type GraphKind,
  type Layer,
  type ResultEntry,
  type Trace,
  type TransferFunction,
} from "./types";

export const MAX_TRACE_POINTS = 8192;
export const TRANSFER_FUNCTION_NAME = "Transfer Function";
const RESULT_STATUSES = ["ok", "empty", "error", "cancelled"];
const GRAPH_NAMES: Record<GraphKind, string> = {
  magnitude: "Magnitude",
  phase: "Phase",
  impulse: "Impulse Response",
  distortion: "Harmonic Distortion",
  groupDelay: "Group Delay",
};

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const str = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function emptyWorkspace(): AnalyzerWorkspace {
  return {
    version: 3,
    transferFunctions: [],
    analyses: [],
    traces: [],
    results: {},
    selectedTargetId: "",
    selectedTransferFunctionId: "",
    selectedAnalysisId: "",
    nextTraceId: 1,
    driverResponses: [],
    sums: [],
    hiddenAcousticIds: [],
    selectedSumId: "",
    selectedSumGraphId: "",
  };
}

let madeIdCounter = 0;
/** A fresh id from a base: base-<ms in base 36>-<page counter in base 36>. */
export function makeId(base: string, now: number = Date.now()): string {
  madeIdCounter += 1;
  return `${base}-${now.toString(36)}-${madeIdCounter.toString(36)}`;
}

export function transferFunctionBaseId(targetId: string): string {
  return `${targetId}:transfer-function`;
}

export function defaultTransferFunction(targetId: string, id = transferFunctionBaseId(targetId)): TransferFunction {
  return {
    id,
    targetId,
    name: TRANSFER_FUNCTION_NAME,
    excitation: "impulse",
    sweepStartHz: 20,
    sweepEndHz: 20000,
    durationSeconds: 1,
    levelDb: -12,
    excitationInputIds: [],
  };
}

export function defaultAppearance(): Appearance {
  return {
    axisLabelSize: 14,
    tickLabelSize: 12,
    gridColor: "#dfe6ef",
    gridLineWidth: 1,
    showLegend: true,
    legendPosition: "top-right",
    legendTextSize: 11,
    sizeMode: "auto",
    graphWidth: 1200,
    graphHeight: 700,
    lockAspectRatio: false,
  };
}

export function defaultAnalysis(tf: TransferFunction, kind: GraphKind, id = `${tf.id}:${kind}`): Analysis {
  return {
    id,
    transferFunctionId: tf.id,
    targetId: tf.targetId,
    kind,
    name: GRAPH_NAMES[kind],
    settings: defaultSettings(kind),
    appearance: defaultAppearance(),
    liveLayer: defaultLiveLayer(kind),
    auxiliaryLayers: defaultAuxiliaryLayers(kind),
    layerOrder: defaultLayerOrder(kind),
    rangeCustomized: false,
  };
}

function normaliseTransferFunction(raw: Obj, targetId: string): TransferFunction {
  const d = defaultTransferFunction(targetId);
  const start = clamp(num(raw.sweepStartHz, d.sweepStartHz), 18, 20000);
  const end = Math.max(clamp(num(raw.sweepEndHz, d.sweepEndHz), 100, 22000), start + 1);
  const duration =
    raw.durationSeconds !== undefined ? num(raw.durationSeconds, 1) : num(raw.sweepDurationMs, 1000) / 1000;
  const level = raw.levelDb !== undefined ? num(raw.levelDb, -12) : num(raw.sweepLevelDb, -12);
  const inputs = Array.isArray(raw.excitationInputIds)
    ? [...new Set(raw.excitationInputIds.filter((v): v is string => typeof v === "string" && v !== ""))]
    : [];
  return {
    id: str(raw.id, "") || d.id,
    targetId,
    name: str(raw.name, d.name),
    excitation: raw.excitation === "logSweep" ? "logSweep" : "impulse",
    sweepStartHz: start,
    sweepEndHz: end,
    durationSeconds: clamp(duration, 0.1, 10),
    levelDb: clamp(level, -60, 0),
    excitationInputIds: inputs,
  };
}

function normaliseAxis(stored: unknown, fallback: Axis): Axis {
  const s = isObj(stored) ? stored : {};
  const merged = { ...fallback, ...s };
  return sanitiseAxis({
    name: String(merged.name ?? fallback.name),
    unit: String(merged.unit ?? fallback.unit),
    scale: s.scale === "logarithmic" ? "logarithmic" : "linear",
    minimum: typeof merged.minimum === "number" ? merged.minimum : NaN,
    maximum: typeof merged.maximum === "number" ? merged.maximum : NaN,
  });
}

function normaliseLayer(stored: unknown, fallback: Layer, keepIdentity: boolean): Layer {
  const s = isObj(stored) ? stored : {};
  const color = typeof s.color === "string" && /^#[0-9a-fA-F]{6}$/.test(s.color) ? s.color : fallback.color;
  let name = keepIdentity ? fallback.name : str(s.name, fallback.name);
  if (!keepIdentity && (name === "Live Response" || name === "DSP Response")) name = "Current Response";
  return {
    id: fallback.id,
    name,
    color,
    lineWidth: clamp(num(s.lineWidth, fallback.lineWidth), 0.5, 8),
    lineStyle: normaliseLineStyle(s.lineStyle ?? fallback.lineStyle),
    visible: typeof s.visible === "boolean" ? s.visible : fallback.visible,
  };
}

function normaliseAppearance(stored: unknown): Appearance {
  const d = defaultAppearance();
  const s = isObj(stored) ? stored : {};
  const pick = <K extends keyof Appearance>(key: K): Appearance[K] =>
    typeof s[key] === typeof d[key] && (typeof d[key] !== "number" || Number.isFinite(s[key]))
      ? (s[key] as Appearance[K])
      : d[key];
  const positions = ["top-right", "top-left", "bottom-right", "bottom-left"];
  return {
    ...s,
    axisLabelSize: pick("axisLabelSize"),
    tickLabelSize: pick("tickLabelSize"),
    gridColor: pick("gridColor"),
    gridLineWidth: pick("gridLineWidth"),
    showLegend: pick("showLegend"),
    legendPosition: positions.includes(s.legendPosition as string) ? (s.legendPosition as Appearance["legendPosition"]) : d.legendPosition,
    legendTextSize: pick("legendTextSize"),
    sizeMode: s.sizeMode === "custom" ? "custom" : "auto",
    graphWidth: clamp(num(s.graphWidth, d.graphWidth), 320, 4096),
    graphHeight: clamp(num(s.graphHeight, d.graphHeight), 240, 4096),
    lockAspectRatio: false,
  } as Appearance;
}

/** Keeps pairs where both values are finite, at most the trace cap. */
export function finitePairs(xs: readonly unknown[], ys: readonly unknown[], limit = MAX_TRACE_POINTS) {
  const xValues: number[] = [];
  const yValues: number[] = [];
  const n = Math.min(xs.length, ys.length);
  for (let i = 0; i < n && xValues.length < limit; i++) {
    const x = xs[i];
    const y = ys[i];
    if (typeof x === "number" && typeof y === "number" && Number.isFinite(x) && Number.isFinite(y)) {
      xValues.push(x);
      yValues.push(y);
    }
  }
  return { xValues, yValues };
}

function deepCopy<T>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}

/** A stored graph over its defaults: axes sanitised, appearance and layers repaired, unknown keys kept. */
function graphRecord(element: Obj, base: Analysis): Analysis {
  const stored = isObj(element.settings) ? element.settings : {};
  const auxStored = Array.isArray(element.auxiliaryLayers) ? element.auxiliaryLayers.filter(isObj) : [];
  return {
    ...base,
    ...element,
    id: base.id,
    transferFunctionId: base.transferFunctionId,
    targetId: base.targetId,
    kind: base.kind,
    name: str(element.name, base.name),
    settings: {
      xAxis: normaliseAxis(stored.xAxis, base.settings.xAxis),
      yAxis: normaliseAxis(stored.yAxis, base.settings.yAxis),
    },
    appearance: normaliseAppearance(element.appearance),
    liveLayer: normaliseLayer(element.liveLayer, base.liveLayer, false),
    auxiliaryLayers: base.auxiliaryLayers.map((d) => normaliseLayer(auxStored.find((l) => l.id === d.id), d, true)),
    layerOrder: Array.isArray(element.layerOrder)
      ? element.layerOrder.filter((v): v is number => typeof v === "number" && Number.isFinite(v))
      : base.layerOrder,
    rangeCustomized: element.rangeCustomized === true,
    ...(base.kind === "magnitude" && element.smoothing !== undefined ? { smoothing: normaliseSmoothing(element.smoothing) } : {}),
  };
}

export const SUM_GRAPH_KINDS: readonly GraphKind[] = ["magnitude", "phase", "groupDelay"];

/** A sum's graph of one kind as it starts: the defaults of that kind, its live curve named "Sum". */
export function defaultSumGraph(sumId: string, kind: GraphKind): Analysis {
  const graph = defaultAnalysis(defaultTransferFunction("", sumId), kind, `${sumId}:${kind}`);
  return { ...graph, liveLayer: { ...graph.liveLayer, name: "Sum" } };
}

/** A sum's graph of one kind: the stored record, or the defaults. */
export function sumGraph(sum: AcousticSum, kind: GraphKind): Analysis {
  return sum.graphs.find((g) => g.kind === kind) ?? defaultSumGraph(sum.id, kind);
}

/** Changes one of a sum's graphs (its axes, appearance, live layer). */
export function updateSumGraph(doc: AnalyzerWorkspace, sumId: string, kind: GraphKind, change: Partial<Analysis>): AnalyzerWorkspace {
  return {
    ...doc,
    sums: doc.sums.map((sum) => {
      if (sum.id !== sumId) return sum;
      const graph = { ...sumGraph(sum, kind), ...change };
      return { ...sum, graphs: [...sum.graphs.filter((g) => g.kind !== kind), graph] };
    }),
  };
}

/** A sum's three graphs from its stored ones, each kind once. */
function normaliseSumGraphs(sum: AcousticSum, raw: unknown): Analysis[] {
  const stored = Array.isArray(raw) ? raw.filter(isObj) : [];
  return SUM_GRAPH_KINDS.map((kind) => {
    const element = stored.find((g) => g.kind === kind);
    const base = defaultSumGraph(sum.id, kind);
    return element ? graphRecord(element, base) : base;
  });
}

/** Rebuilds a stored or received document; damage is repaired, never reported. */
export function normaliseAnalyzerWorkspace(raw: unknown): AnalyzerWorkspace {
  const doc = emptyWorkspace();
  if (!isObj(raw)) return doc;
  const rawTfs = Array.isArray(raw.transferFunctions) ? raw.transferFunctions : [];
  const rawAnalyses = Array.isArray(raw.analyses) ? raw.analyses : [];
  const ids = new Set<string>();
  // Results stored under a duplicate's old id then belong to the first holder of that id.
  for (const element of rawTfs) {
    if (!isObj(element)) continue;
    const targetId = str(element.targetId, "");
    if (!targetId) continue;
    const tf = normaliseTransferFunction(element, targetId);
    if (ids.has(tf.id)) tf.id = makeId(transferFunctionBaseId(targetId));
    ids.add(tf.id);
    doc.transferFunctions.push(tf);
  }
  for (const element of rawAnalyses) {
    if (!isObj(element)) continue;
    const targetId = str(element.targetId, "");
    if (targetId && !doc.transferFunctions.some((tf) => tf.targetId === targetId)) {
      let id = transferFunctionBaseId(targetId);
      if (ids.has(id)) id = makeId(id);
      ids.add(id);
      doc.transferFunctions.push(defaultTransferFunction(targetId, id));
    }
  }
  const analysisIds = new Set<string>();
  for (const element of rawAnalyses) {
    if (!isObj(element)) continue;
    const kind = element.kind as GraphKind;
    if (!GRAPH_KINDS.includes(kind)) continue;
    const targetId = str(element.targetId, "");
    const owner =
      doc.transferFunctions.find((tf) => tf.id === element.transferFunctionId) ??
      (targetId ? doc.transferFunctions.find((tf) => tf.targetId === targetId) : undefined);
    if (!owner) continue;
    const base = defaultAnalysis(owner, kind);
    let id = str(element.id, "") || base.id;
    if (analysisIds.has(id)) id = makeId(`${owner.id}:${kind}`);
    analysisIds.add(id);
    doc.analyses.push(graphRecord(element, { ...base, id }));
  }
  for (const tf of doc.transferFunctions) {
    for (const kind of GRAPH_KINDS) {
      if (doc.analyses.some((a) => a.transferFunctionId === tf.id && a.kind === kind)) continue;
      let id = `${tf.id}:${kind}`;
      if (analysisIds.has(id)) id = makeId(id);
      analysisIds.add(id);
      doc.analyses.push(defaultAnalysis(tf, kind, id));
    }
  }
  let nextTraceId = Math.max(1, num(raw.nextTraceId, 1));
  for (const element of Array.isArray(raw.traces) ? raw.traces : []) {
    if (!isObj(element)) continue;
    const trace = normaliseTrace(element, analysisIds);
    if (!trace) continue;
    doc.traces.push(trace);
    nextTraceId = Math.max(nextTraceId, trace.id + 1);
  }
  doc.nextTraceId = nextTraceId;
  if (isObj(raw.results)) {
    for (const tf of doc.transferFunctions) {
      const entry = raw.results[tf.id];
      if (!isObj(entry) || !isObj(entry.data) || !RESULT_STATUSES.includes(entry.data.status as string)) continue;
      if (doc.results[tf.id]) continue;
      doc.results[tf.id] = { key: String(entry.key ?? ""), data: deepCopy(entry.data) as AnalysisResult };
    }
  }
  doc.driverResponses = normaliseDriverResponses(raw.driverResponses);
  doc.sums = normaliseSums(raw.sums, new Map(doc.transferFunctions.map((tf) => [tf.id, tf.targetId]))).map((sum) => ({
    ...sum,
    graphs: normaliseSumGraphs(sum, sum.graphs),
  }));
  const tfIds = new Set(doc.transferFunctions.map((tf) => tf.id));
  doc.hiddenAcousticIds = Array.isArray(raw.hiddenAcousticIds)
    ? [...new Set(raw.hiddenAcousticIds.filter((id): id is string => typeof id === "string" && tfIds.has(id)))]
    : [];
  const selectedSum = doc.sums.find((sum) => sum.id === raw.selectedSumId);
  doc.selectedSumId = selectedSum ? selectedSum.id : "";
  doc.selectedSumGraphId = selectedSum?.graphs.some((g) => g.id === raw.selectedSumGraphId) ? String(raw.selectedSumGraphId) : "";
  const selectedAnalysis = doc.analyses.find((a) => a.id === raw.selectedAnalysisId);
  doc.selectedAnalysisId = selectedAnalysis ? selectedAnalysis.id : "";
  const tfId = str(raw.selectedTransferFunctionId, "") || selectedAnalysis?.transferFunctionId || "";
  const selectedTf = doc.transferFunctions.find((tf) => tf.id === tfId);
  doc.selectedTransferFunctionId = selectedTf ? selectedTf.id : "";
  doc.selectedTargetId = selectedTf?.targetId || str(raw.selectedTargetId, "") || selectedAnalysis?.targetId || "";
  return doc;
}

function normaliseTrace(element: Obj, analysisIds: Set<string>): Trace | null {
  const id = element.id;
  if (typeof id !== "number" || !Number.isFinite(id) || id <= 0) return null;
  if (typeof element.analysisId !== "string" || !analysisIds.has(element.analysisId)) return null;
  if (!Array.isArray(element.xValues) || !Array.isArray(element.yValues)) return null;
  const { xValues, yValues } = finitePairs(element.xValues, element.yValues);
  if (xValues.length < 2) return null;
  const color = typeof element.color === "string" && /^#[0-9a-fA-F]{6}$/.test(element.color) ? element.color : "#e25555";
  return {
    ...element,
    id,
    analysisId: element.analysisId,
    name: str(element.name, "Trace"),
    color,
    lineWidth: clamp(num(element.lineWidth, 2), 0.5, 8),
    lineStyle: normaliseLineStyle(element.lineStyle),
    source: element.source === "imported" ? "imported" : "stored",
    visible: typeof element.visible === "boolean" ? element.visible : true,
    xValues,
    yValues,
  };
}

/** "Transfer Function", then " 2", " 3"…, unique among one Output's transfer functions. */
export function uniqueTransferFunctionName(
  doc: AnalyzerWorkspace,
  targetId: string,
  wanted: string = TRANSFER_FUNCTION_NAME,
): string {
  const taken = new Set(
    doc.transferFunctions.filter((tf) => tf.targetId === targetId).map((tf) => tf.name.trim().toLowerCase()),
  );
  const base = wanted.trim() || TRANSFER_FUNCTION_NAME;
  if (!taken.has(base.toLowerCase())) return base;
  for (let n = 2; ; n++) {
    const name = `${base} ${n}`;
    if (!taken.has(name.toLowerCase())) return name;
  }
}

/** A new transfer function with its four graphs, selected. */
export function addTransferFunction(doc: AnalyzerWorkspace, targetId: string): AnalyzerWorkspace {
  const tf = defaultTransferFunction(targetId, makeId(transferFunctionBaseId(targetId)));
  tf.name = uniqueTransferFunctionName(doc, targetId);
  return {
    ...doc,
    transferFunctions: [...doc.transferFunctions, tf],
    analyses: [...doc.analyses, ...GRAPH_KINDS.map((kind) => defaultAnalysis(tf, kind))],
    selectedTargetId: targetId,
    selectedTransferFunctionId: tf.id,
    selectedAnalysisId: "",
  };
}

const TRACE_COLOURS = ["#e25555", "#16a06a", "#8b5cf6", "#d58900", "#0891b2"];

export function addTrace(
  doc: AnalyzerWorkspace,
  analysisId: string,
  name: string,
  source: "stored" | "imported",
  xs: readonly number[],
  ys: readonly number[],
): AnalyzerWorkspace {
  const id = doc.nextTraceId;
  const trace: Trace = {
    id,
    analysisId,
    name,
    color: TRACE_COLOURS[doc.traces.length % TRACE_COLOURS.length],
    lineWidth: 2,
    lineStyle: "solid",
    source,
    visible: true,
    xValues: xs.slice(0, MAX_TRACE_POINTS),
    yValues: ys.slice(0, MAX_TRACE_POINTS),
  };
  return {
    ...doc,
    traces: [...doc.traces, trace],
    nextTraceId: id + 1,
    analyses: doc.analyses.map((a) => (a.id === analysisId ? { ...a, layerOrder: [...a.layerOrder, id] } : a)),
  };
}

export function removeTrace(doc: AnalyzerWorkspace, traceId: number): AnalyzerWorkspace {
  return {
    ...doc,
    traces: doc.traces.filter((t) => t.id !== traceId),
    analyses: doc.analyses.map((a) =>
      a.layerOrder.includes(traceId) ? { ...a, layerOrder: a.layerOrder.filter((id) => id !== traceId) } : a,
    ),
  };
}

export function removeTransferFunction(doc: AnalyzerWorkspace, tfId: string): AnalyzerWorkspace {
  const tf = doc.transferFunctions.find((t) => t.id === tfId);
  if (!tf) return doc;
  const graphIds = new Set(doc.analyses.filter((a) => a.transferFunctionId === tfId).map((a) => a.id));
  const results = { ...doc.results };
  delete results[tfId];
  const wasSelected = doc.selectedTransferFunctionId === tfId;
  return {
    ...doc,
    sums: doc.sums.some((sum) => sum.memberIds.includes(tfId))
      ? doc.sums.map((sum) => ({ ...sum, memberIds: sum.memberIds.filter((id) => id !== tfId) }))
      : doc.sums,
    hiddenAcousticIds: doc.hiddenAcousticIds.includes(tfId) ? doc.hiddenAcousticIds.filter((id) => id !== tfId) : doc.hiddenAcousticIds,
    transferFunctions: doc.transferFunctions.filter((t) => t.id !== tfId),
    analyses: doc.analyses.filter((a) => !graphIds.has(a.id)),
    traces: doc.traces.filter((t) => !graphIds.has(t.analysisId)),
    results,
    selectedTargetId: wasSelected ? tf.targetId : doc.selectedTargetId,
    selectedTransferFunctionId: wasSelected ? "" : doc.selectedTransferFunctionId,
    selectedAnalysisId: graphIds.has(doc.selectedAnalysisId) ? "" : doc.selectedAnalysisId,
  };
}

export interface KeyContext {
  analysisRevision: number;
  /**
   * The native fingerprint of what analyses read. Unlike the revision, which
   * counts edits in one session, it is the same for the same project after a
   * save and a reopen, or an undo; the revision serves where it is missing.
   */
  analysisFingerprint?: unknown;
  sampleRateHz: number;
}

export function analysisResultKey(state: KeyContext, tf: TransferFunction): string {
  const fingerprint = state.analysisFingerprint;
  return [
    typeof fingerprint === "string" && fingerprint !== "" ? fingerprint : state.analysisRevision,
    tf.targetId,
    "path",
    state.sampleRateHz,
    tf.excitation,
    tf.sweepStartHz,
    tf.sweepEndHz,
    tf.durationSeconds,
    tf.levelDb,
    [...tf.excitationInputIds].sort().join(","),
  ].join("|");
}

export type AnalysisStatus = "running" | "stale" | "ready" | "error" | "empty";

export const STATUS_WORDS: Record<AnalysisStatus, string> = {
  running: "Analyzing",
  stale: "Out of date",
  ready: "Analyzed",
  error: "Analysis failed",
  empty: "Not analyzed",
};

export function analysisStatus(
  tf: TransferFunction,
  entry: ResultEntry | undefined,
  currentKey: string,
  runningId: string,
): AnalysisStatus {
  if (runningId === tf.id) return "running";
  if (!entry) return "empty";
  if (entry.data.status === "ok") return entry.key === currentKey ? "ready" : "stale";
  return "error";
}

/**
 * Whether a graph may open in its own window: its result is ok for this target
 * and current, whichever transfer function is running meanwhile.
 */
export function resultIsCurrent(tf: TransferFunction, entry: ResultEntry | undefined, currentKey: string): boolean {
  if (!entry || entry.data.status !== "ok" || entry.key !== currentKey) return false;
  return typeof entry.data.targetId !== "string" || entry.data.targetId === tf.targetId;
}

/**
 * Whether the stored parts differ, for telling an edit worth sending from a selection
 * change. Edits replace the parts they change, so comparing the parts is enough and
 * nothing is serialised for it.
 */
function storedPartsChanged(a: AnalyzerWorkspace, b: AnalyzerWorkspace): boolean {
  return (
    a.version !== b.version || a.transferFunctions !== b.transferFunctions || a.analyses !== b.analyses ||
    a.traces !== b.traces || a.results !== b.results || a.nextTraceId !== b.nextTraceId ||
    a.driverResponses !== b.driverResponses || a.sums !== b.sums || a.hiddenAcousticIds !== b.hiddenAcousticIds
  );
}

/** Equal as JSON data, numbers compared to 12 significant digits. */
function sameDocument(a: unknown, b: unknown): boolean {
  if (typeof a === "number" && typeof b === "number") {
    return a === b || Math.abs(a - b) <= 1e-12 * Math.max(Math.abs(a), Math.abs(b));
  }
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return a === b;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  const ob = b as Record<string, unknown>;
  const oa = a as Record<string, unknown>;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(ob, k) && sameDocument(oa[k], ob[k]));
}

/**
 * Keeps one window's copy of the document in step: received texts that were
 * already seen or sent (our own echo) are ignored; edits of the stored parts
 * are sent whole, selection-only changes are not.
 */
export function createWorkspaceSync() {
  let lastText: string | null = null;
  // Every state change hands over the snapshot's document again: the same object is not read twice.
  let lastRaw: unknown = undefined;
  // The documents this window sent since it last took one from elsewhere, and that one:
  // a snapshot carrying any of them is our own echo, or a late snapshot read before
  // our newest send arrived, and must not replace a newer copy (or the selection).
  let known: unknown[] = [];
  return {
    /** A normalised copy when the snapshot brings a document not seen or sent before, else null. */
    receive(raw: unknown): AnalyzerWorkspace | null {
      if (raw !== undefined && raw === lastRaw) return null;
      lastRaw = raw;
      const text = JSON.stringify(raw ?? null);
      if (text === lastText) return null;
      lastText = text;
      // The native side writes numbers with fewer digits than it was sent: an echo
      // differs from what we sent in the last digits.
      if (known.some((doc) => sameDocument(raw, doc))) return null;
      known = [raw];
      return normaliseAnalyzerWorkspace(raw);
    },
    /** Whether an edit changed what is stored (a change of the selection alone is not sent). */
    changed(previous: AnalyzerWorkspace, next: AnalyzerWorkspace): boolean {
      return previous !== next && storedPartsChanged(previous, next);
    },
    /** The text to send when the stored parts changed, else null. */
    outgoing(previous: AnalyzerWorkspace, next: AnalyzerWorkspace): string | null {
      return this.changed(previous, next) ? this.markSent(next) : null;
    },
    /** Remembers a text sent for another reason (before Save). */
    markSent(doc: AnalyzerWorkspace): string {
      lastText = JSON.stringify(doc);
      known = [...known.slice(-15), doc];
      return lastText;
    },
  };
}
