// Operations on whole transfer functions and on the layer order of a graph:
// the inputs on an Output's path, copy and paste, and trace reordering.
import { MATH_KINDS } from "../canvas/endpoints";
import type { Canvas } from "../project/types";
import type { Analysis, AnalyzerWorkspace, Layer, ResultEntry, Trace, TransferFunction } from "./types";
import { makeId, transferFunctionBaseId, uniqueTransferFunctionName } from "./workspaceDocument";

// The document is plain JSON data, so a JSON round trip is a full deep copy.
const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export interface PathInput {
  id: string;
  label: string;
  channelIndex: number;
}

/** The nodes upstream of an Output (itself included), through Blocks and Subsystem ports, and the ports passed. */
function walkUpstream(state: { canvas?: Partial<Canvas> }, outputId: string) {
  const nodes = new Map((state.canvas?.nodes ?? []).map((n) => [n.id, n]));
  const sources = new Map<string, string>();
  for (const c of state.canvas?.connections ?? []) {
    const target = nodes.get(c.target);
    const port = c.targetPort || (target && MATH_KINDS.has(target.type) ? "a" : "input");
    sources.set(`${c.target}\n${port}`, c.source);
  }
  const ports: string[] = [];
  // A source that is not a node is a Subsystem port: follow what feeds that port until a node is reached.
  const sourceNode = (id: string, port: string): string | null => {
    let source = sources.get(`${id}\n${port}`);
    const seen = new Set<string>();
    while (source !== undefined && !nodes.has(source)) {
      if (seen.has(source)) return null;
      seen.add(source);
      ports.push(source);
      source = sources.get(`${source}\ninput`);
    }
    return source ?? null;
  };
  const visited = new Map<string, Canvas["nodes"][number]>();
  const stack = [outputId];
  while (stack.length) {
    const id = stack.pop()!;
    const node = nodes.get(id);
    if (visited.has(id) || !node) continue;
    visited.set(id, node);
    if (node.type === "Input") continue;
    for (const port of MATH_KINDS.has(node.type) ? ["a", "b"] : ["input"]) {
      const source = sourceNode(id, port);
      if (source) stack.push(`${source}`);
      if (source) ports.push(`${id}.${port}<${source}`);
    }
  }
  return { visited, ports };
}

/** The Input nodes that feed an Output, through Blocks and Subsystem ports, sorted by channel. */
export function pathInputs(state: { canvas?: Partial<Canvas> }, outputId: string): PathInput[] {
  const found: PathInput[] = [];
  for (const node of walkUpstream(state, outputId).visited.values()) {
    if (node.type === "Input") found.push({ id: node.id, label: `Input ${node.channelIndex + 1}`, channelIndex: node.channelIndex });
  }
  return found.sort((a, b) => a.channelIndex - b.channelIndex);
}

/**
 * Text that changes when anything an Output's path analysis reads may have
 * changed: the settings of the nodes on its path (not their places), how they
 * are wired, the channel settings and the rate. Edits elsewhere leave it alone.
 */
export function pathSignature(
  state: { canvas?: Partial<Canvas>; inputs?: unknown; outputs?: unknown; sampleRateHz?: unknown },
  outputId: string,
): string {
  const { visited, ports } = walkUpstream(state, outputId);
  const nodes = [...visited.values()]
    .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
    .map(({ x, y, locked, ...rest }) => (void x, void y, void locked, rest));
  return JSON.stringify([state.sampleRateHz, state.inputs, state.outputs, nodes, [...ports].sort()]);
}

/** A transfer function held by the page for pasting. */
export interface CopiedTransferFunction {
  transferFunction: TransferFunction;
  analyses: Analysis[];
  traces: Trace[];
  result: ResultEntry | null;
}

/** A deep copy of a transfer function and its graphs; with results also its traces and its result. */
export function copyTransferFunction(doc: AnalyzerWorkspace, tfId: string, withResults: boolean): CopiedTransferFunction | null {
  const tf = doc.transferFunctions.find((t) => t.id === tfId);
  if (!tf) return null;
  const analyses = doc.analyses.filter((a) => a.transferFunctionId === tfId);
  const graphIds = new Set(analyses.map((a) => a.id));
  return deepCopy({
    transferFunction: tf,
    analyses,
    traces: withResults ? doc.traces.filter((t) => graphIds.has(t.analysisId)) : [],
    result: withResults ? (doc.results[tfId] ?? null) : null,
  });
}

