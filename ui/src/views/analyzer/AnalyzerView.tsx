import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useFocusMode } from "./useFocusMode";
import { fitAxesToData } from "../../core/analyzer/axes";
import { exportFileBase, exportFormats, exportNameParts, type ExportFormat } from "../../core/analyzer/exportText";
import { axisLimits, axisStep } from "../../core/analyzer/axisEditor";
import { acousticCurveText, addSum, clearDriverResponse, removeSum, type AcousticAnswer, renameSum, setAcousticHidden, SMOOTHING_CHOICES, SMOOTHING_LABELS, updateDriverResponse, type Smoothing } from "../../core/analyzer/acoustic";
import { moveInCompletedLayerOrder, moveInLayerOrder, orderedLayerRecords, pathInputs } from "../../core/analyzer/transferFunctions";
import { GRAPH_KINDS, type Analysis, type AnalysisResult, type AnalyzerWorkspace, type Axis, type LineStyle, type Trace } from "../../core/analyzer/types";
import {
  addTransferFunction,
  analysisResultKey,
  analysisStatus,
  removeTrace,
  removeTransferFunction,
  resultIsCurrent,
  STATUS_WORDS,
  SUM_GRAPH_KINDS,
  sumGraph,
} from "../../core/analyzer/workspaceDocument";
import { ConfirmDialog, Dialog, FieldList, FieldRow, NumberField, SelectField } from "../controls";
import { useServices, useSession } from "../shell/services";
import { Close } from "../shell/icons";
import { useMenuKeys } from "../controls/useMenuKeys";
import { AnalyzerPlot } from "./AnalyzerPlot";
import { AxisEditor } from "./AxisEditor";
import { TraceStyleControl, type TraceStyleChange } from "./TraceStyleControl";
import { exportGraph } from "./exportGraph";
import { outputLabel, outputNodes, useAnalyzer } from "./useAnalyzer";
import { transferFunctionSmoothing, useAcousticStore, useTransferFunctionGraph } from "./acousticHooks";
import { SumDashboard, SumGraphInspector, SumInspector } from "./SumView";
import { makeId } from "../../core/analyzer/workspaceDocument";
import "../../styles/analyzer.css";

type Controller = ReturnType<typeof useAnalyzer>["controller"];

/** The result a graph of this transfer function shows: only an ok result for its own target. */
export function shownResult(doc: AnalyzerWorkspace, tfId: string): AnalysisResult | null {
  const tf = doc.transferFunctions.find((t) => t.id === tfId);
  const data = doc.results[tfId]?.data;
  if (!tf || !data || data.status !== "ok") return null;
  if (typeof data.targetId === "string" && data.targetId !== tf.targetId) return null;
  return data;
}

