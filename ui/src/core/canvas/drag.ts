// Dragging one item: a press becomes a drag only after the pointer has moved
// 4 px on screen, so a click never nudges an item.
import { clampPosition, type Point } from "./geometry";

export const DRAG_THRESHOLD_PX = 4;

export type ItemDragEvent =
  | { type: "move"; id: string; position: Point }
  | { type: "end"; id: string; position: Point }
  | { type: "cancel"; id: string; position: Point };

export interface ItemDragOptions {
  /** Screen pixels per canvas unit at the moment. */
  getState(): { zoom: number };
  onChange(event: ItemDragEvent): void;
}

export interface ItemDrag {
  /** `start` is the item's canvas position, `pointer` the press point on screen. */
  pointerDown(id: string, start: Point, pointer: Point): void;
  pointerMove(pointer: Point): void;
  /** Sends "end" when the drag had become active; a plain click sends nothing. */
  pointerUp(pointer: Point): void;
  /** A cancelled pointer puts the item back where it started. */
  pointerCancel(): void;
  isActive(): boolean;
  destroy(): void;
}

export function createItemDrag(options: ItemDragOptions): ItemDrag {
  let pressed: { id: string; start: Point; pointer: Point } | null = null;
  let active = false;
  let last: Point | null = null;

  const positionAt = (pointer: Point): Point => {
    const zoom = options.getState().zoom;
    return clampPosition({
      x: pressed!.start.x + (pointer.x - pressed!.pointer.x) / zoom,
      y: pressed!.start.y + (pointer.y - pressed!.pointer.y) / zoom,
    });
  };

  const move = (pointer: Point) => {
    if (!pressed) return;
    if (!active && Math.hypot(pointer.x - pressed.pointer.x, pointer.y - pressed.pointer.y) < DRAG_THRESHOLD_PX) return;
    active = true;
    const position = positionAt(pointer);
    if (last && last.x === position.x && last.y === position.y) return;
    last = position;
    options.onChange({ type: "move", id: pressed.id, position });
  };

  const reset = () => {
    pressed = null;
    active = false;
    last = null;
  };

  return {
    pointerDown(id, start, pointer) {
      pressed = { id, start: { ...start }, pointer: { ...pointer } };
      active = false;
      last = null;
    },
    pointerMove: move,
    pointerUp(pointer) {
      if (!pressed) return;
      move(pointer);
      if (active) options.onChange({ type: "end", id: pressed.id, position: last ?? positionAt(pointer) });
      reset();
    },
    pointerCancel() {
      if (pressed && active) options.onChange({ type: "cancel", id: pressed.id, position: pressed.start });
      reset();
    },
    isActive: () => active,
    destroy: reset,
  };
}
