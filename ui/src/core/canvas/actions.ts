// Edit actions on the Canvas selection: when each is allowed and what it asks
// the engine for. The engine checks again; these keep the page from offering
// what it would refuse.
import type { Canvas, ProjectState } from "../project/types";
import { HALF_ITEM, type Point } from "./geometry";
import { groupingOf, type GroupingRequest } from "./grouping";
import type { CanvasItem, LevelView } from "./levels";
import { connectionLocked, indexCanvas, itemProtected } from "./locks";
import { connectionsBetween, type Selection } from "./marquee";
import type { Size, View } from "./viewport";

function selectionBlocked(canvas: Canvas, selection: Selection): boolean {
  const index = indexCanvas(canvas);
  if (selection.nodeIds.some((id) => itemProtected(index, id))) return true;
  const byId = new Map(canvas.connections.map((c) => [c.id, c] as const));
  return selection.connectionIds.some((id) => {
    const c = byId.get(id);
    return c !== undefined && connectionLocked(index, c);
  });
}

/** The removeCanvasSelection arguments, or null when nothing may be deleted. */
export function deleteRequest(canvas: Canvas, selection: Selection): { nodeIds: string[]; connectionIds: string[] } | null {
  if (selection.nodeIds.length === 0 && selection.connectionIds.length === 0) return null;
  if (selectionBlocked(canvas, selection)) return null;
  return { nodeIds: [...selection.nodeIds], connectionIds: [...selection.connectionIds] };
}

export function canCopy(selection: Selection): boolean {
  return selection.nodeIds.length > 0;
}

/** Cut copies and then deletes, so it needs both. */
export function canCut(canvas: Canvas, selection: Selection): boolean {
  return canCopy(selection) && !selectionBlocked(canvas, selection);
}

/** Create Subsystem's createCanvasSubmodule arguments, or null when the selection cannot be grouped. */
export function createSubsystemRequest(canvas: Canvas, level: LevelView, selection: Selection): GroupingRequest | null {
  const grouping = groupingOf(canvas, level, selection);
  return "request" in grouping ? grouping.request : null;
}

/** Lock and Unlock act on the whole selection when the item is part of it. */
export function lockRequest(canvas: Canvas, item: CanvasItem, selection: Selection): { ids: string[]; locked: boolean } {
  const ids = selection.nodeIds.includes(item.id) ? [...selection.nodeIds] : [item.id];
  const index = indexCanvas(canvas);
  const allLocked = ids.every((id) => index.nodes.get(id)?.locked ?? index.submodules.get(id)?.locked ?? false);
  return { ids, locked: !allLocked };
}

/** The lock toggle of the selection (the "toggleLock" command). */
export function selectionLockRequest(canvas: Canvas, selection: Selection): { ids: string[]; locked: boolean } | null {
  const index = indexCanvas(canvas);
  const ids = selection.nodeIds.filter((id) => index.nodes.has(id) || index.submodules.has(id));
  if (ids.length === 0) return null;
  const allLocked = ids.every((id) => index.nodes.get(id)?.locked ?? index.submodules.get(id)?.locked ?? false);
  return { ids, locked: !allLocked };
}

export type ToggleKind = "bypass" | "invert" | "mute";

/**
 * The parameter a toggle changes and its new value: bypass of an unlocked Block,
 * invert of an unlocked Gain Block, mute of an Output terminal.
 */
export function toggleRequest(state: ProjectState, item: CanvasItem | undefined, kind: ToggleKind): { path: string; value: boolean } | null {
  const node = item?.node;
  if (!item || !node) return null;
  if (kind === "mute") {
    if (item.kind !== "output") return null;
    const output = state.outputs?.[node.channelIndex];
    if (!output) return null;
    return { path: `outputs.${node.channelIndex}.mute`, value: !output.mute };
  }
  if (item.kind !== "block" || node.locked) return null;
  if (kind === "bypass") return { path: `nodes.${node.id}.bypassed`, value: !node.processor?.bypassed };
  if (node.type !== "Gain") return null;
  return { path: `nodes.${node.id}.polarityInverted`, value: !node.processor?.polarityInverted };
}

/** Every item of the level that is no port, and the wires between them. */
export function selectAll(level: LevelView): Selection {
  const nodeIds = level.items.filter((i) => !i.virtual).map((i) => i.id);
  return { nodeIds, connectionIds: connectionsBetween(new Set(nodeIds), level.connections) };
}

/** Drops ids that the level no longer shows; answers the same object when nothing went. */
export function pruneSelection(selection: Selection, level: LevelView): Selection {
  const selectable = new Set(level.connections.filter((c) => c.selectable).map((c) => c.id));
  const nodeIds = selection.nodeIds.filter((id) => {
    const item = level.byId.get(id);
    return item !== undefined && !item.virtual;
  });
  const connectionIds = selection.connectionIds.filter((id) => selectable.has(id));
  if (nodeIds.length === selection.nodeIds.length && connectionIds.length === selection.connectionIds.length) return selection;
  return { nodeIds, connectionIds };
}

/**
 * Where a paste is centred: the clicked point for "Paste Here" (its drop
 * position plus half an item), else the middle of the visible area.
 */
export function pasteCentre(view: View, viewport: Size, dropPosition?: Point): Point {
  if (dropPosition) return { x: dropPosition.x + HALF_ITEM.x, y: dropPosition.y + HALF_ITEM.y };
  return {
    x: (view.scrollX + viewport.width / 2) / view.zoom - HALF_ITEM.x,
    y: (view.scrollY + viewport.height / 2) / view.zoom - HALF_ITEM.y,
  };
}