/** Sidebar: the Outputs of the Canvas with their transfer functions. */
export function AnalyzerOutputTree() {
  const { state } = useSession();
  const { session } = useServices();
  const { controller, doc, runningId, copied } = useAnalyzer();
  const outputs = outputNodes(state);
  // Only the selected target's branch starts open.
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set([doc.selectedTargetId]));
  const [menu, setMenu] = useState<{ kind: "output" | "transferFunction" | "sum"; id: string; x: number; y: number } | null>(null);
  // Selecting a target, here or from the Canvas, opens its branch.
  useEffect(() => {
    const target = doc.selectedTargetId;
    setExpanded((s) => (s.has(target) ? s : new Set(s).add(target)));
  }, [doc.selectedTargetId]);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renamingSum, setRenamingSum] = useState<string | null>(null);
  const [analyzeDialog, analyze] = useAnalyzeAction(controller, doc);
  const [deleteDialog, remove] = useDeleteTransferFunction();
  useEffect(() => {
    if (!menu) return;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Escape") return;
      if (e.target instanceof Element && e.target.closest(".analyzer-menu")) return;
      setMenu(null);
    };
    window.addEventListener("pointerdown", close);
    window.addEventListener("keydown", close);
    return () => {
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", close);
    };
  }, [menu]);
  if (outputs.length === 0) return <p className="analyzer-hint">Add an Output to analyze its signal path.</p>;
  const select = (next: Partial<AnalyzerWorkspace>) => {
    session.updateWorkspace("inspectorVisible", true);
    controller.update((d) => ({ ...d, selectedSumId: "", selectedSumGraphId: "", ...next }));
  };
  // A new sum takes one transfer function of every Output: the selected one, else the first analysed, else the first.
  const newSum = () => {
    session.updateWorkspace("inspectorVisible", true);
    controller.update((d) => {
      const members = outputs.flatMap((node) => {
        const tfs = d.transferFunctions.filter((t) => t.targetId === node.id);
        const pick = tfs.find((t) => t.id === d.selectedTransferFunctionId) ?? tfs.find((t) => d.results[t.id]?.data.status === "ok") ?? tfs[0];
        return pick ? [pick.id] : [];
      });
      return addSum(d, makeId("sum"), members);
    });
  };
  const selectOutput = (id: string) => {
    session.updateWorkspace("selectedNodeId", id);
    select({ selectedTargetId: id, selectedTransferFunctionId: "", selectedAnalysisId: "" });
  };
  const paste = (targetId: string) =>
    controller.paste(targetId, outputLabel(state, targetId), pathInputs(state, targetId).map((i) => i.id));
  const menuTf = menu?.kind === "transferFunction" ? doc.transferFunctions.find((t) => t.id === menu.id) : undefined;
  const menuSum = menu?.kind === "sum" ? doc.sums.find((x) => x.id === menu.id) : undefined;
  return (
    <div className="analyzer-tree">
      <div className="analyzer-tree-label">OUTPUTS</div>
      <ul>
        {outputs.map((node) => {
          const label = `Output ${node.channelIndex + 1}`;
          const open = expanded.has(node.id);
          const tfs = doc.transferFunctions.filter((tf) => tf.targetId === node.id);
          const outputSelected = doc.selectedTargetId === node.id && !tfs.some((t) => t.id === doc.selectedTransferFunctionId) && !doc.sums.some((x) => x.id === doc.selectedSumId);
          const toggle = () => setExpanded((s) => { const n = new Set(s); if (n.has(node.id)) n.delete(node.id); else n.add(node.id); return n; });
          return (
            <li key={node.id}>
              <div
                className={`analyzer-tree-row ${outputSelected ? "is-selected" : ""}`}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ kind: "output", id: node.id, x: Math.min(e.clientX, window.innerWidth - 240), y: Math.min(e.clientY, window.innerHeight - 150) });
                }}
              >
                <button className="disclosure" aria-label={`${open ? "Collapse" : "Expand"} ${label}`} onClick={toggle}>{open ? "▾" : "▸"}</button>
                <button className="tree-label" aria-current={outputSelected ? "true" : undefined} onClick={() => { setExpanded((s) => new Set(s).add(node.id)); selectOutput(node.id); }}>{label}</button>
              </div>
              {open && (
                <ul>
                  {tfs.map((tf) => {
                    const status = analysisStatus(tf, doc.results[tf.id], analysisResultKey(state, tf), runningId);
                    return (
                      <li key={tf.id}>
                        <button
                          className={`analyzer-tree-row tf-row ${doc.selectedTransferFunctionId === tf.id ? "is-selected" : ""}`}
                          aria-current={doc.selectedTransferFunctionId === tf.id ? "true" : undefined}
                          onClick={() => select({ selectedTargetId: tf.targetId, selectedTransferFunctionId: tf.id, selectedAnalysisId: "" })}
                          onContextMenu={(e) => {
                            e.preventDefault();
                            setMenu({ kind: "transferFunction", id: tf.id, x: Math.min(e.clientX, window.innerWidth - 240), y: Math.min(e.clientY, window.innerHeight - 330) });
                          }}
                        >
                          <span className={`status-dot status-${status}`} title={STATUS_WORDS[status]} aria-hidden="true" />
                          {tf.name}
                        </button>
                      </li>
                    );
                  })}
                  <li><NewAnalysisChooser onCreate={() => controller.update((d) => addTransferFunction(d, node.id))} onNewSum={newSum} /></li>
                </ul>
              )}
            </li>
          );
        })}
      </ul>
      {doc.sums.length > 0 && (
        <>
          <div className="analyzer-tree-label">SUMS</div>
          <ul>
            {doc.sums.map((sum) => (
              <li key={sum.id}>
                <button
                  className={`analyzer-tree-row tf-row ${doc.selectedSumId === sum.id && !doc.selectedTransferFunctionId ? "is-selected" : ""}`}
                  aria-current={doc.selectedSumId === sum.id && !doc.selectedTransferFunctionId ? "true" : undefined}
                  onClick={() => select({ selectedSumId: sum.id, selectedTransferFunctionId: "", selectedAnalysisId: "" })}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setMenu({ kind: "sum", id: sum.id, x: Math.min(e.clientX, window.innerWidth - 240), y: Math.min(e.clientY, window.innerHeight - 150) });
                  }}
                >
                  <span className={`status-dot ${sum.live ? "status-ready" : "status-empty"}`} title={sum.live ? "Live" : "Not live"} aria-hidden="true" />
                  {sum.name}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      {menu?.kind === "output" && (
        <AnalyzerMenu heading="NEW ANALYSIS" x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuEntry label="Transfer Function" detail="Create empty" onClick={() => { setMenu(null); controller.update((d) => addTransferFunction(d, menu.id)); }} />
          <hr />
          <MenuEntry label="Paste" detail={copied ? "Append to this Output" : "Nothing copied"} disabled={!copied} onClick={() => { setMenu(null); paste(menu.id); }} />
          <hr />
          <MenuEntry label="Set Driver Response…" detail={doc.driverResponses.find((d) => d.targetId === menu.id)?.name ?? "Measured frequency response"} onClick={() => { setMenu(null); void controller.setDriver(menu.id); }} />
          <MenuEntry label="Clear Driver Response" disabled={!doc.driverResponses.some((d) => d.targetId === menu.id)} onClick={() => { setMenu(null); controller.update((d) => clearDriverResponse(d, menu.id)); }} />
        </AnalyzerMenu>
      )}
      {menuTf && menu && (
        <AnalyzerMenu heading="TRANSFER FUNCTION" x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuEntry label={runningId === menuTf.id ? "Analyzing…" : "Analyze"} disabled={runningId === menuTf.id} onClick={() => { setMenu(null); analyze(menuTf.id); }} />
          <hr />
          <MenuEntry label="Copy" detail="Include results and traces" onClick={() => { setMenu(null); controller.copy(menuTf.id, true); }} />
          <MenuEntry label="Copy Settings Only" detail="Leave results empty" onClick={() => { setMenu(null); controller.copy(menuTf.id, false); }} />
          <MenuEntry label="Paste" detail="Append below" disabled={!copied} onClick={() => { setMenu(null); paste(menuTf.targetId); }} />
          <hr />
          <MenuEntry label="Rename…" onClick={() => { setMenu(null); setRenaming(menuTf.id); }} />
          <MenuEntry label="Delete" danger onClick={() => { setMenu(null); remove(menuTf.id); }} />
        </AnalyzerMenu>
      )}
      {menuSum && menu && (
        <AnalyzerMenu heading="SUM" x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuEntry label="Rename…" onClick={() => { setMenu(null); setRenamingSum(menuSum.id); }} />
          <MenuEntry label="Delete" danger onClick={() => { setMenu(null); controller.update((d) => removeSum(d, menuSum.id)); }} />
        </AnalyzerMenu>
      )}
      {renamingSum && (
        <RenameDialog
          title="Rename Sum"
          text="Choose a name that identifies this Sum."
          initial={doc.sums.find((x) => x.id === renamingSum)?.name ?? ""}
          onCancel={() => setRenamingSum(null)}
          onRename={(name) => {
            const id = renamingSum;
            setRenamingSum(null);
            controller.update((d) => renameSum(d, id, name));
          }}
        />
      )}
      {renaming && (
        <RenameDialog
          title="Rename Analysis"
          text="Choose a name that identifies this Transfer Function."
          initial={doc.transferFunctions.find((t) => t.id === renaming)?.name ?? ""}
          onCancel={() => setRenaming(null)}
          onRename={(name) => {
            const id = renaming;
            setRenaming(null);
            controller.update((d) => ({ ...d, transferFunctions: d.transferFunctions.map((t) => (t.id === id ? { ...t, name } : t)) }));
          }}
        />
      )}
      {analyzeDialog}
      {deleteDialog}
    </div>
  );
}

/** A context menu of the output tree: the first entry takes the focus, the keys move through it as in the other menus. */
function AnalyzerMenu({ heading, x, y, onClose, children }: { heading: string; x: number; y: number; onClose(): void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useMenuKeys(ref, { onClose, autoFocus: true });
  return (
    <div ref={ref} className="analyzer-menu" role="menu" aria-label={heading} style={{ left: x, top: y }}>
      <div className="analyzer-menu-heading" aria-hidden="true">{heading}</div>
      {children}
    </div>
  );
}

function MenuEntry({ label, detail, disabled, danger, onClick }: { label: string; detail?: string; disabled?: boolean; danger?: boolean; onClick(): void }) {
  return (
    <button role="menuitem" className={danger ? "danger" : undefined} disabled={disabled} onClick={onClick} aria-label={label}>
      <span>{label}</span>
      {detail && <span className="menu-detail">{detail}</span>}
    </button>
  );
}

function RenameDialog({ title, text, initial, onCancel, onRename }: { title: string; text: string; initial: string; onCancel(): void; onRename(name: string): void }) {
  const [name, setName] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  const trimmed = name.trim();
  return (
    <Dialog
      title={title}
      onCancel={onCancel}
      initialFocusRef={input}
      actions={
        <>
          <button type="button" className="button" onClick={onCancel}>Cancel</button>
          <button type="button" className="button primary" disabled={!trimmed} onClick={() => onRename(trimmed)}>Rename</button>
        </>
      }
    >
      <p>{text}</p>
      <label className="rename-field">
        Name
        <input ref={input} className="text-input" value={name} maxLength={64} onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => { if (e.key === "Enter" && trimmed) onRename(trimmed); }} />
      </label>
    </Dialog>
  );
}

function NewAnalysisChooser({ onCreate, onNewSum }: { onCreate(): void; onNewSum(): void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <div className="new-analysis-row">
        <button className="button quiet small new-analysis" aria-expanded={open} onClick={() => setOpen(!open)}>+ New Analysis</button>
        <button className="button quiet small new-analysis" onClick={onNewSum} title="Predicted sum of transfer functions, one per Output">New Sum</button>
      </div>
      {open && (
        <button className="analysis-choice" onClick={() => { setOpen(false); onCreate(); }}>
          <strong>Transfer Function</strong>
          <span>Magnitude, Phase, Impulse, Distortion</span>
        </button>
      )}
    </>
  );
}

function useConfirm() {
  const [ask, setAsk] = useState<{ title: string; message: string; label: string; cancelLabel?: string; danger?: boolean; run(): void; cancel?(): void } | null>(null);
  const dialog = ask && (
    <ConfirmDialog
      title={ask.title}
      message={ask.message}
      confirmLabel={ask.label}
      cancelLabel={ask.cancelLabel}
      danger={ask.danger}
      onCancel={() => { setAsk(null); ask.cancel?.(); }}
      onConfirm={() => { setAsk(null); ask.run(); }}
    />
  );
  return [dialog, setAsk] as const;
}

/** Starts a run, asking first when results would be replaced. */
function useAnalyzeAction(controller: Controller, doc: AnalyzerWorkspace) {
  const [dialog, setAsk] = useConfirm();
  const { session } = useServices();
  const analyze = (tfId: string) => {
    const tf = doc.transferFunctions.find((t) => t.id === tfId);
    if (!tf) return;
    const run = () => {
      session.updateWorkspace("inspectorVisible", true);
      void controller.analyze(tfId);
    };
    if (doc.results[tfId]?.data.status === "ok") {
      setAsk({ title: "Replace Analysis Results?", message: `${tf.name} already contains results. Replace them with a new analysis?`, label: "Replace", run });
    } else run();
  };
  return [dialog, analyze] as const;
}

/** Main area: the four graphs of the selected transfer function. */
export function AnalyzerDashboard() {
  const { state } = useSession();
  const { bridge, session } = useServices();
  const { controller, doc, runningId } = useAnalyzer();
  const [focus, setFocus] = useFocusMode<string>();
  const [dialog, analyze] = useAnalyzeAction(controller, doc);
  const tf = doc.transferFunctions.find((t) => t.id === doc.selectedTransferFunctionId);
  // A switch of transfer function shows its curves from the next frame on.
  const [shownTf, setShownTf] = useState(tf?.id);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setShownTf(tf?.id));
    return () => cancelAnimationFrame(frame);
  }, [tf?.id]);
  // Focus mode ends with its graph.
  const focusAlive = focus !== null && doc.analyses.some((a) => a.id === focus && a.transferFunctionId === tf?.id);
  useEffect(() => {
    if (focus !== null && !focusAlive) setFocus(null);
  }, [focus, focusAlive]);
  const sum = doc.sums.find((s) => s.id === doc.selectedSumId);
  if (!tf && sum) return <SumDashboard key={sum.id} sum={sum} />;
  if (!tf) return <div className="analyzer-dashboard empty"><p>Select or create a transfer function to analyze an Output.</p></div>;
  const entry = doc.results[tf.id];
  const status = analysisStatus(tf, entry, analysisResultKey(state, tf), runningId);
  const running = status === "running";
  const result = shownTf === tf.id ? shownResult(doc, tf.id) : null;
  const graphs = GRAPH_KINDS.map((k) => doc.analyses.find((a) => a.transferFunctionId === tf.id && a.kind === k)).filter((a): a is Analysis => !!a);
  const focused = graphs.find((g) => g.id === focus);
  const shown = focused ? [focused] : graphs;
  // A current ok result can be shown in its own window, whatever else is running.
  const canDetach = result !== null && resultIsCurrent(tf, entry, analysisResultKey(state, tf));
  const empty = (g: Analysis) =>
    g.kind !== "distortion" ? undefined : running ? "Analyzing…" : tf.excitation === "logSweep" ? "Analyze" : "Select Log Sweep";
  return (
    <div className="analyzer-dashboard">
      <header className="analyzer-dashboard-header">
        <div>
          <div className="caption">{tf.excitation === "logSweep" ? "LOG SWEEP" : "IMPULSE"}</div>
          <h2>
            {outputLabel(state, tf.targetId)}
            <b> / </b>
            {tf.name}
          </h2>
        </div>
        {status === "stale" && <span className="badge warning">Out of date</span>}
        <div className="spacer" />
        {focused && <button className="button quiet" title="Back to All Graphs" onClick={() => setFocus(null)}>←</button>}
        <button className="button primary" disabled={running} onClick={() => analyze(tf.id)}>{running ? "Analyzing…" : "Analyze"}</button>
      </header>
      <div role="region" aria-label="Graphs" tabIndex={0} className={`analyzer-graphs ${shown.length === 1 ? "focused" : ""}`}>
        {shown.map((g) => (
          <GraphCell
            key={g.id}
            graph={g}
            doc={doc}
            result={result}
            selected={doc.selectedAnalysisId === g.id}
            emptyMessage={empty(g)}
            onSelect={() => {
              session.updateWorkspace("inspectorVisible", true);
              controller.update((d) => ({ ...d, selectedTargetId: tf.targetId, selectedTransferFunctionId: tf.id, selectedAnalysisId: g.id }));
            }}
            onActivate={() => {
              controller.update((d) => ({ ...d, selectedAnalysisId: g.id }));
              setFocus((f) => (f === g.id ? null : g.id));
            }}
            onDetach={canDetach ? () => void bridge.invokeNative("openModuleWindow", `analyzer-graph:${g.id}`) : undefined}
            onFit={(settings) => controller.update((d) => ({ ...d, analyses: d.analyses.map((a) => (a.id === g.id ? { ...a, settings, rangeCustomized: true } : a)) }))}
          />
        ))}
      </div>
      <p className="analyzer-message" role="status">
        {running ? "Analyzing…" : entry && entry.data.status !== "ok" ? entry.data.message || "The selected output cannot be analyzed." : ""}
      </p>
      {dialog}
    </div>
  );
}

