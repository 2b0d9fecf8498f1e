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
import type { Analysis, AnalyzerWorkspace, GraphKind } from "../../core/analyzer/types";
import { defaultAnalysis, defaultTransferFunction } from "../../core/analyzer/workspaceDocument";
import { FieldList, SelectField, Toggle } from "../controls";
import { useServices, useSession } from "../shell/services";
import { AnalyzerPlot } from "./AnalyzerPlot";
import { useAcousticStore } from "./acousticHooks";
import { PanelHeader, Section } from "./AnalyzerView";
import { outputLabel, useAnalyzer } from "./useAnalyzer";

const SUM_KINDS: readonly GraphKind[] = ["magnitude", "phase", "groupDelay"];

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

function sumGraph(sum: AcousticSum, kind: GraphKind): Analysis {
  const graph = defaultAnalysis(defaultTransferFunction("", sum.id), kind, `${sum.id}:${kind}`);
  return { ...graph, liveLayer: { ...graph.liveLayer, name: "Sum" } };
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
  const [selected, setSelected] = useState<GraphKind | null>(null);
  const graphs = useMemo(
    () =>
      SUM_KINDS.map((kind) => {
        const base = sumGraph(sum, kind);
        const layers = sumLayers(kind, answer, members);
        return { graph: { ...base, settings: fitAxesToData(layers, base) }, layers };
      }),
    [sum, answer, members],
  );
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
        <Toggle label="Live" pressed={sum.live} title="Analyze the members again after every edit" onChange={(live) => controller.update((d) => updateSum(d, sum.id, { live }))} />
      </header>
      <div className="analyzer-graphs sum-graphs" aria-busy={busy}>
        {graphs.map(({ graph, layers }) => (
          <AnalyzerPlot
            key={graph.id}
            graph={graph}
            layers={layers}
            selected={selected === graph.kind}
            onSelect={() => {
              session.updateWorkspace("inspectorVisible", true);
              setSelected(graph.kind);
            }}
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
