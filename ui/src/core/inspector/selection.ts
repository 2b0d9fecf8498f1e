// The Inspector's header and what it shows for the Canvas selection.
import type { CanvasSubmodule, ProjectState } from "../project/types";

export type InspectorView =
  | { kind: "item"; id: string }
  | { kind: "subsystem"; submodule: CanvasSubmodule; selected: boolean }
  | { kind: "several"; count: number }
  | { kind: "system" };

export interface InspectorSelection {
  /** Selected node and Subsystem ids. */
  ids: readonly string[];
  /** The Subsystem the Canvas shows, "" at the top level. */
  activeSubmoduleId: string;
}

export function inspectorView(state: ProjectState, selection: InspectorSelection): InspectorView {
  const canvas = state.canvas ?? { nodes: [], connections: [], submodules: [] };
  const ids = selection.ids.filter((id) => canvas.nodes.some((n) => n.id === id) || canvas.submodules.some((s) => s.id === id));
  if (ids.length > 1) return { kind: "several", count: ids.length };
  if (ids.length === 1) {
    const sub = canvas.submodules.find((s) => s.id === ids[0]);
    return sub ? { kind: "subsystem", submodule: sub, selected: true } : { kind: "item", id: ids[0] };
  }
  const active = canvas.submodules.find((s) => s.id === selection.activeSubmoduleId);
  return active ? { kind: "subsystem", submodule: active, selected: false } : { kind: "system" };
}

/** The Inspector's title for what it shows. */
export function inspectorTitle(state: ProjectState, view: InspectorView): string {
  switch (view.kind) {
    case "several":
      return `${view.count} Blocks`;
    case "subsystem":
      return view.submodule.name;
    case "system":
      return "Main";
    case "item": {
      const node = state.canvas?.nodes.find((n) => n.id === view.id);
      if (!node) return "Main";
      if (node.type === "Input" || node.type === "Output") return `${node.type} ${node.channelIndex + 1}`;
      return node.type;
    }
  }
}

const isTerminal = (type: string) => type === "Input" || type === "Output";

/** Facts of a Subsystem: its Blocks (nodes plus child Subsystems) and ports. */
export function subsystemFacts(state: ProjectState, sub: CanvasSubmodule) {
  const children = (state.canvas?.submodules ?? []).filter((s) => s.parentSubmoduleId === sub.id).length;
  return { blocks: sub.nodeIds.length + children, inputPorts: sub.inputPorts.length, outputPorts: sub.outputPorts.length };
}

/** Facts of the whole system: Blocks outside Subsystems plus top-level Subsystems, and channel counts. */
export function systemFacts(state: ProjectState) {
  const canvas = state.canvas ?? { nodes: [], connections: [], submodules: [] };
  const grouped = new Set(canvas.submodules.flatMap((s) => s.nodeIds));
  const loose = canvas.nodes.filter((n) => !isTerminal(n.type) && !grouped.has(n.id)).length;
  const top = canvas.submodules.filter((s) => !s.parentSubmoduleId).length;
  return {
    blocks: loose + top,
    inputs: Number(state.inputCount ?? state.inputs.length),
    outputs: Number(state.outputCount ?? state.outputs.length),
  };
}

export const SUBSYSTEM_NAME_MAX = 64;

/** A Subsystem name to send, or null when the text keeps the old name. */
export function subsystemRename(text: string, current: string): string | null {
  const name = text.trim().slice(0, SUBSYSTEM_NAME_MAX);
  return name && name !== current ? name : null;
}
