import { useEffect, useMemo, useState } from "react";
import {
  acousticCurveText,
  acousticRequest,
  chooseMember,
  readAcousticAnswer,
  removeSum,
  SMOOTHING_CHOICES,
  SMOOTHING_LABELS,
  updateSum,
  type AcousticAnswer,
  type AcousticSum,
  type Smoothing,
} from "../../core/analyzer/acoustic";
import { sumLayers } from "../../core/analyzer/acousticLayers";
import { fitAxesToData } from "../../core/analyzer/axes";
import { exportFileBase } from "../../core/analyzer/exportText";
import { axisLimits, axisStep } from "../../core/analyzer/axisEditor";
import { exportFormats, type ExportFormat } from "../../core/analyzer/exportText";
import type { Analysis, AnalyzerWorkspace, Axis, GraphKind } from "../../core/analyzer/types";
import { SUM_GRAPH_KINDS, sumGraph, updateSumGraph } from "../../core/analyzer/workspaceDocument";
import { FieldList, SelectField, Toggle } from "../controls";
import { useFocusMode } from "./useFocusMode";
import { useServices, useSession } from "../shell/services";
import { AnalyzerPlot } from "./AnalyzerPlot";
import { useAcousticStore } from "./acousticHooks";
import { AppearanceFields, PanelHeader, Section } from "./AnalyzerView";
import { AxisEditor } from "./AxisEditor";
import { exportGraph } from "./exportGraph";
import { outputLabel, useAnalyzer } from "./useAnalyzer";


interface SumMember {
  id: string;
  label: string;
}

function sumMembers(doc: AnalyzerWorkspace, sum: AcousticSum, label: (targetId: string) => string): SumMember[] {
  return sum.memberIds.flatMap((id) => {
    const tf = doc.transferFunctions.find((t) => t.id === id);
    return tf ? [{ id, label: `${label(tf.targetId)} / ${tf.name}` }] : [];
  });
}

/** The sum's answer, asked again whenever a member's result or driver or the smoothing changes. */
function useSumAnswer(doc: AnalyzerWorkspace, sum: AcousticSum) {
  const store = useAcousticStore();
  const results = sum.memberIds.map((id) => doc.results[id]?.data);
  const drivers = sum.memberIds.map((id) => {
    const tf = doc.transferFunctions.find((t) => t.id === id);
    return doc.driverResponses.find((d) => d.targetId === tf?.targetId) ?? null;
  });
  const ready = sum.memberIds.length > 0 && results.every((r) => r?.status === "ok");
  const inputs = [sum.smoothing, ...results, ...drivers];
  useEffect(() => {
    if (!ready) return;
    store.ensure(`sum:${sum.id}`, {
      inputs,
      request: () => acousticRequest(sum.memberIds.map((id, i) => ({ id, result: results[i]!, driver: drivers[i] })), sum.smoothing, true),
      read: readAcousticAnswer,
    });
  });
  return { answer: ready ? store.get<AcousticAnswer>(`sum:${sum.id}`) : undefined, ready, settled: ready && store.settled(`sum:${sum.id}`, inputs) };
}

/** A sum's graphs as drawn: each fitted to its curves until the user sets its axes. */
function useSumGraphs(sum: AcousticSum, answer: AcousticAnswer | undefined, members: readonly SumMember[]) {
  return useMemo(
    () =>
      SUM_GRAPH_KINDS.map((kind) => {
        const stored = sumGraph(sum, kind);
        const layers = sumLayers(kind, answer, members);
        return { graph: stored.rangeCustomized ? stored : { ...stored, settings: fitAxesToData(layers, stored) }, layers };
      }),
    [sum, answer, members],
  );
}

