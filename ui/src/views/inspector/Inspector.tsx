import { useState } from "react";
import { inspectorTitle, inspectorView, subsystemFacts, subsystemRename, systemFacts, SUBSYSTEM_NAME_MAX, type InspectorSelection } from "../../core/inspector/selection";
import { ReadoutField, TextField, Toggle } from "../controls";
import { useServices, useSession } from "../shell/services";
import { BlockEditor } from "./BlockEditor";
import { CollapseIcon, LockIcon } from "./icons";
import { resolveEditorTarget } from "../../core/inspector/editorTarget";
import "../../styles/inspector.css";

export interface InspectorProps {
  /** The Canvas selection; by default the workspace's selected item. */
  selection?: InspectorSelection;
  onEnterSubsystem?(id: string): void;
  /** Hides the Inspector; by default inspectorVisible goes false. */
  onCollapse?(): void;
  /** The Inspector is its window's whole page: its title is the page's level-one heading. */
  ownWindow?: boolean;
}

/** The Inspector: a header for the selection and the editor or summary below it. */
export function Inspector(props: InspectorProps) {
  const { session } = useServices();
  const { state, workspace } = useSession();
  // Without a Canvas beside it (the floating window) the Inspector enters a
  // Subsystem itself, until the workspace selects something else.
  const [entered, setEntered] = useState<{ from: string; id: string } | null>(null);
  const ownLevel = entered && entered.from === workspace.selectedNodeId ? entered.id : "";
  const selection = props.selection ?? (ownLevel ? { ids: [], activeSubmoduleId: ownLevel } : { ids: workspace.selectedNodeId ? [workspace.selectedNodeId] : [], activeSubmoduleId: "" });
  const enterSubsystem = (id: string) =>
    props.onEnterSubsystem ? props.onEnterSubsystem(id) : setEntered({ from: workspace.selectedNodeId, id });
  const view = inspectorView(state, selection);
  const title = inspectorTitle(state, view);

  const lockable = view.kind === "subsystem" ? (view.selected ? view.submodule : null) : null;
  const node = view.kind === "item" ? state.canvas?.nodes.find((n) => n.id === view.id) : undefined;
  const block = node && node.type !== "Input" && node.type !== "Output" ? node : undefined;
  const lockTarget = block ?? lockable;
  const target = view.kind === "item" ? resolveEditorTarget(state, view.id) : null;
  const bypassable = Boolean(block && target?.bypassPath && target.editor !== "chooser");
  const mutable = Boolean(node && !block && target);

  const toggleLock = async () => {
    if (!lockTarget) return;
    const next = !lockTarget.locked;
    session.applyCanvasItemsLockedLocal([lockTarget.id], next);
    await session.commitMutation("setCanvasItemsLocked", [lockTarget.id], next);
  };

  const Title = props.ownWindow ? "h1" : "h2";

  return (
    <div className="inspector-view">
      <header className="inspector-header">
        <Title className="inspector-title" title={title}>
          {title}
        </Title>
        <div className="inspector-actions">
          {lockTarget && (
            <button
              type="button"
              className="icon-button"
              aria-pressed={lockTarget.locked}
              aria-label={lockTarget.locked ? "Unlock Module" : "Lock Module"}
              title={lockTarget.locked ? "Unlock Module" : "Lock Module"}
              onClick={toggleLock}
            >
              <LockIcon open={!lockTarget.locked} />
            </button>
          )}
          <button
            type="button"
            className="icon-button"
            aria-label="Collapse Inspector"
            title="Collapse Inspector"
            onClick={() => (props.onCollapse ? props.onCollapse() : session.updateWorkspace("inspectorVisible", false))}
          >
            <CollapseIcon />
          </button>
        </div>
        {/* Below the title: beside it a two-word kind would wrap at the Inspector's widths. */}
        {(bypassable || mutable) && (
          <div className="inspector-toggles">
            {bypassable && block && target && (
              <Toggle
                label="Bypass"
                pressed={Boolean(target.settings.bypassed)}
                disabled={block.locked}
                onChange={(v) => {
                  session.applyLocal(target.bypassPath!, v);
                  void session.commitMutation("setParameter", target.bypassPath!, v);
                }}
              />
            )}
            {mutable && node && target && (
              <Toggle
                label="Mute"
                pressed={Boolean((node.type === "Input" ? state.inputs : state.outputs)[node.channelIndex]?.mute)}
                onChange={(v) => {
                  session.applyLocal(`${target.basePath}.mute`, v);
                  void session.commitMutation("setParameter", `${target.basePath}.mute`, v);
                }}
              />
            )}
          </div>
        )}
      </header>
      <div className="inspector-body">
        {view.kind === "item" && <BlockEditor id={view.id} headerToggle={false} />}
        {view.kind === "several" && (
          <div className="inspector-summary">
            <h3>{view.count} Blocks selected</h3>
            <p>Move, copy, group, or delete the selection from the Canvas.</p>
          </div>
        )}
        {view.kind === "subsystem" && (
          <>
            <fieldset className="field-list" disabled={view.submodule.locked}>
              <TextField
                label="Name"
                editKey={`${view.submodule.id}.name`}
                value={view.submodule.name}
                maxLength={SUBSYSTEM_NAME_MAX}
                onCommit={async (text: string) => {
                  const name = subsystemRename(text, view.submodule.name);
                  if (name === null) return;
                  await session.commitMutation("renameCanvasSubmodule", view.submodule.id, name);
                  await session.refresh();
                }}
              />
              <ReadoutField label="Type" value="Subsystem" />
              <ReadoutField label="Blocks" value={String(subsystemFacts(state, view.submodule).blocks)} />
              <ReadoutField label="Input Ports" value={String(subsystemFacts(state, view.submodule).inputPorts)} />
              <ReadoutField label="Output Ports" value={String(subsystemFacts(state, view.submodule).outputPorts)} />
            </fieldset>
            {/* Outside the fieldset: a lock keeps the fields, not the way in. */}
            {view.selected && (
              <div className="field-list inspector-enter">
                <button type="button" className="button" onClick={() => enterSubsystem(view.submodule.id)}>
                  Enter Subsystem
                </button>
              </div>
            )}
          </>
        )}
        {view.kind === "system" && (
          <div className="field-list">
            <ReadoutField label="Type" value="System" />
            <ReadoutField label="Blocks" value={String(systemFacts(state).blocks)} />
            <ReadoutField label="Inputs" value={String(systemFacts(state).inputs)} />
            <ReadoutField label="Outputs" value={String(systemFacts(state).outputs)} />
          </div>
        )}
      </div>
    </div>
  );
}