/** This graph's traces, the same array while none of them changes, so other graphs' edits leave it alone. */
function useOwnTraces(all: readonly Trace[], graphId: string): readonly Trace[] {
  const kept = useRef<readonly Trace[]>([]);
  const own = all.filter((t) => t.analysisId === graphId);
  if (own.length !== kept.current.length || own.some((t, i) => t !== kept.current[i])) kept.current = own;
  return kept.current;
}

function GraphCell(props: {
  graph: Analysis;
  doc: AnalyzerWorkspace;
  result: AnalysisResult | null;
  selected: boolean;
  emptyMessage?: string;
  onSelect(): void;
  onActivate(): void;
  onDetach?: () => void;
  onFit(settings: Analysis["settings"]): void;
}) {
  const { graph, doc, result } = props;
  const traces = useOwnTraces(doc.traces, graph.id);
  const { layers, graph: shownGraph } = useTransferFunctionGraph(graph, result, traces);
  return (
    <AnalyzerPlot
      graph={shownGraph}
      layers={layers}
      selected={props.selected}
      emptyMessage={props.emptyMessage}
      onSelect={props.onSelect}
      onActivate={props.onActivate}
      onDetach={props.onDetach}
      onFit={props.onFit}
    />
  );
}

/** Inspector column of the Analyzer section. */
export function AnalyzerSettings({ onHide }: { onHide(): void }) {
  const { doc } = useAnalyzer();
  const graph = doc.analyses.find((a) => a.id === doc.selectedAnalysisId);
  const tf = doc.transferFunctions.find((t) => t.id === doc.selectedTransferFunctionId);
  const sum = doc.sums.find((s) => s.id === doc.selectedSumId);
  // One graph's settings per instance: text typed into a field stays with the graph it was typed for.
  if (graph) return <AnalysisInspector key={graph.id} graph={graph} onHide={onHide} mainWindow />;
  if (tf) return <TransferFunctionInspector tfId={tf.id} onHide={onHide} />;
  const sumGraphKind = sum && SUM_GRAPH_KINDS.find((k) => sumGraph(sum, k).id === doc.selectedSumGraphId);
  if (sum && sumGraphKind) return <SumGraphInspector sum={sum} kind={sumGraphKind} onHide={onHide} />;
  if (sum) return <SumInspector sum={sum} onHide={onHide} />;
  return null;
}

