// What one level of the hierarchy shows: its items, the wires between them
// (each end mapped to a visible item), and the breadcrumb that leads there.
import type { Canvas, CanvasConnection, CanvasNode, CanvasSubmodule, SubsystemPort } from "../project/types";
import { isMathKind, parseEndpoint } from "./endpoints";
import { ITEM_HEIGHT, subsystemBoxHeight, type AnchorShape } from "./geometry";
import { indexCanvas, type CanvasIndex } from "./locks";

/** null is the top level ("Main"); otherwise the id of the Subsystem shown. */
export type Level = string | null;

export type ItemKind = "input" | "output" | "block" | "subsystem" | "boundaryInput" | "boundaryOutput";

export interface CanvasItem extends AnchorShape {
  id: string;
  kind: ItemKind;
  /** Boundary items stand for a port of the Subsystem being shown; they are no node. */
  virtual: boolean;
  /** Own flag; a boundary item takes its owning Subsystem's. */
  locked: boolean;
  node?: CanvasNode;
  submodule?: CanvasSubmodule;
  port?: SubsystemPort;
  /** Boundary items: the Subsystem whose port they show. */
  ownerId?: string;
}

export interface WireEnd {
  itemId: string;
  /** A box's port id, a two-input Block's "a"/"b", else undefined. */
  portId?: string;
}

export interface LevelConnection {
  id: string;
  connection: CanvasConnection;
  from: WireEnd;
  to: WireEnd;
  /** Wires to boundary items are drawn but cannot be selected. */
  selectable: boolean;
}

export interface LevelView {
  level: Level;
  items: CanvasItem[];
  byId: Map<string, CanvasItem>;
  connections: LevelConnection[];
}

export const levelKey = (level: Level): string => level ?? "root";

export const boundaryInputId = (owner: string, port: string) => `boundary-input-${owner}-${port}`;
export const boundaryOutputId = (owner: string, port: string) => `boundary-output-${owner}-${port}`;

export function nodeItemKind(node: CanvasNode): ItemKind {
  return node.type === "Input" ? "input" : node.type === "Output" ? "output" : "block";
}

function nodeItem(node: CanvasNode): CanvasItem {
  return {
    id: node.id,
    kind: nodeItemKind(node),
    x: node.x,
    y: node.y,
    height: ITEM_HEIGHT,
    twoInputs: isMathKind(node.type),
    virtual: false,
    locked: node.locked,
    node,
  };
}

function boxItem(sub: CanvasSubmodule): CanvasItem {
  return {
    id: sub.id,
    kind: "subsystem",
    x: sub.x,
    y: sub.y,
    height: subsystemBoxHeight(sub.inputPorts.length, sub.outputPorts.length),
    inputPortIds: sub.inputPorts.map((p) => p.id),
    outputPortIds: sub.outputPorts.map((p) => p.id),
    virtual: false,
    locked: sub.locked,
    submodule: sub,
  };
}

function boundaryItem(owner: CanvasSubmodule, port: SubsystemPort, side: "input" | "output"): CanvasItem {
  return {
    id: side === "input" ? boundaryInputId(owner.id, port.id) : boundaryOutputId(owner.id, port.id),
    kind: side === "input" ? "boundaryInput" : "boundaryOutput",
    x: port.x,
    y: port.y,
    height: ITEM_HEIGHT,
    virtual: true,
    locked: owner.locked,
    port,
    ownerId: owner.id,
  };
}

export function levelExists(canvas: Canvas, level: Level): boolean {
  return level === null || indexCanvas(canvas).submodules.has(level);
}

