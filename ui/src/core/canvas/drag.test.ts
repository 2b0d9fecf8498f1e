import { describe, expect, it } from "vitest";
import { createItemDrag, type ItemDragEvent } from "./drag";

function setup(zoom = 0.8) {
  const events: ItemDragEvent[] = [];
  const drag = createItemDrag({ getState: () => ({ zoom }), onChange: (e) => events.push(e) });
  return { drag, events };
}

describe("dragging an item", () => {
  it("is a click at 3 px and a move from 4 px", () => {
    const { drag, events } = setup();
    drag.pointerDown("node1", { x: 100, y: 100 }, { x: 500, y: 500 });
    drag.pointerMove({ x: 503, y: 500 });
    drag.pointerUp({ x: 503, y: 500 });
    expect(events).toEqual([]);

    drag.pointerDown("node1", { x: 100, y: 100 }, { x: 500, y: 500 });
    drag.pointerUp({ x: 504, y: 500 });
    expect(events).toEqual([
      { type: "move", id: "node1", position: { x: 105, y: 100 } },
      { type: "end", id: "node1", position: { x: 105, y: 100 } },
    ]);
  });
  it("divides the pointer movement by the zoom and stops at 16", () => {
    const { drag, events } = setup(2);
    drag.pointerDown("node1", { x: 40, y: 40 }, { x: 0, y: 0 });
    drag.pointerMove({ x: 100, y: -200 });
    expect(events.at(-1)).toEqual({ type: "move", id: "node1", position: { x: 90, y: 16 } });
  });
  it("puts the item back when the pointer is cancelled", () => {
    const { drag, events } = setup();
    drag.pointerDown("node1", { x: 100, y: 100 }, { x: 0, y: 0 });
    drag.pointerMove({ x: 80, y: 0 });
    drag.pointerCancel();
    expect(events.at(-1)).toEqual({ type: "cancel", id: "node1", position: { x: 100, y: 100 } });
    expect(drag.isActive()).toBe(false);
  });
});