export function PanelHeader({ title, onHide }: { title: string; onHide(): void }) {
  return (
    <header className="panel-header">
      <div className="panel-titles"><h2>{title}</h2></div>
      <button className="button quiet icon small" onClick={onHide} aria-label="Hide Inspector" title="Hide Inspector"><Close /></button>
    </header>
  );
}

const SECTIONS_KEY = "corvana.analyzer-inspector-sections.v1";
type SectionName = "graph" | "traces" | "appearance" | "export";
const DEFAULT_SECTIONS: Record<SectionName, boolean> = { graph: true, traces: true, appearance: false, export: false };

function readSections(): Record<SectionName, boolean> {
  try {
    const stored = JSON.parse(localStorage.getItem(SECTIONS_KEY) ?? "null");
    if (!stored || typeof stored !== "object") return DEFAULT_SECTIONS;
    const out = { ...DEFAULT_SECTIONS };
    for (const k of Object.keys(out) as SectionName[]) if (typeof stored[k] === "boolean") out[k] = stored[k];
    return out;
  } catch {
    return DEFAULT_SECTIONS;
  }
}

/** Which graph-settings sections are open, remembered in the page's local storage. */
function useRememberedSections() {
  const [sections, setSections] = useState(readSections);
  const toggle = (name: SectionName, open: boolean) =>
    setSections((s) => {
      if (s[name] === open) return s;
      const next = { ...s, [name]: open };
      try {
        localStorage.setItem(SECTIONS_KEY, JSON.stringify(next));
      } catch {
        // storage unavailable: the choice lasts for this page only
      }
      return next;
    });
  return [sections, toggle] as const;
}