/** Main area: the Magnitude, Phase and Group Delay graphs of the selected sum. */
export function SumDashboard({ sum }: { sum: AcousticSum }) {
  const { state } = useSession();
  const { session } = useServices();
  const { controller, doc } = useAnalyzer();
  const members = useMemo(() => sumMembers(doc, sum, (id) => outputLabel(state, id)), [doc, sum, state]);
  const { answer, ready, settled } = useSumAnswer(doc, sum);
  const { runningId } = useAnalyzer();
  // Busy while a member is out of date or running, or the sum of the newest results is still being computed.
  const busy = ready && (!settled || runningId !== "" || sum.memberIds.some((id) => controller.currentKey(id) !== doc.results[id]?.key));
  const graphs = useSumGraphs(sum, answer, members);
  // Focus mode as on a transfer function's graphs: a double click shows one graph alone, Escape or ← leaves.
  const [focus, setFocus] = useFocusMode<GraphKind>();
  const shown = focus ? graphs.filter((g) => g.graph.kind === focus) : graphs;
  const message =
    members.length === 0
      ? "Choose the transfer functions of this sum in the Inspector."
      : !ready
        ? "Analyze every transfer function of this sum to see it."
        : answer?.error || answer?.sumMessage || "";
  return (
    <div className="analyzer-dashboard">
      <header className="analyzer-dashboard-header">
        <div>
          <div className="caption">ACOUSTIC SUM</div>
          <h2>{sum.name}</h2>
        </div>
        <div className="spacer" />
        {focus && <button className="button quiet" title="Back to All Graphs" onClick={() => setFocus(null)}>←</button>}
        <Toggle label="Live" pressed={sum.live} title="Analyze the members again after every edit" onChange={(live) => controller.update((d) => updateSum(d, sum.id, { live }))} />
      </header>
      <div role="region" aria-label="Graphs" tabIndex={0} className={`analyzer-graphs sum-graphs ${focus ? "focused" : ""}`} aria-busy={busy}>
        {shown.map(({ graph, layers }) => (
          <AnalyzerPlot
            key={graph.id}
            graph={graph}
            layers={layers}
            selected={doc.selectedSumGraphId === graph.id}
            onSelect={() => {
              session.updateWorkspace("inspectorVisible", true);
              controller.update((d) => ({ ...d, selectedSumGraphId: graph.id }));
            }}
            onActivate={() => {
              controller.update((d) => ({ ...d, selectedSumGraphId: graph.id }));
              setFocus((f) => (f === graph.kind ? null : graph.kind));
            }}
            onFit={(settings) => controller.update((d) => updateSumGraph(d, sum.id, graph.kind, { settings, rangeCustomized: true }))}
          />
        ))}
      </div>
      <p className="analyzer-message" role="status">{message}</p>
    </div>
  );
}

/** Inspector column for a sum: members, Live, smoothing and export. */
export function SumInspector({ sum, onHide }: { sum: AcousticSum; onHide(): void }) {
  const { state } = useSession();
  const { bridge } = useServices();
  const { controller, doc } = useAnalyzer();
  const { answer } = useSumAnswer(doc, sum);
  const [format, setFormat] = useState<"csv" | "txt" | "frd">("csv");
  const [analyzing, setAnalyzing] = useState(false);
  const targetOf = (id: string) => doc.transferFunctions.find((t) => t.id === id)?.targetId;
  const set = (change: Partial<AcousticSum>) => controller.update((d) => updateSum(d, sum.id, change));
  const analyzeMembers = async () => {
    setAnalyzing(true);
    // One after another: the native side runs one analysis per window and cancels older requests.
    for (const id of sum.memberIds) await controller.refresh(id);
    setAnalyzing(false);
  };
  return (
    <>
      <PanelHeader title={sum.name} onHide={onHide} />
      <div className="panel-body">
        <Section title="SUM">
          <div className="sum-members" role="group" aria-label="Members">
            {doc.transferFunctions.map((tf) => (
              <label key={tf.id} className="checkbox-label">
                <input type="checkbox" checked={sum.memberIds.includes(tf.id)}
                  onChange={() => set({ memberIds: chooseMember(sum.memberIds, tf.id, targetOf) })} />
                {outputLabel(state, tf.targetId)} / {tf.name}
              </label>
            ))}
          </div>
          <FieldList>
            <SelectField label="Smoothing" value={sum.smoothing} options={SMOOTHING_CHOICES.map((s) => ({ value: s, label: SMOOTHING_LABELS[s] }))}
              onChange={(v) => set({ smoothing: v as Smoothing })} />
          </FieldList>
          <div className="button-row">
            <Toggle label="Live" pressed={sum.live} onChange={(live) => set({ live })} />
            <button className="button" disabled={analyzing || sum.memberIds.length === 0} onClick={() => void analyzeMembers()}>
              {analyzing ? "Analyzing…" : "Analyze Members"}
            </button>
          </div>
        </Section>
        <Section title="EXPORT">
          <FieldList>
            <SelectField label="Format" value={format} options={[{ value: "csv", label: "CSV Data" }, { value: "txt", label: "TXT Data" }, { value: "frd", label: "FRD Data" }]}
              onChange={(v) => setFormat(v as "csv" | "txt" | "frd")} />
          </FieldList>
          <button className="button" disabled={!answer?.sum}
            onClick={() => answer?.sum && void bridge.invokeNative("exportAnalyzerData", `${exportFileBase([sum.name])}.${format}`, acousticCurveText(answer.sum, format))}>
            Export…
          </button>
        </Section>
        <div className="sum-actions">
          <button className="button" onClick={() => controller.update((d) => removeSum(d, sum.id))}>Delete Sum</button>
        </div>
      </div>
    </>
  );
}

