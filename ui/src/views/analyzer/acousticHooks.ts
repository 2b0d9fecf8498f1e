import { useEffect, useMemo, useSyncExternalStore } from "react";
import { acousticRequest, normaliseSmoothing, readAcousticAnswer, readSmoothAnswer, type AcousticAnswer, type Smoothing } from "../../core/analyzer/acoustic";
import { transferFunctionCurves } from "../../core/analyzer/acousticLayers";
import { createAcousticStore, type AcousticStore } from "../../core/analyzer/acousticStore";
import { fitAxesToData } from "../../core/analyzer/axes";
import { graphLayers } from "../../core/analyzer/graphLayers";
import { createFingerprintWatch, createLiveRuns } from "../../core/analyzer/liveRuns";
import { pathSignature } from "../../core/analyzer/transferFunctions";
import type { Analysis, AnalysisResult, AnalyzerWorkspace, Trace } from "../../core/analyzer/types";
import type { ProjectSession } from "../../core/project/session";
import { useServices } from "../shell/services";
import { useAnalyzer, useAnalyzerController } from "./useAnalyzer";

const stores = new WeakMap<ProjectSession, AcousticStore>();

export function useAcousticStore(): AcousticStore {
  const { session, bridge } = useServices();
  let store = stores.get(session);
  if (!store) {
    store = createAcousticStore((name, text) => bridge.invokeNative(name as "analyzeAcoustic", text));
    stores.set(session, store);
  }
  useSyncExternalStore(store.subscribe, store.version);
  return store;
}

/** The smoothing of a transfer function's graphs: its Magnitude graph's choice. */
export function transferFunctionSmoothing(doc: AnalyzerWorkspace, tfId: string): Smoothing {
  return normaliseSmoothing(doc.analyses.find((a) => a.transferFunctionId === tfId && a.kind === "magnitude")?.smoothing);
}

/** Magnitude traces smoothed as their graph asks, each as soon as its answer is there. */
function useSmoothedTraces(store: AcousticStore, traces: readonly Trace[], graph: Analysis, smoothing: Smoothing): readonly Trace[] {
  const active = graph.kind === "magnitude" && smoothing !== "none";
  useEffect(() => {
    if (!active) return;
    for (const t of traces) {
      if (t.analysisId !== graph.id) continue;
      store.ensure(`trace:${t.id}`, {
        inputs: [t.xValues, t.yValues, smoothing],
        request: () => ({ kind: "smooth", smoothing, frequenciesHz: t.xValues, magnitudeDb: t.yValues }),
        read: (a) => ({ smoothing, values: readSmoothAnswer(a, t.yValues.length) }),
      });
    }
  });
  const version = store.version();
  return useMemo(() => {
    if (!active) return traces;
    return traces.map((t) => {
      const got = store.get<{ smoothing: Smoothing; values: number[] | null }>(`trace:${t.id}`);
      return got && got.smoothing === smoothing && got.values && got.values.length === t.xValues.length ? { ...t, yValues: got.values } : t;
    });
  }, [traces, active, smoothing, version]);
}

/**
 * The layers of a transfer function's graph: its result and traces as before,
 * smoothed as chosen, with the driver and acoustic curves; a graph whose axes
 * the user left alone is shown fitted to all of them.
 */
export function useTransferFunctionGraph(graph: Analysis, result: AnalysisResult | null, traces: readonly Trace[]) {
  const { doc } = useAnalyzer();
  const store = useAcousticStore();
  const tfId = graph.transferFunctionId;
  const driver = doc.driverResponses.find((d) => d.targetId === graph.targetId) ?? null;
  const smoothing = transferFunctionSmoothing(doc, tfId);
  const showAcoustic = !doc.hiddenAcousticIds.includes(tfId);
  const frequencyGraph = graph.kind === "magnitude" || graph.kind === "phase" || graph.kind === "groupDelay";
  useEffect(() => {
    if (!frequencyGraph || !result) return;
    store.ensure(`tf:${tfId}`, {
      inputs: [result, driver, smoothing],
      request: () =>
        acousticRequest([{ id: "electrical", result, driver: null }, ...(driver ? [{ id: "acoustic", result, driver }] : [])], smoothing, false),
      read: readAcousticAnswer,
    });
    if (driver && smoothing !== "none") {
      store.ensure(`driver:${driver.targetId}`, {
        inputs: [driver, smoothing],
        request: () => ({ kind: "smooth", smoothing, frequenciesHz: driver.frequenciesHz, magnitudeDb: driver.magnitudeDb }),
        read: (a) => readSmoothAnswer(a, driver.frequenciesHz.length),
      });
    }
  }, [store, frequencyGraph, tfId, result, driver, smoothing]);
  const version = store.version();
  const smoothedTraces = useSmoothedTraces(store, traces, graph, smoothing);
  const layers = useMemo(() => {
    const answer = store.get<AcousticAnswer>(`tf:${tfId}`);
    const driverMagnitude = driver && smoothing !== "none" ? (store.get<number[] | null>(`driver:${driver.targetId}`) ?? null) : null;
    const curves = transferFunctionCurves(graph.kind, result, answer, driver, driverMagnitude, showAcoustic, smoothing);
    return graphLayers(curves.result, smoothedTraces, graph, curves.derived);
  }, [graph, result, smoothedTraces, driver, smoothing, showAcoustic, version, tfId, store]);
  const shownGraph = useMemo(() => {
    if (graph.rangeCustomized || !layers.some((l) => !l.live && l.id < 0)) return graph;
    return { ...graph, settings: fitAxesToData(layers, graph) };
  }, [graph, layers]);
  return { layers, graph: shownGraph };
}

/** Runs the out-of-date members of Live sums after every edit; nothing visible. */
export function LiveSums() {
  const controller = useAnalyzerController();
  const { session } = useServices();
  useEffect(() => {
    // The document goes once the runs rest, not after every result of a drag,
    // and a moment later, so that the sum is computed and drawn first.
    let release: ReturnType<typeof setTimeout> | undefined;
    const runs = createLiveRuns(
      (id) => controller.refresh(id),
      (busy) => {
        clearTimeout(release);
        if (busy) controller.holdSends(true);
        else release = setTimeout(() => controller.holdSends(false), 250);
      },
    );
    const targetOf = (id: string) => controller.getSnapshot().doc.transferFunctions.find((t) => t.id === id)?.targetId ?? "";
    // One signature per path and state snapshot, however often the document changes meanwhile.
    const signatures = new WeakMap<object, Map<string, string>>();
    const signature = (id: string) => {
      const state = session.getSnapshot().state;
      let byTarget = signatures.get(state);
      if (!byTarget) signatures.set(state, (byTarget = new Map()));
      const target = targetOf(id);
      let text = byTarget.get(target);
      if (text === undefined) byTarget.set(target, (text = pathSignature(state, target)));
      return text;
    };
    const stale = createFingerprintWatch();
    const follow = () => {
      if (!controller.getSnapshot().doc.sums.some((s) => s.live)) return;
      if (stale(session.getSnapshot().state)) void session.refresh();
      runs.follow(controller.getSnapshot().doc, controller.currentKey, signature, (ids) => controller.takeAsCurrent(ids));
    };
    const stopController = controller.subscribe(follow);
    const stopSession = session.subscribe(follow);
    follow();
    return () => {
      stopController();
      stopSession();
      clearTimeout(release);
      controller.holdSends(false);
    };
  }, [controller, session]);
  return null;
}