export function Section({ title, children, open: initial = true, onToggle }: { title: string; children: React.ReactNode; open?: boolean; onToggle?(open: boolean): void }) {
  return (
    <details className="analyzer-section" open={initial} onToggle={(e) => onToggle?.(e.currentTarget.open)}>
      <summary>{title}</summary>
      <div className="analyzer-section-body">{children}</div>
    </details>
  );
}

function TransferFunctionInspector({ tfId, onHide }: { tfId: string; onHide(): void }) {
  const { state } = useSession();
  const { controller, doc, runningId } = useAnalyzer();
  const tf = doc.transferFunctions.find((t) => t.id === tfId)!;
  const status = analysisStatus(tf, doc.results[tf.id], analysisResultKey(state, tf), runningId);
  const set = (change: Partial<typeof tf>) =>
    controller.update((d) => ({ ...d, transferFunctions: d.transferFunctions.map((t) => (t.id === tfId ? { ...t, ...change } : t)) }));
  const inputs = pathInputs(state, tf.targetId);
  const checked = (id: string) => tf.excitationInputIds.length === 0 || tf.excitationInputIds.includes(id);
  const toggleInput = (id: string, on: boolean) => {
    const next = inputs.filter((i) => (i.id === id ? on : checked(i.id))).map((i) => i.id);
    // At least one Input must carry the excitation.
    if (next.length === 0) return;
    set({ excitationInputIds: next.length === inputs.length ? [] : next });
  };
  const driver = doc.driverResponses.find((d) => d.targetId === tf.targetId);
  const setDriver = (change: Parameters<typeof updateDriverResponse>[2]) => controller.update((d) => updateDriverResponse(d, tf.targetId, change));
  const data = doc.results[tf.id]?.data;
  const fft = typeof data?.fftSize === "number" && data.status === "ok" ? (data.sampleRateHz ?? 48000) / data.fftSize : null;
  return (
    <>
      <PanelHeader title={tf.name} onHide={onHide} />
      <div className="panel-body">
        <Section title="ANALYSIS">
          <FieldList>
            <SelectField
              label="Excitation"
              value={tf.excitation}
              options={[{ value: "impulse", label: "Impulse" }, { value: "logSweep", label: "Log Sweep" }]}
              onChange={(v) => set({ excitation: v === "logSweep" ? "logSweep" : "impulse" })}
            />
            {inputs.length > 0 && (
              <FieldRow label="Excitation Inputs">
                <div className="excitation-inputs" role="group" aria-label="Excitation Inputs">
                  {inputs.map((i) => (
                    <label key={i.id} className="checkbox-label">
                      <input type="checkbox" checked={checked(i.id)} onChange={(e) => toggleInput(i.id, e.target.checked)} />
                      {i.label}
                    </label>
                  ))}
                </div>
              </FieldRow>
            )}
            {fft !== null && <p className="field-note">Resolution {fft.toFixed(fft < 1 ? 2 : 1)} Hz/bin</p>}
            {status === "stale" && <p className="badge warning">Out of date</p>}
          </FieldList>
        </Section>
        <Section title="DRIVER RESPONSE">
          {driver ? (
            <>
            <FieldList>
              <FieldRow label="Driver"><span className="driver-name" title={driver.name}>{driver.name}</span></FieldRow>
              <NumberField label="Delay" unit="µs" value={driver.delayUs} editKey={`${tf.targetId}.driverDelayUs`} min={-5000} max={5000} step={1} precision={0}
                onCommit={(v) => setDriver({ delayUs: v })} />
              <SelectField label="Polarity" value={driver.inverted ? "inverted" : "normal"} options={[{ value: "normal", label: "Normal" }, { value: "inverted", label: "Inverted" }]}
                onChange={(v) => setDriver({ inverted: v === "inverted" })} />
            </FieldList>
            <div className="driver-options">
              <label className="checkbox-label">
                <input type="checkbox" checked={driver.minimumPhase} disabled={driver.phaseDegrees === null}
                  onChange={(e) => setDriver({ minimumPhase: e.target.checked })} />
                Phase from magnitude (minimum phase)
              </label>
              <label className="checkbox-label">
                <input type="checkbox" checked={!doc.hiddenAcousticIds.includes(tf.id)}
                  onChange={(e) => controller.update((d) => setAcousticHidden(d, tf.id, !e.target.checked))} />
                Show Acoustic Curve
              </label>
            </div>
            <AcousticExport tfId={tf.id} nameParts={[outputLabel(state, tf.targetId), tf.name, "Acoustic"]} />
            </>
          ) : (
            <p className="field-note">Set the measured response of the driver on this Output to see the acoustic curve.</p>
          )}
          <div className="button-row">
            <button className="button" onClick={() => void controller.setDriver(tf.targetId)}>Set Driver Response…</button>
            <button className="button" disabled={!driver} onClick={() => controller.update((d) => clearDriverResponse(d, tf.targetId))}>Clear Driver Response</button>
          </div>
        </Section>
        {tf.excitation === "logSweep" ? (
          <Section title="LOG SWEEP">
            <FieldList>
              <NumberField label="Start" unit="Hz" value={tf.sweepStartHz} editKey={`${tf.id}.sweepStartHz`} min={18} max={22000} step={1} precision={1} logarithmic onCommit={(v) => v < tf.sweepEndHz && set({ sweepStartHz: v })} />
              <NumberField label="End" unit="Hz" value={tf.sweepEndHz} editKey={`${tf.id}.sweepEndHz`} min={18} max={22000} step={1} precision={1} logarithmic onCommit={(v) => v > tf.sweepStartHz && set({ sweepEndHz: v })} />
              <NumberField label="Duration" unit="s" value={tf.durationSeconds} editKey={`${tf.id}.durationSeconds`} min={0.1} max={10} step={0.1} precision={2} onCommit={(v) => set({ durationSeconds: v })} />
              <NumberField label="Level" unit="dBFS" value={tf.levelDb} editKey={`${tf.id}.levelDb`} min={-60} max={0} step={1} precision={1} onCommit={(v) => set({ levelDb: v })} />
            </FieldList>
          </Section>
        ) : (
          <Section title="IMPULSE">
            <FieldList>
              <NumberField label="Duration" unit="s" value={tf.durationSeconds} editKey={`${tf.id}.durationSeconds`} min={0.1} max={10} step={0.1} precision={2} onCommit={(v) => set({ durationSeconds: v })} />
              <NumberField label="Level" unit="dBFS" value={tf.levelDb} editKey={`${tf.id}.levelDb`} min={-60} max={0} step={1} precision={1} onCommit={(v) => set({ levelDb: v })} />
            </FieldList>
          </Section>
        )}
      </div>
    </>
  );
}

