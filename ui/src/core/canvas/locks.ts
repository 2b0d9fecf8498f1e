// Which items the lock flags protect, as the engine judges them, so the page
// can disable what the engine would refuse.
import type { Canvas, CanvasConnection, CanvasSubmodule } from "../project/types";
import { parseEndpoint } from "./endpoints";

export interface CanvasIndex {
  canvas: Canvas;
  nodes: Map<string, Canvas["nodes"][number]>;
  submodules: Map<string, CanvasSubmodule>;
  children: Map<string, CanvasSubmodule[]>;
}

const indexCache = new WeakMap<Canvas, CanvasIndex>();

/** Lookup tables of a canvas; built once per snapshot. */
export function indexCanvas(canvas: Canvas): CanvasIndex {
  const cached = indexCache.get(canvas);
  if (cached) return cached;
  const nodes = new Map(canvas.nodes.map((n) => [n.id, n] as const));
  const submodules = new Map(canvas.submodules.map((s) => [s.id, s] as const));
  const children = new Map<string, CanvasSubmodule[]>();
  for (const s of canvas.submodules) {
    const list = children.get(s.parentSubmoduleId);
    if (list) list.push(s);
    else children.set(s.parentSubmoduleId, [s]);
  }
  const index = { canvas, nodes, submodules, children };
  indexCache.set(canvas, index);
  return index;
}

/** A node or Subsystem by its flag; a port endpoint by its Subsystem's flag. */
export function itemLocked(index: CanvasIndex, id: string): boolean {
  const node = index.nodes.get(id);
  if (node) return node.locked;
  const sub = index.submodules.get(id);
  if (sub) return sub.locked;
  const endpoint = parseEndpoint(id);
  if (endpoint) return index.submodules.get(endpoint.subsystemId)?.locked ?? false;
  return false;
}

export function connectionLocked(index: CanvasIndex, c: CanvasConnection): boolean {
  return itemLocked(index, c.source) && itemLocked(index, c.target);
}

/** The Subsystem itself and every Subsystem nested in it (guarded against parent cycles). */
export function descendantSubmodules(index: CanvasIndex, id: string): CanvasSubmodule[] {
  const out: CanvasSubmodule[] = [];
  const seen = new Set<string>();
  const walk = (sid: string) => {
    if (seen.has(sid)) return;
    seen.add(sid);
    const s = index.submodules.get(sid);
    if (!s) return;
    out.push(s);
    for (const child of index.children.get(sid) ?? []) walk(child.id);
  };
  walk(id);
  return out;
}

/** Protected against deletion, dissolving and moving: anything locked in its subtree. */
export function subsystemProtected(index: CanvasIndex, id: string): boolean {
  return descendantSubmodules(index, id).some(
    (s) => s.locked || s.nodeIds.some((n) => index.nodes.get(n)?.locked === true),
  );
}

/** Locked for editing: a Subsystem by its whole subtree, anything else by its own flag. */
export function itemProtected(index: CanvasIndex, id: string): boolean {
  return index.submodules.has(id) ? subsystemProtected(index, id) : itemLocked(index, id);
}
