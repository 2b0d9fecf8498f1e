import { fitAxesToData } from "./axes";
import { graphLayers } from "./graphLayers";
import { driverFromFile, setDriverResponse } from "./acoustic";
import { parseTraceFile, TraceFileError, traceFileHasPhase, traceNameFromFile } from "./traceFile";
import { copyTransferFunction, pasteTransferFunction, type CopiedTransferFunction } from "./transferFunctions";
import type { AnalysisResult, AnalyzerWorkspace, DrawableLayer } from "./types";
import { addTrace, analysisResultKey, createWorkspaceSync, normaliseAnalyzerWorkspace } from "./workspaceDocument";

export interface AnalyzerStateView {
  analysisRevision: number;
  analysisFingerprint?: unknown;
  sampleRateHz: number;
  analyzerWorkspace?: unknown;
}

export interface AnalyzerControllerDeps {
  invoke(name: string, ...params: unknown[]): Promise<unknown>;
  state(): AnalyzerStateView;
  /** Whether an id names an Output node of the Canvas. */
  isOutput(id: string): boolean;
  reportError(text: string): void;
  /**
   * When to send an edited document; by default at once. The page sends right after
   * the next frame, so that what the user changed is drawn before the document (which
   * may hold large traces) is serialised and sent; edits within one frame go as one.
   */
  scheduleSend?(send: () => void): void;
  /** What the sent document became natively: the snapshot that would bring it back is not needed. */
  noteStored?(stored: { revision: number; tag: string }): void;
}

export interface AnalyzerSnapshot {
  doc: AnalyzerWorkspace;
  runningId: string;
  /** The copied transfer function; it lives in this page only. */
  copied: CopiedTransferFunction | null;
}

function parseResult(answer: unknown): AnalysisResult {
  try {
    const data = typeof answer === "string" ? JSON.parse(answer) : answer;
    if (data && typeof data === "object" && typeof (data as AnalysisResult).status === "string") return data as AnalysisResult;
  } catch {
    // falls through to the invalid-result message
  }
  return { status: "error", message: "Analyzer returned an invalid result." };
}

/**
 * One window's Analyzer: its copy of the workspace document kept in step
 * with the project, and the run of at most one analysis at a time.
 */
