// The data a window keeps (state, workspace, known revisions, edits in flight)
// and the services views use to change it. Framework-free: React reads it
// through subscribe/getSnapshot.
import { commitMutation as commit, type StoredValues } from "./commitMutation";
import { applyAllOutputMuteLocal, applyCanvasItemsLockedLocal, applyFilterLocal, applyLocal, applyRootLocal } from "./applyLocal";
import { normaliseState } from "./normaliseState";
import { DEFAULT_WORKSPACE, normaliseWorkspace, withWorkspaceValue, workspacesEqual } from "./normaliseWorkspace";
import {
  initialState,
  TELEMETRY_LIGHT_FIELDS,
  type ProjectState,
  type Telemetry,
  type TelemetrySummary,
  type Workspace,
  type WorkspaceKey,
} from "./types";
import type { MeterStore } from "../store/meterStore";
import type { NativeFunctionArgs, NativeFunctionName } from "../bridge/nativeFunctions";

export interface SessionSnapshot {
  state: ProjectState;
  workspace: Workspace;
}

export interface SessionDeps {
  invoke(name: string, ...params: unknown[]): Promise<unknown>;
  meters: MeterStore;
  /** Runs a refresh later (after the current event); defaults to a microtask. */
  schedule?(fn: () => void): void;
  log(message: string, error?: unknown): void;
}

export interface ProjectSession {
  subscribe(listener: () => void): () => void;
  getSnapshot(): SessionSnapshot;
  refresh(): Promise<void>;
  applyLocal(path: string, value: unknown): void;
  applyRootLocal(key: string, value: unknown): void;
  applyAllOutputMuteLocal(mute: boolean): void;
  applyCanvasItemsLockedLocal(ids: readonly string[], locked: boolean): void;
  commitMutation<N extends NativeFunctionName>(name: N, ...params: NativeFunctionArgs[N]): Promise<boolean>;
  updateWorkspace(key: WorkspaceKey, value: unknown, send?: boolean): void;
  adoptWorkspace(raw: unknown): void;
  handleTelemetry(payload: unknown): void;
  editsInFlight(): number;
  knownRevisions(): { settings: number; analyzerWorkspace: number };
  /** This window stored its Analyzer document, which got this revision and tag: its echo is not read back. */
  noteAnalyzerWorkspaceStored(stored: { revision: number; tag: string }): void;
}

