// Whether the Canvas selection can become a Subsystem, and if not, why: the
// reason is shown where the command is offered instead of hiding it.
import type { Canvas } from "../project/types";
import type { LevelView } from "./levels";
import { indexCanvas, itemProtected } from "./locks";
import type { Selection } from "./marquee";

export interface GroupingRequest {
  /** The createCanvasSubmodule ids, in selection order. */
  ids: string[];
  /** The mean position of the grouped items, where the new box goes. */
  x: number;
  y: number;
}

export type Grouping = { request: GroupingRequest } | { reason: string };

export const GROUP_TERMINALS = "Terminals stay outside a Subsystem.";
export const GROUP_LOCKED = "Unlock the Blocks to group them.";
export const GROUP_TOO_FEW = "Select two or more Blocks to group them.";
export const GROUP_OTHER_LEVEL = "Select Blocks of the Canvas shown to group them.";

/**
 * Two or more unlocked, unprotected Blocks or Subsystems of the level shown.
 * A terminal is named first: unlocking would not help it.
 */
export function groupingOf(canvas: Canvas, level: LevelView, selection: Selection): Grouping {
  const items = selection.nodeIds.map((id) => level.byId.get(id));
  if (items.some((item) => item?.kind === "input" || item?.kind === "output")) return { reason: GROUP_TERMINALS };
  if (items.length < 2) return { reason: GROUP_TOO_FEW };
  if (items.some((item) => !item || item.virtual || (item.kind !== "block" && item.kind !== "subsystem"))) {
    return { reason: GROUP_OTHER_LEVEL };
  }
  const index = indexCanvas(canvas);
  if (selection.nodeIds.some((id) => itemProtected(index, id))) return { reason: GROUP_LOCKED };
  const x = items.reduce((sum, item) => sum + item!.x, 0) / items.length;
  const y = items.reduce((sum, item) => sum + item!.y, 0) / items.length;
  return { request: { ids: [...selection.nodeIds], x, y } };
}

/** What the desktop menu bar needs: the reason, "" when the selection can be grouped. */
export function groupingRefusal(grouping: Grouping): string {
  return "reason" in grouping ? grouping.reason : "";
}

/**
 * Passes the grouping on only when it changes: snapshots and renders that
 * leave the selection groupable as it was send nothing.
 */
export function createGroupingReporter(send: (groupable: boolean, reason: string) => void): (grouping: Grouping) => void {
  let last: string | undefined;
  return (grouping) => {
    const reason = groupingRefusal(grouping);
    if (reason === last) return;
    last = reason;
    send(reason === "", reason);
  };
}