/** Settings of one graph; used by the main window and the graph window. */
export function AnalysisInspector({ graph, onHide, mainWindow, result: givenResult }: { graph: Analysis; onHide(): void; mainWindow: boolean; result?: AnalysisResult | null }) {
  const { state } = useSession();
  const { bridge, reportError } = useServices();
  const { controller, doc } = useAnalyzer();
  const [format, setFormat] = useState<ExportFormat>("png");
  const [sections, toggleSection] = useRememberedSections();
  const result = givenResult !== undefined ? givenResult : shownResult(doc, graph.transferFunctionId);
  const { layers } = useTransferFunctionGraph(graph, result, doc.traces);
  const smoothing = transferFunctionSmoothing(doc, graph.transferFunctionId);
  const [phaseOffer, askPhase] = useConfirm();
  const offerPhase = (fileName: string) =>
    new Promise<boolean>((resolve) =>
      askPhase({
        title: "Add Phase Trace?",
        message: `${fileName} also has a phase column. Add it to the Phase graph as well?`,
        label: "Add Phase",
        cancelLabel: "Magnitude Only",
        run: () => resolve(true),
        cancel: () => resolve(false),
      }),
    );
  const setGraph = (change: Partial<Analysis>) =>
    controller.update((d) => ({ ...d, analyses: d.analyses.map((a) => (a.id === graph.id ? { ...a, ...change } : a)) }));
  const setAxis = (which: "xAxis" | "yAxis", axis: Axis) => setGraph({ settings: { ...graph.settings, [which]: axis }, rangeCustomized: true });
  const setLayer = (id: number, change: { visible?: boolean; color?: string; lineWidth?: number; lineStyle?: LineStyle; name?: string }) => {
    if (id > 0) {
      controller.update((d) => ({ ...d, traces: d.traces.map((t) => (t.id === id ? { ...t, ...change } : t)) }));
    } else if (id === 0) setGraph({ liveLayer: { ...graph.liveLayer, ...change } });
    else setGraph({ auxiliaryLayers: graph.auxiliaryLayers.map((l) => (l.id === id ? { ...l, ...change } : l)) });
  };
  // The live curve as drawn: a group delay graph has one only once the native side answered.
  const canStore = mainWindow ? result !== null && doc.results[graph.transferFunctionId]?.data.status === "ok" && layers.some((l) => l.id === 0 && l.live) : true;
  const canFit = layers.some((l) => l.visible && l.xValues.length > 1);
  const targetGone = !(state.canvas?.nodes ?? []).some((n) => n.id === graph.targetId);
  const nameParts = exportNameParts(targetGone ? null : outputLabel(state, graph.targetId), graph.name, mainWindow);
  const formats = exportFormats(graph.kind);
  const chosen = formats.some((f) => f.id === format) ? format : "png";
  const textFormat = chosen === "csv" || chosen === "txt" || chosen === "frd";
  // Rows in display order: the stored order first, then live, auxiliary and traces missing from it.
  const rows = useMemo(() => orderedLayerRecords(graph, doc.traces), [graph, doc.traces]);
  const move = (dragged: number, target: number, after: boolean) =>
    setGraph({
      layerOrder: mainWindow
        ? moveInLayerOrder(graph.layerOrder, dragged, target, after)
        : moveInCompletedLayerOrder(graph, doc.traces, dragged, target, after),
    });
  const [drag, setDrag] = useState<{ id: number; over: number | null; after: boolean } | null>(null);
  // A new trace's name is focused and selected in the main window, ready to be typed over.
  const traceList = useRef<HTMLUListElement>(null);
  const [focusTrace, setFocusTrace] = useState<number | null>(null);
  // A row moved by the keyboard keeps the focus on its handle.
  const [focusHandle, setFocusHandle] = useState<number | null>(null);
  useEffect(() => {
    if (focusHandle === null) return;
    traceList.current?.querySelector<HTMLElement>(`[data-layer-id="${focusHandle}"] .drag-handle`)?.focus();
    setFocusHandle(null);
  }, [focusHandle, rows]);
  useEffect(() => {
    if (focusTrace === null) return;
    const input = traceList.current?.querySelector<HTMLInputElement>(`[data-layer-id="${focusTrace}"] input.trace-name`);
    if (!input) return;
    input.focus();
    input.select();
    setFocusTrace(null);
  }, [focusTrace, rows]);
  return (
    <>
      <PanelHeader title={graph.name} onHide={onHide} />
      <div className="panel-body analysis-inspector">
        <Section title="GRAPH" open={sections.graph} onToggle={(o) => toggleSection("graph", o)}>
          <AxisEditor caption="X AXIS" axis={graph.settings.xAxis} step={axisStep(graph.kind, "xAxis")} limits={axisLimits(graph.kind, "xAxis")} onChange={(a) => setAxis("xAxis", a)} />
          <AxisEditor caption="Y AXIS" axis={graph.settings.yAxis} step={axisStep(graph.kind, "yAxis")} limits={axisLimits(graph.kind, "yAxis")} onChange={(a) => setAxis("yAxis", a)} />
          {graph.kind === "magnitude" && (
            <FieldList>
              <SelectField label="Smoothing" value={smoothing} options={SMOOTHING_CHOICES.map((c) => ({ value: c, label: SMOOTHING_LABELS[c] }))}
                onChange={(v) => setGraph({ smoothing: v as Smoothing })} />
            </FieldList>
          )}
          <button className="button" disabled={!canFit} onClick={() => setGraph({ settings: fitAxesToData(layers, graph), rangeCustomized: true })}>Fit to Data</button>
        </Section>
        <Section title="TRACES" open={sections.traces} onToggle={(o) => toggleSection("traces", o)}>
          <ul className="trace-list" ref={traceList}>
            {rows.map((l) => {
              const trace = l.id > 0;
              const dropMark = drag && drag.over === l.id && drag.id !== l.id ? (drag.after ? "drop-after" : "drop-before") : "";
              return (
                <li
                  key={l.id}
                  className={`trace-row ${dropMark} ${drag?.id === l.id ? "is-dragged" : ""}`}
                  data-layer-id={l.id}
                >
                  <span
                    className="drag-handle"
                    role="button"
                    aria-label={`Move ${l.name}`}
                    title="Drag to reorder"
                    tabIndex={0}
                    onKeyDown={(e) => {
                      // The keyboard's way to reorder: one row up or down.
                      if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
                      e.preventDefault();
                      const index = rows.findIndex((r) => r.id === l.id);
                      const neighbour = rows[index + (e.key === "ArrowUp" ? -1 : 1)];
                      if (!neighbour) return;
                      move(l.id, neighbour.id, e.key === "ArrowDown");
                      setFocusHandle(l.id);
                    }}
                    onPointerDown={(e) => {
                      if (e.button !== 0) return;
                      e.preventDefault();
                      e.currentTarget.setPointerCapture(e.pointerId);
                      setDrag({ id: l.id, over: null, after: false });
                    }}
                    onPointerMove={(e) => {
                      if (!drag) return;
                      // The row under the pointer is the target; its lower half means "after".
                      const row = document.elementsFromPoint(e.clientX, e.clientY).find((el) => el instanceof HTMLElement && el.dataset.layerId !== undefined && el.closest(".trace-list") === e.currentTarget.closest(".trace-list")) as HTMLElement | undefined;
                      if (!row) return;
                      const rect = row.getBoundingClientRect();
                      const over = Number(row.dataset.layerId);
                      const after = e.clientY > rect.top + rect.height / 2;
                      if (over !== drag.over || after !== drag.after) setDrag({ ...drag, over, after });
                    }}
                    onPointerUp={() => {
                      if (drag && drag.over !== null && drag.over !== drag.id) move(drag.id, drag.over, drag.after);
                      setDrag(null);
                    }}
                    onPointerCancel={() => setDrag(null)}
                  >
                    ⋮⋮
                  </span>
                  <input type="checkbox" aria-label={`Show ${l.name}`} checked={l.visible} onChange={(e) => setLayer(l.id, { visible: e.target.checked })} />
                  <TraceStyleControl color={l.color} lineWidth={l.lineWidth} lineStyle={l.lineStyle} label={l.name} onChange={(change: TraceStyleChange) => setLayer(l.id, change)} />
                  {!trace ? (
                    <span className="trace-name">{l.name}</span>
                  ) : (
                    <>
                      <input className="text-input trace-name" aria-label="Trace name" defaultValue={l.name} maxLength={64}
                        onBlur={(e) => e.target.value.trim() && e.target.value !== l.name && setLayer(l.id, { name: e.target.value.trim() })}
                        onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()} />
                      <button className="button quiet small" aria-label={`Delete ${l.name}`} onClick={() => controller.update((d) => removeTrace(d, l.id))}>×</button>
                    </>
                  )}
                </li>
              );
            })}
          </ul>
          <div className="button-row">
            <button className="button" disabled={!canStore} onClick={() => {
              const id = doc.nextTraceId;
              controller.storeCurrent(graph.id, layers);
              if (mainWindow) setFocusTrace(id);
            }}>Store Current</button>
            <button className="button" onClick={() => void controller.importTrace(graph.id, mainWindow, result, mainWindow ? offerPhase : undefined).then((id) => mainWindow && id !== null && setFocusTrace(id))}>Import…</button>
          </div>
        </Section>
        <Section title="APPEARANCE" open={sections.appearance} onToggle={(o) => toggleSection("appearance", o)}>
          <AppearanceFields graph={graph} onChange={(appearance) => setGraph({ appearance })} />
        </Section>
        <Section title="EXPORT" open={sections.export} onToggle={(o) => toggleSection("export", o)}>
          <FieldList>
            <SelectField label="Format" value={chosen} options={formats.map((f) => ({ value: f.id, label: f.label }))} onChange={(v) => setFormat(v as ExportFormat)} />
          </FieldList>
          <button className="button" disabled={textFormat && layers.length === 0}
            onClick={() => void exportGraph(bridge.invokeNative, mainWindow ? reportError : null, graph, layers, result, chosen, nameParts, mainWindow)}>
            Export…
          </button>
        </Section>
      </div>
      {phaseOffer}
    </>
  );
}

