// The Structure tree: one row per level, group, port, Block and terminal, with
// the indentation and flags it shows.
import type { Canvas, CanvasSubmodule, ProjectState } from "../project/types";
import { blockTitle } from "./summary";
import type { MenuTarget } from "./contextMenu";
import { boundaryInputId, boundaryOutputId, levelOfItem, type Level } from "./levels";
import { indexCanvas } from "./locks";

export type StructureRowKind = "root" | "group" | "subsystem" | "port" | "leaf";

export interface StructureRow {
  key: string;
  kind: StructureRowKind;
  depth: number;
  /** Left padding in px. */
  indent: number;
  label: string;
  detail: string;
  expandable: boolean;
  expanded: boolean;
  /** The level a click shows, and the item it selects there (if any). */
  level: Level;
  itemId: string | null;
  locked: boolean;
  bypassed: boolean;
  muted: boolean;
  count?: number;
  /** A port row: the port's item on its Subsystem's Canvas. */
  portItemId?: string;
}

export const ROOT_KEY = "root";
export const INPUTS_KEY = "group:inputs";
export const OUTPUTS_KEY = "group:outputs";

const leafIndent = (depth: number) => 14 + 16 * depth;
const subsystemIndent = (depth: number) => 7 + 16 * depth;
const portIndent = (depth: number) => 30 + 16 * (depth + 1);
const GROUP_INDENT = 23;

/** The rows to expand so the active level is visible: the root, the level and its ancestors. */
export function expandedForLevel(canvas: Canvas, level: Level): string[] {
  const index = indexCanvas(canvas);
  const keys = [ROOT_KEY];
  const seen = new Set<string>();
  for (let s = level ? index.submodules.get(level) : undefined; s && !seen.has(s.id); ) {
    seen.add(s.id);
    keys.push(s.id);
    s = s.parentSubmoduleId ? index.submodules.get(s.parentSubmoduleId) : undefined;
  }
  return keys;
}

export function structureRows(canvas: Canvas, state: ProjectState, expanded: ReadonlySet<string>): StructureRow[] {
  const index = indexCanvas(canvas);
  const rows: StructureRow[] = [];
  const base = { locked: false, bypassed: false, muted: false, itemId: null as string | null };
  const rootOpen = expanded.has(ROOT_KEY);
  rows.push({
    ...base, key: ROOT_KEY, kind: "root", depth: 0, indent: subsystemIndent(0), label: "Main", detail: "Signal Flow",
    expandable: true, expanded: rootOpen, level: null,
  });
  if (!rootOpen) return rows;

  const inside = new Set<string>();
  for (const s of canvas.submodules) for (const id of s.nodeIds) inside.add(id);

  for (const terminal of ["Input", "Output"] as const) {
    const key = terminal === "Input" ? INPUTS_KEY : OUTPUTS_KEY;
    const nodes = canvas.nodes.filter((n) => n.type === terminal);
    const open = expanded.has(key);
    rows.push({
      ...base, key, kind: "group", depth: 1, indent: GROUP_INDENT, label: `${terminal}s`, detail: "",
      expandable: true, expanded: open, level: null, count: nodes.length,
    });
    if (!open) continue;
    for (const n of nodes) {
      const channel = terminal === "Input" ? state.inputs?.[n.channelIndex] : state.outputs?.[n.channelIndex];
      rows.push({
        key: n.id, kind: "leaf", depth: 1, indent: leafIndent(1), label: `${terminal} ${n.channelIndex + 1}`, detail: terminal,
        expandable: false, expanded: false, level: null, itemId: n.id, locked: n.locked, bypassed: false,
        muted: channel?.mute === true,
      });
    }
  }

  const blockRow = (id: string, depth: number, level: Level) => {
    const n = index.nodes.get(id);
    if (!n || n.type === "Input" || n.type === "Output") return;
    rows.push({
      key: n.id, kind: "leaf", depth, indent: leafIndent(depth), label: blockTitle(n.type), detail: "Block",
      expandable: false, expanded: false, level, itemId: n.id, locked: n.locked, bypassed: n.processor?.bypassed === true,
      muted: false,
    });
  };

  const seen = new Set<string>();
  const subsystemRows = (s: CanvasSubmodule, depth: number) => {
    if (seen.has(s.id)) return;
    seen.add(s.id);
    const open = expanded.has(s.id);
    rows.push({
      ...base, key: s.id, kind: "subsystem", depth, indent: subsystemIndent(depth), label: s.name, detail: "Subsystem",
      expandable: true, expanded: open, level: s.id, itemId: null, locked: s.locked,
    });
    if (!open) return;
    for (const [side, ports] of [["input", s.inputPorts], ["output", s.outputPorts]] as const) {
      for (const p of ports) {
        rows.push({
          ...base, key: `${s.id}/${side}/${p.id}`, kind: "port", depth: depth + 1, indent: portIndent(depth),
          label: p.name, detail: side === "input" ? "Input port" : "Output port", expandable: false, expanded: false, level: s.id,
          portItemId: side === "input" ? boundaryInputId(s.id, p.id) : boundaryOutputId(s.id, p.id),
        });
      }
    }
    for (const child of index.children.get(s.id) ?? []) subsystemRows(child, depth + 1);
    for (const id of s.nodeIds) blockRow(id, depth + 1, s.id);
  };

  for (const s of index.children.get("") ?? []) subsystemRows(s, 1);
  for (const n of canvas.nodes) if (n.type !== "Input" && n.type !== "Output" && !inside.has(n.id)) blockRow(n.id, 1, null);
  return rows;
}

/** "Bypassed, Muted, Locked" as far as they apply; the icons' tooltip. */
export function rowFlagsText(row: StructureRow): string {
  return [row.bypassed && "Bypassed", row.muted && "Muted", row.locked && "Locked"].filter(Boolean).join(", ");
}

/** What a right-click on a row opens: the Canvas level to show, the item it selects there, and the menu. */
export interface StructureMenu {
  level: Level;
  selectId?: string;
  target: MenuTarget;
}

export function structureMenu(canvas: Canvas, row: StructureRow): StructureMenu {
  const id = row.itemId ?? (row.kind === "subsystem" ? row.key : null);
  if (id) return { level: levelOfItem(canvas, id), selectId: id, target: { kind: "item", itemId: id } };
  // A port is shown but not selected, as on its Canvas.
  if (row.kind === "port" && row.portItemId) return { level: row.level, target: { kind: "item", itemId: row.portItemId } };
  // Main and the Inputs and Outputs groups stand for the top-level Canvas.
  return { level: null, target: { kind: "canvas", point: { x: 16, y: 16 } } };
}
