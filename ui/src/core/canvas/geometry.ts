// Sizes, anchors, curves and rectangles of the Canvas, in canvas units (the
// zoom scales them on screen).

export const ITEM_WIDTH = 124;
export const ITEM_HEIGHT = 88;
/** Nothing is placed or dragged left of or above this. */
export const MIN_ITEM_POSITION = 16;
export const HALF_ITEM = { x: ITEM_WIDTH / 2, y: ITEM_HEIGHT / 2 } as const;

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function subsystemBoxHeight(inputPorts: number, outputPorts: number): number {
  return Math.max(104, 44 + 24 * Math.max(inputPorts, outputPorts));
}

export function clampPosition(p: Point): Point {
  return { x: Math.max(MIN_ITEM_POSITION, p.x), y: Math.max(MIN_ITEM_POSITION, p.y) };
}

/** The scrollable extent: always room to place items right of and below the last one. */
export function canvasExtent(positions: readonly Point[]): { width: number; height: number } {
  let maxX = 0;
  let maxY = 0;
  for (const p of positions) {
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  return { width: Math.max(3600, maxX + 800), height: Math.max(2000, maxY + 600) };
}

export function rectFromPoints(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

export function rectsOverlap(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

/** What an anchor needs to know about the item it sits on. */
export interface AnchorShape {
  x: number;
  y: number;
  height: number;
  /** Subsystem boxes: their port ids per side, for the (k + 1)/(n + 1) spacing. */
  inputPortIds?: readonly string[];
  outputPortIds?: readonly string[];
  /** Add, Subtract, Multiply and Divide take "a" and "b". */
  twoInputs?: boolean;
}

/** Where the k-th of n ports sits down the box, k from 0. */
export function portFraction(index: number, count: number): number {
  return (index + 1) / (count + 1);
}

function sideY(shape: AnchorShape, ids: readonly string[] | undefined, portId: string | undefined): number {
  if (ids && ids.length > 0) {
    const k = portId === undefined ? -1 : ids.indexOf(portId);
    if (k >= 0) return shape.y + portFraction(k, ids.length) * shape.height;
  }
  return shape.y + shape.height / 2;
}

export function outputAnchor(shape: AnchorShape, portId?: string): Point {
  return { x: shape.x + ITEM_WIDTH, y: sideY(shape, shape.outputPortIds, portId) };
}

/** portId: a box's port id, or "a" / "b" on a two-input Block. */
export function inputAnchor(shape: AnchorShape, portId?: string): Point {
  if (shape.twoInputs) {
    return { x: shape.x, y: shape.y + (portId === "b" ? 0.68 : 0.32) * shape.height };
  }
  return { x: shape.x, y: sideY(shape, shape.inputPortIds, portId) };
}

export interface Curve {
  from: Point;
  c1: Point;
  c2: Point;
  to: Point;
}

/** A wire leaves its source to the right and enters its target from the left. */
export function connectionCurve(from: Point, to: Point): Curve {
  const push = Math.max(56, 0.45 * Math.abs(to.x - from.x));
  return { from, c1: { x: from.x + push, y: from.y }, c2: { x: to.x - push, y: to.y }, to };
}

const r = (n: number) => Math.round(n * 100) / 100;

export function curvePath(c: Curve): string {
  return `M ${r(c.from.x)} ${r(c.from.y)} C ${r(c.c1.x)} ${r(c.c1.y)}, ${r(c.c2.x)} ${r(c.c2.y)}, ${r(c.to.x)} ${r(c.to.y)}`;
}