/** Inspector column for one of a sum's graphs: its axes, smoothing, appearance and export, as for any graph. */
export function SumGraphInspector({ sum, kind, onHide }: { sum: AcousticSum; kind: GraphKind; onHide(): void }) {
  const { state } = useSession();
  const { bridge, reportError } = useServices();
  const { controller, doc } = useAnalyzer();
  const members = useMemo(() => sumMembers(doc, sum, (id) => outputLabel(state, id)), [doc, sum, state]);
  const { answer } = useSumAnswer(doc, sum);
  const { graph, layers } = useSumGraphs(sum, answer, members).find((g) => g.graph.kind === kind)!;
  const [format, setFormat] = useState<ExportFormat>("png");
  const setGraph = (change: Partial<Analysis>) => controller.update((d) => updateSumGraph(d, sum.id, kind, change));
  const setAxis = (which: "xAxis" | "yAxis", axis: Axis) => setGraph({ settings: { ...graph.settings, [which]: axis }, rangeCustomized: true });
  const formats = exportFormats(kind);
  const textFormat = format === "csv" || format === "txt" || format === "frd";
  return (
    <>
      <PanelHeader title={`${sum.name} ${graph.name}`} onHide={onHide} />
      <div className="panel-body analysis-inspector">
        <Section title="GRAPH">
          <AxisEditor caption="X AXIS" axis={graph.settings.xAxis} step={axisStep(kind, "xAxis")} limits={axisLimits(kind, "xAxis")} onChange={(a) => setAxis("xAxis", a)} />
          <AxisEditor caption="Y AXIS" axis={graph.settings.yAxis} step={axisStep(kind, "yAxis")} limits={axisLimits(kind, "yAxis")} onChange={(a) => setAxis("yAxis", a)} />
          {kind === "magnitude" && (
            <FieldList>
              <SelectField label="Smoothing" value={sum.smoothing} options={SMOOTHING_CHOICES.map((c) => ({ value: c, label: SMOOTHING_LABELS[c] }))}
                onChange={(v) => controller.update((d) => updateSum(d, sum.id, { smoothing: v as Smoothing }))} />
            </FieldList>
          )}
          <button className="button" disabled={!layers.some((l) => l.visible && l.xValues.length > 1)}
            onClick={() => setGraph({ settings: fitAxesToData(layers, graph), rangeCustomized: true })}>Fit to Data</button>
        </Section>
        <Section title="APPEARANCE" open={false}>
          <AppearanceFields graph={graph} onChange={(appearance) => setGraph({ appearance })} />
        </Section>
        <Section title="EXPORT" open={false}>
          <FieldList>
            <SelectField label="Format" value={format} options={formats.map((f) => ({ value: f.id, label: f.label }))} onChange={(v) => setFormat(v as ExportFormat)} />
          </FieldList>
          <button className="button" disabled={textFormat && layers.length === 0}
            onClick={() => void exportGraph(bridge.invokeNative, reportError, graph, layers, null, format, [sum.name, graph.name], true)}>
            Export…
          </button>
        </Section>
      </div>
    </>
  );
}
