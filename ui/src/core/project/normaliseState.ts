import type { CanvasSubmodule, ProjectState, SubsystemPort } from "./types";

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

function ports(primary: unknown, secondary: unknown): SubsystemPort[] {
  const list = Array.isArray(primary) ? primary : Array.isArray(secondary) ? secondary : [];
  return list as SubsystemPort[];
}

function normaliseSubmodule(raw: unknown): CanvasSubmodule {
  const s = isObject(raw) ? raw : {};
  return {
    ...s,
    id: text(s.id),
    parentSubmoduleId: text(s.parentSubmoduleId),
    name: text(s.name, "Subsystem"),
    x: finiteOr(s.x, 0),
    y: finiteOr(s.y, 0),
    nodeIds: Array.isArray(s.nodeIds) ? s.nodeIds.map((id) => String(id)) : [],
    locked: Boolean(s.locked),
    inputPorts: ports(s.inputPorts, s.inputs),
    outputPorts: ports(s.outputPorts, s.outputs),
  };
}

function withVolume<T>(list: unknown): T[] | unknown {
  if (!Array.isArray(list)) return list;
  return list.map((entry) => (isObject(entry) ? { ...entry, volumeDb: finiteOr(entry.volumeDb, 0) } : entry));
}

/**
 * Makes a snapshot from getState safe to render: revisions, volumes and DSP
 * figures become finite numbers, lock flags booleans, and every Subsystem gets
 * its full set of fields. Answers null for something that is not an object.
 */
export function normaliseState(raw: unknown): ProjectState | null {
  if (!isObject(raw)) return null;
  const settingsRevision = raw.settingsRevision;
  const revisions = {
    analyzerWorkspaceRevision: finiteOr(raw.analyzerWorkspaceRevision, 0),
    analysisRevision: finiteOr(raw.analysisRevision, settingsRevision as number),
  };
  if (!isObject(raw.canvas)) return { ...raw, ...revisions } as unknown as ProjectState;

  const dsp = isObject(raw.dsp) ? raw.dsp : {};
  const canvas = raw.canvas;
  return {
    ...raw,
    ...revisions,
    masterVolumeDb: finiteOr(raw.masterVolumeDb, 0),
    dsp: {
      ...dsp,
      currentPercent: finiteOr(dsp.currentPercent, 0),
      callbackTimeMs: finiteOr(dsp.callbackTimeMs, 0),
      deadlineMisses: finiteOr(dsp.deadlineMisses, 0),
    },
    inputs: withVolume(raw.inputs),
    outputs: withVolume(raw.outputs),
    canvas: {
      ...canvas,
      nodes: Array.isArray(canvas.nodes)
        ? canvas.nodes.map((n) => (isObject(n) ? { ...n, locked: Boolean(n.locked) } : n))
        : canvas.nodes,
      submodules: Array.isArray(canvas.submodules) ? canvas.submodules.map(normaliseSubmodule) : [],
    },
  } as unknown as ProjectState;
}