export function createAnalyzerController(deps: AnalyzerControllerDeps) {
  const sync = createWorkspaceSync();
  let snapshot: AnalyzerSnapshot = { doc: normaliseAnalyzerWorkspace(undefined), runningId: "", copied: null };
  let runCounter = 0;
  const listeners = new Set<() => void>();
  const emit = () => listeners.forEach((l) => l());
  const set = (next: Partial<AnalyzerSnapshot>) => {
    snapshot = { ...snapshot, ...next };
    emit();
  };

  let sendPending = false;
  let sendScheduled = false;
  let held = false;
  const send = () => {
    sendScheduled = false;
    if (!sendPending || held) return;
    sendPending = false;
    const text = sync.markSent(snapshot.doc);
    deps
      .invoke("setAnalyzerWorkspace", text, true)
      .then((answer) => {
        const { analyzerWorkspaceRevision: revision, analyzerWorkspaceTag: tag } = (answer ?? {}) as Record<string, unknown>;
        if (typeof revision === "number" && typeof tag === "string" && tag) deps.noteStored?.({ revision, tag });
      })
      .catch(() => deps.reportError("The Analyzer settings could not be saved."));
  };
  const scheduleSend = () => {
    if (held || sendScheduled) return;
    sendScheduled = true;
    if (deps.scheduleSend) deps.scheduleSend(send);
    else send();
  };

  function update(change: (doc: AnalyzerWorkspace) => AnalyzerWorkspace) {
    const previous = snapshot.doc;
    const doc = change(previous);
    if (doc === previous) return;
    set({ doc });
    if (!sync.changed(previous, doc) || sendPending) return;
    sendPending = true;
    scheduleSend();
  }

  return {
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,
    update,

    /** Follows a new state snapshot: a changed document replaces ours, a vanished target clears the selection. */
    receiveState(state: AnalyzerStateView) {
      // An edit waiting to be sent is newer than any document a snapshot can bring.
      const received = sendPending ? null : sync.receive(state.analyzerWorkspace);
      let doc = received ?? snapshot.doc;
      let runningId = snapshot.runningId;
      if (received && runningId && !received.transferFunctions.some((tf) => tf.id === runningId)) runningId = "";
      if (doc.selectedTargetId && !deps.isOutput(doc.selectedTargetId)) {
        doc = { ...doc, selectedTargetId: "", selectedTransferFunctionId: "", selectedAnalysisId: "" };
      }
      if (doc !== snapshot.doc || runningId !== snapshot.runningId) set({ doc, runningId });
    },

    /**
     * While held, edits are kept and not sent: Live runs replace results many
     * times a second during a drag, and the whole document need only go once
     * they rest. Released, a kept edit is sent as usual.
     */
    holdSends(on: boolean) {
      if (held === on) return;
      held = on;
      if (!held && sendPending) scheduleSend();
    },

    /** The whole document as text, remembered as sent (before Save, which sends it). */
    documentText: () => {
      sendPending = false;
      return sync.markSent(snapshot.doc);
    },

    currentKey(tfId: string): string {
      const tf = snapshot.doc.transferFunctions.find((t) => t.id === tfId);
      return tf ? analysisResultKey(deps.state(), tf) : "";
    },

    async analyze(tfId: string) {
      const tf = snapshot.doc.transferFunctions.find((t) => t.id === tfId);
      if (!tf || snapshot.runningId === tfId) return;
      const state = deps.state();
      const key = analysisResultKey(state, tf);
      const run = ++runCounter;
      set({
        runningId: tfId,
        doc: { ...snapshot.doc, selectedTargetId: tf.targetId, selectedTransferFunctionId: tfId, selectedAnalysisId: "" },
      });
      let data: AnalysisResult;
      try {
        const answer = await deps.invoke(
          "getAnalyzerData", tf.targetId, true, state.sampleRateHz, tf.excitation, tf.sweepStartHz, tf.sweepEndHz,
          tf.durationSeconds, tf.levelDb, tf.excitationInputIds, false, true,
        );
        data = parseResult(answer);
      } catch {
        data = { status: "error", message: "Analyzer could not complete this calculation." };
      }
      if (run !== runCounter) return;
      if (data.status === "cancelled") {
        set({ runningId: "" });
        return;
      }
      snapshot = { ...snapshot, runningId: "" };
      update((doc) => {
        const results = { ...doc.results, [tfId]: { key, data } };
        const analyses =
          data.status !== "ok"
            ? doc.analyses
            : doc.analyses.map((graph) => {
                if (graph.transferFunctionId !== tfId || graph.rangeCustomized) return graph;
                const layers = graphLayers(data, doc.traces, graph);
                return { ...graph, settings: fitAxesToData(layers, graph) };
              });
        return { ...doc, results, analyses };
      });
    },

    /**
     * Runs a transfer function again without selecting it or marking it running
     * (Live sums): its result is replaced when the answer comes, its axes stay.
     */
    async refresh(tfId: string) {
      const tf = snapshot.doc.transferFunctions.find((t) => t.id === tfId);
      if (!tf || snapshot.runningId === tfId) return;
      const state = deps.state();
      const key = analysisResultKey(state, tf);
      let data: AnalysisResult;
      try {
        data = parseResult(await deps.invoke(
          "getAnalyzerData", tf.targetId, true, state.sampleRateHz, tf.excitation, tf.sweepStartHz, tf.sweepEndHz,
          tf.durationSeconds, tf.levelDb, tf.excitationInputIds, false, true,
        ));
      } catch {
        data = { status: "error", message: "Analyzer could not complete this calculation." };
      }
      // A cancelled or failed run keeps the curves shown; the next edit tries again.
      if (data.status !== "ok" || !snapshot.doc.transferFunctions.some((t) => t.id === tfId)) return;
      update((doc) => ({ ...doc, results: { ...doc.results, [tfId]: { key, data } } }));
    },

    /** Takes ok results as current for the state now (their paths read as when they were made). */
    takeAsCurrent(tfIds: readonly string[]) {
      update((doc) => {
        let results = doc.results;
        for (const id of tfIds) {
          const entry = results[id];
          const key = this.currentKey(id);
          if (!entry || entry.data.status !== "ok" || !key || entry.key === key) continue;
          results = { ...results, [id]: { ...entry, key } };
        }
        return results === doc.results ? doc : { ...doc, results };
      });
    },

    /** Reads a measured driver for an Output through the native file dialog. */
    async setDriver(targetId: string): Promise<boolean> {
      try {
        const answer = await deps.invoke("importAnalyzerTrace");
        if (answer === false || answer === "" || answer == null) return false;
        const file = JSON.parse(String(answer)) as { fileName?: unknown; content?: unknown };
        const driver = driverFromFile(String(file.content ?? ""), String(file.fileName ?? ""), targetId);
        const next = setDriverResponse(snapshot.doc, driver);
        update(() => next);
        return true;
      } catch (error) {
        deps.reportError(error instanceof TraceFileError ? error.message : "The selected trace file could not be read.");
        return false;
      }
    },

    /** Drops any pending answer (a deletion or a newer run). */
    forgetRun() {
      runCounter++;
      if (snapshot.runningId) set({ runningId: "" });
    },

    copy(tfId: string, withResults: boolean) {
      const copied = copyTransferFunction(snapshot.doc, tfId, withResults);
      if (copied) set({ copied });
    },

    /** Appends the copied transfer function to an Output; its inputs are those on that Output's path. */
    paste(targetId: string, targetLabel: string, inputsOnPath: readonly string[]) {
      const copied = snapshot.copied;
      if (copied) update((doc) => pasteTransferFunction(doc, copied, targetId, targetLabel, inputsOnPath));
    },

    /**
     * Stores the graph's live curve as drawn (smoothed, or the group delay the
     * native side added to the result) as a snapshot trace.
     */
    storeCurrent(analysisId: string, drawn: readonly DrawableLayer[]) {
      const graph = snapshot.doc.analyses.find((a) => a.id === analysisId);
      if (!graph) return;
      const live = drawn.find((l) => l.id === 0 && l.live);
      if (!live || live.xValues.length < 2) return;
      const n = snapshot.doc.traces.filter((t) => t.analysisId === analysisId && t.source === "stored").length + 1;
      update((doc) => addTrace(doc, analysisId, `Snapshot ${n}`, "stored", live.xValues, live.yValues));
    },

    /**
     * Imports a measured trace through the native file dialog; returns the new trace id.
     * A graph whose axes the user left alone is refitted, so that a measured level far
     * from the computed one (an SPL curve around 85 dB) is seen at once.
     */
    async importTrace(
      analysisId: string,
      report = true,
      result: AnalysisResult | null = null,
      offerPhase?: (fileName: string) => Promise<boolean>,
    ): Promise<number | null> {
      const graph = snapshot.doc.analyses.find((a) => a.id === analysisId);
      if (!graph) return null;
      try {
        const answer = await deps.invoke("importAnalyzerTrace");
        if (answer === false || answer === "" || answer == null) return null;
        const file = JSON.parse(String(answer)) as { fileName?: unknown; content?: unknown };
        const fileName = String(file.fileName ?? "");
        const parsed = parseTraceFile(String(file.content ?? ""), fileName, graph.kind, deps.state().sampleRateHz);
        const live = graphLayers(parsed, [], graph).find((l) => l.id === 0);
        if (!live) throw new TraceFileError("The selected trace file could not be read.");
        // A magnitude file with a phase column may fill the Phase graph in the same step, in the same colour.
        const phaseGraph = snapshot.doc.analyses.find((a) => a.transferFunctionId === graph.transferFunctionId && a.kind === "phase");
        const content = String(file.content ?? "");
        const withPhase =
          graph.kind === "magnitude" && phaseGraph !== undefined && offerPhase !== undefined && traceFileHasPhase(content) &&
          (await offerPhase(fileName));
        const id = snapshot.doc.nextTraceId;
        const name = traceNameFromFile(fileName);
        const fitted = (doc: AnalyzerWorkspace, graphId: string, shown: AnalysisResult | null) => {
          const target = doc.analyses.find((a) => a.id === graphId);
          if (!target || target.rangeCustomized) return doc;
          const settings = fitAxesToData(graphLayers(shown, doc.traces, target), target);
          return { ...doc, analyses: doc.analyses.map((a) => (a === target ? { ...a, settings } : a)) };
        };
        update((doc) => {
          let next = fitted(addTrace(doc, analysisId, name, "imported", live.xValues, live.yValues), analysisId, result);
          if (withPhase && phaseGraph) {
            const phase = parseTraceFile(content, fileName, "phase", deps.state().sampleRateHz);
            const colour = next.traces[next.traces.length - 1].color;
            next = addTrace(next, phaseGraph.id, name, "imported", phase.frequenciesHz ?? [], phase.phaseDegrees ?? []);
            next = { ...next, traces: next.traces.map((t, i) => (i === next.traces.length - 1 ? { ...t, color: colour } : t)) };
            next = fitted(next, phaseGraph.id, result);
          }
          return next;
        });
        return id;
      } catch (error) {
        // Our own refusals say what is wrong; anything else (unreadable answer) gets the plain sentence.
        if (report) deps.reportError(error instanceof TraceFileError ? error.message : "The selected trace file could not be read.");
        return null;
      }
    },
  };
}

export type AnalyzerController = ReturnType<typeof createAnalyzerController>;
