// Selecting with a rectangle drawn on the Canvas background.
import { ITEM_WIDTH, rectFromPoints, rectsOverlap, type Point, type Rect } from "./geometry";
import type { CanvasItem, LevelConnection } from "./levels";

/** Smaller than this in both directions, a marquee is a click. */
export const MARQUEE_MIN_UNITS = 3;

export interface Selection {
  nodeIds: readonly string[];
  connectionIds: readonly string[];
}

export const EMPTY_SELECTION: Selection = { nodeIds: [], connectionIds: [] };

/** Connections selectable on this level whose both ends are selected. */
export function connectionsBetween(nodeIds: ReadonlySet<string>, connections: readonly LevelConnection[]): string[] {
  return connections
    .filter((c) => c.selectable && nodeIds.has(c.from.itemId) && nodeIds.has(c.to.itemId))
    .map((c) => c.id);
}

/**
 * The selection after a press on an item: a plain press selects only that
 * item; with Shift or Ctrl (⌘ on a Mac) it joins or leaves the selection,
 * bringing along or dropping the wires between selected items. A boundary
 * item cannot be selected, so a modified press on one changes nothing.
 */
export function clickSelection(
  selection: Selection,
  item: Pick<CanvasItem, "id" | "virtual">,
  toggle: boolean,
  connections: readonly LevelConnection[],
): Selection {
  if (!toggle) return { nodeIds: item.virtual ? [] : [item.id], connectionIds: [] };
  if (item.virtual) return selection;
  const leaving = selection.nodeIds.includes(item.id);
  const nodeIds = leaving ? selection.nodeIds.filter((id) => id !== item.id) : [...selection.nodeIds, item.id];
  const chosen = new Set(nodeIds);
  const touches = new Map(connections.map((c) => [c.id, c.from.itemId === item.id || c.to.itemId === item.id] as const));
  const connectionIds = leaving ? selection.connectionIds.filter((id) => !touches.get(id)) : [...selection.connectionIds];
  if (!leaving) for (const id of connectionsBetween(chosen, connections)) if (!connectionIds.includes(id)) connectionIds.push(id);
  return { nodeIds, connectionIds };
}

/** The selection after a marquee from `start` to `end` (canvas units) over `initial`. */
export function marqueeSelection(
  start: Point,
  end: Point,
  initial: Selection,
  items: readonly CanvasItem[],
  connections: readonly LevelConnection[],
): Selection {
  const box = rectFromPoints(start, end);
  if (box.width < MARQUEE_MIN_UNITS && box.height < MARQUEE_MIN_UNITS) return initial;
  const nodeIds = [...initial.nodeIds];
  const chosen = new Set(nodeIds);
  for (const item of items) {
    if (item.virtual || chosen.has(item.id)) continue;
    const rect: Rect = { x: item.x, y: item.y, width: ITEM_WIDTH, height: item.height };
    if (rectsOverlap(rect, box)) {
      chosen.add(item.id);
      nodeIds.push(item.id);
    }
  }
  const connectionIds = [...initial.connectionIds];
  for (const id of connectionsBetween(chosen, connections)) if (!connectionIds.includes(id)) connectionIds.push(id);
  return { nodeIds, connectionIds };
}

export type MarqueeEvent =
  | { type: "start"; selection: Selection }
  | { type: "update"; rect: Rect }
  | { type: "end"; selection: Selection };

export interface MarqueeOptions {
  getState(): { selection: Selection; items: readonly CanvasItem[]; connections: readonly LevelConnection[] };
  onChange(event: MarqueeEvent): void;
}

export interface Marquee {
  /** `point` in canvas units; with `additive` (Shift) the selection stays and grows. */
  pointerDown(point: Point, additive: boolean): void;
  pointerMove(point: Point): void;
  pointerUp(point: Point): void;
  pointerCancel(): void;
  rect(): Rect | null;
  destroy(): void;
}

export function createMarquee(options: MarqueeOptions): Marquee {
  let start: Point | null = null;
  let end: Point | null = null;
  let initial: Selection = EMPTY_SELECTION;

  return {
    pointerDown(point, additive) {
      start = { ...point };
      end = { ...point };
      initial = additive ? options.getState().selection : EMPTY_SELECTION;
      options.onChange({ type: "start", selection: initial });
    },
    pointerMove(point) {
      if (!start) return;
      end = { ...point };
      options.onChange({ type: "update", rect: rectFromPoints(start, end) });
    },
    pointerUp(point) {
      if (!start) return;
      const { items, connections } = options.getState();
      const selection = marqueeSelection(start, point, initial, items, connections);
      start = end = null;
      options.onChange({ type: "end", selection });
    },
    pointerCancel() {
      if (!start) return;
      start = end = null;
      options.onChange({ type: "end", selection: initial });
    },
    rect: () => (start && end ? rectFromPoints(start, end) : null),
    destroy() {
      start = end = null;
    },
  };
}