/** Exports a transfer function's acoustic curve with its four columns, as a sum exports. */
function AcousticExport({ tfId, nameParts }: { tfId: string; nameParts: string[] }) {
  const { bridge } = useServices();
  const store = useAcousticStore();
  const [format, setFormat] = useState<"csv" | "txt" | "frd">("csv");
  const curve = store.get<AcousticAnswer>(`tf:${tfId}`)?.members.acoustic;
  return (
    <>
      <FieldList>
        <SelectField label="Format" value={format} options={[{ value: "csv", label: "CSV Data" }, { value: "txt", label: "TXT Data" }, { value: "frd", label: "FRD Data" }]}
          onChange={(v) => setFormat(v as "csv" | "txt" | "frd")} />
      </FieldList>
      <div className="button-row">
        <button className="button" disabled={!curve}
          onClick={() => curve && void bridge.invokeNative("exportAnalyzerData", `${exportFileBase(nameParts)}.${format}`, acousticCurveText(curve, format))}>
          Export Acoustic…
        </button>
      </div>
    </>
  );
}

/** The APPEARANCE fields of a graph: sizes clamped to their ranges, non-numbers ignored. */
export function AppearanceFields({ graph, onChange }: { graph: Analysis; onChange(appearance: Analysis["appearance"]): void }) {
  return (
    <FieldList>
      <NumberField label="Axis Labels" unit="px" value={graph.appearance.axisLabelSize} editKey={`${graph.id}.axisLabelSize`} min={10} max={24} step={1} precision={0} onCommit={(v) => onChange({ ...graph.appearance, axisLabelSize: v })} />
      <NumberField label="Tick Labels" unit="px" value={graph.appearance.tickLabelSize} editKey={`${graph.id}.tickLabelSize`} min={8} max={20} step={1} precision={0} onCommit={(v) => onChange({ ...graph.appearance, tickLabelSize: v })} />
      <FieldRow label="Grid Color" htmlFor={`grid-color-${graph.id}`}>
        <input id={`grid-color-${graph.id}`} type="color" className="color-input" value={graph.appearance.gridColor}
          onChange={(e) => e.target.value !== graph.appearance.gridColor && onChange({ ...graph.appearance, gridColor: e.target.value })} />
      </FieldRow>
      <NumberField label="Grid Width" unit="px" value={graph.appearance.gridLineWidth} editKey={`${graph.id}.gridLineWidth`} min={0.5} max={4} step={0.5} precision={1} onCommit={(v) => onChange({ ...graph.appearance, gridLineWidth: v })} />
      <SelectField label="Show Legend" value={graph.appearance.showLegend ? "on" : "off"} options={[{ value: "on", label: "On" }, { value: "off", label: "Off" }]} onChange={(v) => onChange({ ...graph.appearance, showLegend: v === "on" })} />
      <SelectField label="Legend Position" value={graph.appearance.legendPosition}
        options={[{ value: "top-right", label: "Top Right" }, { value: "top-left", label: "Top Left" }, { value: "bottom-right", label: "Bottom Right" }, { value: "bottom-left", label: "Bottom Left" }]}
        onChange={(v) => onChange({ ...graph.appearance, legendPosition: v as Analysis["appearance"]["legendPosition"] })} />
      <NumberField label="Legend Text" unit="px" value={graph.appearance.legendTextSize} editKey={`${graph.id}.legendTextSize`} min={8} max={20} step={1} precision={0} onCommit={(v) => onChange({ ...graph.appearance, legendTextSize: v })} />
    </FieldList>
  );
}

/** Delete with the confirmation when results or traces would go. */
export function useDeleteTransferFunction() {
  const { controller, doc } = useAnalyzer();
  const [dialog, setAsk] = useConfirm();
  const remove = (tfId: string) => {
    const tf = doc.transferFunctions.find((t) => t.id === tfId);
    if (!tf) return;
    const run = () => {
      if (controller.getSnapshot().runningId === tfId) controller.forgetRun();
      controller.update((d) => removeTransferFunction(d, tfId));
    };
    const graphIds = doc.analyses.filter((a) => a.transferFunctionId === tfId).map((a) => a.id);
    if (doc.results[tfId]?.data.status === "ok" || doc.traces.some((t) => graphIds.includes(t.analysisId))) {
      setAsk({ title: "Delete Analysis?", message: `Delete ${tf.name}, its results, and its saved traces?`, label: "Delete", danger: true, run });
    } else run();
  };
  return [dialog, remove] as const;
}