function parseJson(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

const LIGHT_FIELD_TYPES = initialState();

/**
 * The light fields of a telemetry payload that carry a value of their kind: a
 * missing or malformed field is left out, so it never overwrites the state
 * (an analysisRevision of NaN would make every result look out of date).
 */
export function telemetrySummary(t: Record<string, unknown>): TelemetrySummary {
  const summary: Record<string, unknown> = {};
  for (const key of TELEMETRY_LIGHT_FIELDS) {
    const value = t[key];
    const kind = typeof LIGHT_FIELD_TYPES[key];
    if (typeof value !== kind) continue;
    if (kind === "number" && !Number.isFinite(value)) continue;
    summary[key] = value;
  }
  if (!("analysisRevision" in summary) && "settingsRevision" in summary) summary.analysisRevision = summary.settingsRevision;
  return summary as TelemetrySummary;
}

export function createProjectSession(deps: SessionDeps): ProjectSession {
  const schedule = deps.schedule ?? ((fn: () => void) => void Promise.resolve().then(fn));
  const log = deps.log;
  let snapshot: SessionSnapshot = { state: initialState(), workspace: DEFAULT_WORKSPACE };
  let knownSettings = 0;
  let knownAnalyzerWorkspace = 0;
  let inFlight = 0;
  let lastSummary: TelemetrySummary = {};
  let refreshQueued = false;
  const listeners = new Set<() => void>();

  const emit = () => {
    for (const listener of [...listeners]) listener();
  };
  const setState = (state: ProjectState) => {
    if (state === snapshot.state) return;
    snapshot = { ...snapshot, state };
    emit();
  };
  const setWorkspace = (workspace: Workspace) => {
    if (workspacesEqual(workspace, snapshot.workspace)) return;
    snapshot = { ...snapshot, workspace };
    emit();
  };

  // The tag of the Analyzer document this window has (read, or stored by
  // itself): a snapshot whose document has the same tag comes without it.
  let heldWorkspaceTag = "";

  async function readState(): Promise<void> {
    try {
      const raw = parseJson(await deps.invoke("getState", heldWorkspaceTag));
      const state = normaliseState(raw);
      if (!state) throw new Error("getState answered no state snapshot");
      const tag = typeof state.analyzerWorkspaceTag === "string" ? state.analyzerWorkspaceTag : "";
      if ("analyzerWorkspace" in state) heldWorkspaceTag = tag;
      else if (tag && tag === heldWorkspaceTag) state.analyzerWorkspace = snapshot.state.analyzerWorkspace;
      knownSettings = finiteOr(state.settingsRevision, knownSettings);
      knownAnalyzerWorkspace = finiteOr(state.analyzerWorkspaceRevision, knownAnalyzerWorkspace);
      deps.meters.push({
        dsp: state.dsp,
        inputMeters: Array.isArray(state.inputs) ? state.inputs.map((i) => i?.meter ?? null) : null,
        outputMeters: Array.isArray(state.outputs) ? state.outputs.map((o) => o?.meter ?? null) : null,
      });
      setState(state);
    } catch (error) {
      log("Corvana could not read the project state", error);
    }
  }

  // One read at a time: asked again meanwhile, one more read follows it (the
  // latest state read last), shared by everyone who asked.
  let reading: Promise<void> | null = null;
  let readAgain: Promise<void> | null = null;
  function refresh(): Promise<void> {
    if (!reading) {
      // A read starting now serves a scheduled one too.
      refreshQueued = false;
      reading = readState().finally(() => {
        reading = null;
      });
      return reading;
    }
    readAgain ??= reading.then(() => {
      readAgain = null;
      return refresh();
    });
    return readAgain;
  }

  const scheduleRefresh = () => {
    if (refreshQueued) return;
    refreshQueued = true;
    schedule(() => {
      if (refreshQueued) void refresh();
    });
  };

  function handleTelemetry(payload: unknown) {
    const t = parseJson(payload) as Telemetry | undefined;
    if (!t || typeof t !== "object") return;
    deps.meters.push({ dsp: t.dsp ?? null, inputMeters: t.inputMeters ?? null, outputMeters: t.outputMeters ?? null });

    const summary = telemetrySummary(t as Record<string, unknown>);
    let wantRefresh = false;

    const settingsRevision = summary.settingsRevision;
    if (settingsRevision !== undefined && settingsRevision !== knownSettings) {
      if (inFlight > 0) knownSettings = Math.max(knownSettings, settingsRevision);
      else {
        knownSettings = settingsRevision;
        wantRefresh = true;
      }
    }
    const workspaceRevision = summary.analyzerWorkspaceRevision ?? knownAnalyzerWorkspace;
    if (workspaceRevision !== knownAnalyzerWorkspace) {
      knownAnalyzerWorkspace = workspaceRevision;
      wantRefresh = true;
    }
    if (wantRefresh) scheduleRefresh();

    const light = summary;
    const state = snapshot.state;
    const differsFromState = TELEMETRY_LIGHT_FIELDS.some((key) => key in light && state[key] !== light[key]);
    const changed = TELEMETRY_LIGHT_FIELDS.some((key) => light[key] !== lastSummary[key]);
    // Telemetry that arrives while an edit is in flight may have left before
    // the edit reached the engine: it neither overrides the optimistic value
    // (a quick second key press would step from the stale one) nor becomes
    // the summary the next telemetry is compared with.
    if (inFlight > 0) return;
    // Unchanged telemetry still corrects a local value once no edit is in
    // flight: DSP started locally but stopped at once by a safety stop sends
    // the same summary as before the start, and the page must not go on
    // showing it as running.
    if (!changed && !differsFromState) return;
    lastSummary = light;
    if (!differsFromState) return;
    setState({ ...state, ...light });
  }

  // Local changes per parameter path, so that an answer that arrives after a
  // newer local value (a drag goes on) does not step back to the older one.
  const localChanges = new Map<string, number>();
  const applyLocalValue = (path: string, value: unknown) => {
    localChanges.set(path, (localChanges.get(path) ?? 0) + 1);
    setState(applyLocal(snapshot.state, path, value));
  };
  const FILTER_FUNCTIONS = ["setPeakingParameters", "setFilterParameters"];
  /** Adopts the stored values a parameter function answers with. */
  const storedAdopter = (name: string, params: unknown[]) => {
    const path = String(params[0]);
    const watched = FILTER_FUNCTIONS.includes(name) ? ["frequencyHz", "gainDb", "q"].map((f) => `${path}.eq.0.${f}`) : [path];
    const marks = watched.map((p) => localChanges.get(p) ?? 0);
    return (stored: StoredValues) => {
      if (watched.some((p, k) => (localChanges.get(p) ?? 0) !== marks[k])) return;
      if (name === "setParameter" && "value" in stored) setState(applyLocal(snapshot.state, path, stored.value));
      else if (FILTER_FUNCTIONS.includes(name)) {
        const [f, g, q] = [stored.frequencyHz, stored.gainDb, stored.q].map(Number);
        setState(applyFilterLocal(snapshot.state, path, f, g, q));
      }
    };
  };
  const mutationContext = {
    invoke: deps.invoke,
    refresh,
    beginEdit: () => {
      inFlight += 1;
    },
    endEdit: () => {
      inFlight = Math.max(0, inFlight - 1);
    },
    noteRevision: (revision: number) => {
      knownSettings = Math.max(knownSettings, revision);
    },
  };

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,
    refresh,
    applyLocal: applyLocalValue,
    applyRootLocal: (key, value) => setState(applyRootLocal(snapshot.state, key, value)),
    applyAllOutputMuteLocal: (mute) => setState(applyAllOutputMuteLocal(snapshot.state, mute)),
    applyCanvasItemsLockedLocal: (ids, locked) => setState(applyCanvasItemsLockedLocal(snapshot.state, ids, locked)),
    commitMutation: (name, ...params) => commit({ ...mutationContext, adoptStored: storedAdopter(name, params) }, name, ...params),
    updateWorkspace(key, value, send = true) {
      // A size applied locally during a drag is unchanged at its release but still has to be sent.
      setWorkspace(withWorkspaceValue(snapshot.workspace, key, value));
      if (send) {
        deps.invoke("setWorkspaceState", key, value).catch((error) => log("Corvana could not store the layout", error));
      }
    },
    adoptWorkspace: (raw) => setWorkspace(normaliseWorkspace(parseJson(raw))),
    handleTelemetry,
    editsInFlight: () => inFlight,
    knownRevisions: () => ({ settings: knownSettings, analyzerWorkspace: knownAnalyzerWorkspace }),
    noteAnalyzerWorkspaceStored(stored) {
      // A later revision from elsewhere still differs and is read.
      if (Number.isFinite(stored.revision)) knownAnalyzerWorkspace = Math.max(knownAnalyzerWorkspace, stored.revision);
      heldWorkspaceTag = stored.tag;
    },
  };
}
