import { useEffect, useState } from "react";
import { EVENTS } from "../../core/bridge/events";
import type { Analysis, AnalysisResult, GraphSettings, Trace } from "../../core/analyzer/types";
import { analysisResultKey } from "../../core/analyzer/workspaceDocument";
import { useServices, useSession } from "../shell/services";
import { AnalyzerPlot } from "./AnalyzerPlot";
import { AnalysisInspector } from "./AnalyzerView";
import { useAnalyzer } from "./useAnalyzer";
import { useTransferFunctionGraph } from "./acousticHooks";
import "../../styles/analyzer.css";

/**
 * A separate window showing one graph. It follows the shared result cache
 * (cache-only requests) and never starts a computation itself.
 */
export function DetachedAnalyzerGraph({ analysisId }: { analysisId: string }) {
  const { state } = useSession();
  const { bridge } = useServices();
  const { controller, doc } = useAnalyzer();
  const graph = doc.analyses.find((a) => a.id === analysisId);
  const tf = graph && doc.transferFunctions.find((t) => t.id === graph.transferFunctionId);
  const stored = tf ? doc.results[tf.id] : undefined;
  const key = tf ? analysisResultKey(state, tf) : "";
  const [shown, setShown] = useState<{ data: AnalysisResult | null; checking: boolean }>({ data: null, checking: false });
  const [bump, setBump] = useState(0);
  const [inspector, setInspector] = useState(true);

  useEffect(() => bridge.subscribe(EVENTS.analyzerResult, () => setBump((n) => n + 1)), [bridge]);

  useEffect(() => {
    if (!tf) return;
    let current = true;
    const storedData = stored?.data ?? null;
    setShown({ data: storedData, checking: true });
    bridge
      .invokeNative("getAnalyzerData", tf.targetId, true, state.sampleRateHz, tf.excitation, tf.sweepStartHz, tf.sweepEndHz, tf.durationSeconds, tf.levelDb, tf.excitationInputIds, true)
      .then(
        (answer) => {
          if (!current) return;
          let data: AnalysisResult;
          try {
            data = typeof answer === "string" ? JSON.parse(answer) : (answer as AnalysisResult);
            if (!data || typeof data.status !== "string") throw new Error();
          } catch {
            data = { status: "error", message: "Analyzer returned an invalid result." };
          }
          setShown({ data: data.status === "ok" || !storedData ? data : storedData, checking: false });
        },
        () => current && setShown({ data: { status: "error", message: "Analyzer result is unavailable." }, checking: false }),
      );
    return () => {
      current = false;
    };
    // Asked again when the graph, the key now or the stored result's key change, and on every result event.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [analysisId, key, stored?.key, bump, tf?.id]);

  const result = shown.data?.status === "ok" ? shown.data : null;

  if (!graph) {
    return (
      <main className="analyzer-placeholder">
        <h1>Graph unavailable</h1>
        <p>The graph may have been removed from this project.</p>
      </main>
    );
  }
  if (!result) {
    return (
      <main className="analyzer-placeholder">
        <h1>{graph.name}</h1>
        <p>{shown.checking ? "Checking the latest result…" : shown.data?.message || "Analyze in the main Analyzer."}</p>
      </main>
    );
  }
  return (
    <div className="analyzer-detached">
      <main className="analyzer-detached-graph">
        <DetachedPlot
          graph={graph}
          result={result}
          traces={doc.traces}
          onFit={(settings) => controller.update((d) => ({ ...d, analyses: d.analyses.map((a) => (a.id === graph.id ? { ...a, settings, rangeCustomized: true } : a)) }))}
        />
        {!inspector && <button className="button small show-inspector" onClick={() => setInspector(true)}>Show Inspector</button>}
      </main>
      {inspector && (
        <aside className="inspector" aria-label="Graph Settings">
          <AnalysisInspector graph={graph} result={result} mainWindow={false} onHide={() => setInspector(false)} />
        </aside>
      )}
    </div>
  );
}

/** The graph with the same curves as in the main window (smoothing, driver, acoustic, group delay). */
function DetachedPlot({ graph, result, traces, onFit }: { graph: Analysis; result: AnalysisResult; traces: readonly Trace[]; onFit(settings: GraphSettings): void }) {
  const { layers, graph: shown } = useTransferFunctionGraph(graph, result, traces);
  return <AnalyzerPlot graph={shown} layers={layers} detached emptyMessage={graph.kind === "distortion" ? "Analyze" : undefined} onFit={onFit} />;
}