function levelItems(index: CanvasIndex, level: Level): CanvasItem[] {
  const { canvas } = index;
  if (level === null) {
    const inside = new Set<string>();
    for (const s of canvas.submodules) for (const id of s.nodeIds) inside.add(id);
    const items = canvas.nodes
      .filter((n) => n.type === "Input" || n.type === "Output" || !inside.has(n.id))
      .map(nodeItem);
    for (const s of canvas.submodules) if (s.parentSubmoduleId === "") items.push(boxItem(s));
    return items;
  }
  const owner = index.submodules.get(level);
  if (!owner) return [];
  const items: CanvasItem[] = [];
  for (const id of owner.nodeIds) {
    const node = index.nodes.get(id);
    if (node && node.type !== "Input" && node.type !== "Output") items.push(nodeItem(node));
  }
  for (const s of index.children.get(level) ?? []) items.push(boxItem(s));
  for (const p of owner.inputPorts) items.push(boundaryItem(owner, p, "input"));
  for (const p of owner.outputPorts) items.push(boundaryItem(owner, p, "output"));
  return items;
}

function mapEnd(endpoint: string, role: "source" | "target", level: Level, byId: Map<string, CanvasItem>): WireEnd | null {
  const parsed = parseEndpoint(endpoint);
  if (!parsed) return byId.has(endpoint) ? { itemId: endpoint } : null;
  const { subsystemId, side, portId } = parsed;
  // A child box is left by its output ports and entered by its input ports.
  const box = byId.get(subsystemId);
  if (box && box.kind === "subsystem" && (role === "source") === (side === "output")) {
    const ids = side === "output" ? box.outputPortIds : box.inputPortIds;
    return ids?.includes(portId) ? { itemId: subsystemId, portId } : null;
  }
  // Inside, the Subsystem's own input ports send and its output ports receive.
  if (subsystemId === level && (role === "source") === (side === "input")) {
    const id = side === "input" ? boundaryInputId(level, portId) : boundaryOutputId(level, portId);
    return byId.has(id) ? { itemId: id } : null;
  }
  return null;
}

export function computeLevel(canvas: Canvas, level: Level): LevelView {
  const index = indexCanvas(canvas);
  const items = levelItems(index, level);
  const byId = new Map(items.map((i) => [i.id, i] as const));
  const connections: LevelConnection[] = [];
  for (const c of canvas.connections) {
    const from = mapEnd(c.source, "source", level, byId);
    const to = mapEnd(c.target, "target", level, byId);
    if (!from || !to || from.itemId === to.itemId) continue;
    const target = byId.get(to.itemId)!;
    if (target.twoInputs) to.portId = c.targetPort === "b" ? "b" : "a";
    const selectable = !byId.get(from.itemId)!.virtual && !target.virtual;
    connections.push({ id: c.id, connection: c, from, to, selectable });
  }
  return { level, items, byId, connections };
}

export interface BreadcrumbEntry {
  level: Level;
  name: string;
  current: boolean;
}

/** "Main", then each enclosing Subsystem from the outermost. */
export function breadcrumb(canvas: Canvas, level: Level): BreadcrumbEntry[] {
  const index = indexCanvas(canvas);
  const chain: CanvasSubmodule[] = [];
  const seen = new Set<string>();
  for (let s = level === null ? undefined : index.submodules.get(level); s && !seen.has(s.id); ) {
    seen.add(s.id);
    chain.unshift(s);
    s = s.parentSubmoduleId ? index.submodules.get(s.parentSubmoduleId) : undefined;
  }
  return [
    { level: null, name: "Main", current: level === null },
    ...chain.map((s) => ({ level: s.id, name: s.name, current: s.id === level })),
  ];
}

/** The level on which a node or Subsystem is drawn (terminals always on top). */
export function levelOfItem(canvas: Canvas, id: string): Level {
  const index = indexCanvas(canvas);
  const sub = index.submodules.get(id);
  if (sub) return sub.parentSubmoduleId === "" ? null : sub.parentSubmoduleId;
  const node = index.nodes.get(id);
  if (!node || node.type === "Input" || node.type === "Output") return null;
  const owner = canvas.submodules.find((s) => s.nodeIds.includes(id));
  return owner ? owner.id : null;
}
