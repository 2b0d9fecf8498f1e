import { fitAxesToData } from "./axes";
import { graphLayers } from "./graphLayers";
import { parseTraceFile, TraceFileError, traceNameFromFile } from "./traceFile";
import { copyTransferFunction, pasteTransferFunction, type CopiedTransferFunction } from "./transferFunctions";
import type { AnalysisResult, AnalyzerWorkspace } from "./types";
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
  const send = () => {
    if (!sendPending) return;
    sendPending = false;
    const text = sync.markSent(snapshot.doc);
    deps.invoke("setAnalyzerWorkspace", text).catch(() => deps.reportError("The Analyzer settings could not be saved."));
  };

  function update(change: (doc: AnalyzerWorkspace) => AnalyzerWorkspace) {
    const previous = snapshot.doc;
    const doc = change(previous);
    if (doc === previous) return;
    set({ doc });
    if (!sync.changed(previous, doc) || sendPending) return;
    sendPending = true;
    if (deps.scheduleSend) deps.scheduleSend(send);
    else send();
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

    storeCurrent(analysisId: string, result: AnalysisResult | null | undefined) {
      const graph = snapshot.doc.analyses.find((a) => a.id === analysisId);
      if (!graph) return;
      const live = graphLayers(result, [], graph).find((l) => l.id === 0);
      if (!live) return;
      const n = snapshot.doc.traces.filter((t) => t.analysisId === analysisId && t.source === "stored").length + 1;
      update((doc) => addTrace(doc, analysisId, `Snapshot ${n}`, "stored", live.xValues, live.yValues));
    },

    /**
     * Imports a measured trace through the native file dialog; returns the new trace id.
     * A graph whose axes the user left alone is refitted, so that a measured level far
     * from the computed one (an SPL curve around 85 dB) is seen at once.
     */
    async importTrace(analysisId: string, report = true, result: AnalysisResult | null = null): Promise<number | null> {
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
        const id = snapshot.doc.nextTraceId;
        update((doc) => {
          const next = addTrace(doc, analysisId, traceNameFromFile(fileName), "imported", live.xValues, live.yValues);
          const target = next.analyses.find((a) => a.id === analysisId);
          if (!target || target.rangeCustomized) return next;
          const settings = fitAxesToData(graphLayers(result, next.traces, target), target);
          return { ...next, analyses: next.analyses.map((a) => (a === target ? { ...a, settings } : a)) };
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