/**
 * A new transfer function on an Output from a copy: a fresh id and a unique
 * name there, only the excitation inputs that lie on the Output's path, fresh
 * trace ids, and the copied result re-labelled for the Output. It becomes selected.
 */
export function pasteTransferFunction(
  doc: AnalyzerWorkspace,
  copy: CopiedTransferFunction,
  targetId: string,
  targetLabel: string,
  inputsOnPath: readonly string[],
): AnalyzerWorkspace {
  const source = deepCopy(copy);
  const onPath = new Set(inputsOnPath);
  const tf: TransferFunction = {
    ...source.transferFunction,
    id: makeId(transferFunctionBaseId(targetId)),
    targetId,
    name: uniqueTransferFunctionName(doc, targetId, source.transferFunction.name),
    excitationInputIds: source.transferFunction.excitationInputIds.filter((id) => onPath.has(id)),
  };
  const graphIds = new Map<string, string>();
  const analyses = source.analyses.map((a) => {
    const id = `${tf.id}:${a.kind}`;
    graphIds.set(a.id, id);
    return { ...a, id, transferFunctionId: tf.id, targetId };
  });
  let nextTraceId = doc.nextTraceId;
  const traceIds = new Map<number, number>();
  const traces: Trace[] = [];
  for (const t of source.traces) {
    const analysisId = graphIds.get(t.analysisId);
    if (!analysisId) continue;
    traceIds.set(t.id, nextTraceId);
    traces.push({ ...t, id: nextTraceId++, analysisId });
  }
  for (const a of analyses) {
    a.layerOrder = a.layerOrder.flatMap((id) => (id <= 0 ? [id] : traceIds.has(id) ? [traceIds.get(id)!] : []));
  }
  const results = { ...doc.results };
  if (source.result) {
    results[tf.id] = { key: source.result.key, data: { ...source.result.data, targetId, targetLabel } };
  }
  return {
    ...doc,
    transferFunctions: [...doc.transferFunctions, tf],
    analyses: [...doc.analyses, ...analyses],
    traces: [...doc.traces, ...traces],
    results,
    nextTraceId,
    selectedTargetId: targetId,
    selectedTransferFunctionId: tf.id,
    selectedAnalysisId: "",
  };
}

/** Every layer record of a graph in display order: the stored order, then live, auxiliary and traces missing from it. */
export function orderedLayerRecords(graph: Analysis, traces: readonly Trace[]): (Layer | Trace)[] {
  const all: (Layer | Trace)[] = [graph.liveLayer, ...graph.auxiliaryLayers, ...traces.filter((t) => t.analysisId === graph.id)];
  const byId = new Map(all.map((l) => [l.id, l]));
  const out: (Layer | Trace)[] = [];
  const placed = new Set<number>();
  for (const id of graph.layerOrder) {
    const layer = byId.get(id);
    if (layer && !placed.has(id)) {
      out.push(layer);
      placed.add(id);
    }
  }
  for (const layer of all) if (!placed.has(layer.id)) out.push(layer);
  return out;
}

/** Main window: moves a layer id before or after another within the stored order; nothing when either is missing. */
export function moveInLayerOrder(order: readonly number[], dragged: number, target: number, after: boolean): number[] {
  if (dragged === target || !order.includes(dragged) || !order.includes(target)) return [...order];
  const rest = order.filter((id) => id !== dragged);
  const at = rest.indexOf(target) + (after ? 1 : 0);
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}

/** Graph window: completes the order with the missing layers first, then moves the id (to the end when the target is gone). */
export function moveInCompletedLayerOrder(graph: Analysis, traces: readonly Trace[], dragged: number, target: number, after: boolean): number[] {
  const complete = orderedLayerRecords(graph, traces).map((l) => l.id);
  const rest = complete.filter((id) => id !== dragged);
  const index = rest.indexOf(target);
  if (index < 0) return [...rest, dragged];
  const at = index + (after ? 1 : 0);
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}
