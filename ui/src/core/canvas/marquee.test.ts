import { describe, expect, it } from "vitest";
import { computeLevel } from "./levels";
import { clickSelection, createMarquee, marqueeSelection, type MarqueeEvent, type Selection } from "./marquee";
import { testCanvas } from "./testCanvas";

const level = computeLevel(testCanvas(), null);
const prior: Selection = { nodeIds: ["out2"], connectionIds: ["connection2"] };

function run(start: { x: number; y: number }, end: { x: number; y: number }, additive: boolean) {
  const events: MarqueeEvent[] = [];
  const m = createMarquee({
    getState: () => ({ selection: prior, items: level.items, connections: level.connections }),
    onChange: (e) => events.push(e),
  });
  m.pointerDown(start, additive);
  m.pointerMove(end);
  m.pointerUp(end);
  return events;
}

describe("the marquee", () => {
  it("of 2 × 2 units is a click: it clears the selection, or keeps it with Shift", () => {
    expect(run({ x: 1000, y: 1000 }, { x: 1002, y: 1002 }, false).at(-1)).toEqual({
      type: "end", selection: { nodeIds: [], connectionIds: [] },
    });
    expect(run({ x: 1000, y: 1000 }, { x: 1002, y: 1002 }, true).at(-1)).toEqual({ type: "end", selection: prior });
  });
  it("adds overlapping items and the wires between selected items", () => {
    // From the Input across the Gain: in1 (72…196) and node1 (300…424) at y 76…164.
    expect(run({ x: 150, y: 60 }, { x: 310, y: 70 }, false).at(-1)).toEqual({ type: "end", selection: { nodeIds: [], connectionIds: [] } });
    expect(run({ x: 150, y: 60 }, { x: 310, y: 80 }, false).at(-1)).toEqual({
      type: "end", selection: { nodeIds: ["in1", "node1"], connectionIds: ["connection1"] },
    });
    expect(run({ x: 310, y: 80 }, { x: 800, y: 100 }, true).at(-1)).toEqual({
      type: "end", selection: { nodeIds: ["out2", "out1", "node1"], connectionIds: ["connection2"] },
    });
  });
  it("counts 3 units in one direction as a drag and never selects boundary items", () => {
    const inside = computeLevel(testCanvas(), "submodule1");
    const all = marqueeSelection({ x: 0, y: 0 }, { x: 3000, y: 3000 }, { nodeIds: [], connectionIds: [] }, inside.items, inside.connections);
    expect(all).toEqual({ nodeIds: ["node3"], connectionIds: [] });
    expect(marqueeSelection({ x: 300, y: 0 }, { x: 303, y: 100 }, prior, level.items, level.connections).nodeIds).toEqual(["out2", "node1"]);
  });
});

describe("a press on an item", () => {
  const gain = level.byId.get("node1")!;
  const input = level.byId.get("in1")!;
  const boundary = computeLevel(testCanvas(), "submodule1").items.find((i) => i.virtual)!;
  it.each<[string, Selection, typeof gain, boolean, Selection]>([
    ["selects only that item", prior, gain, false, { nodeIds: ["node1"], connectionIds: [] }],
    ["with a modifier adds it and the wires to selected items", { nodeIds: ["in1", "out2"], connectionIds: [] }, gain, true,
      { nodeIds: ["in1", "out2", "node1"], connectionIds: ["connection1"] }],
    ["with a modifier removes a selected item and its wires", { nodeIds: ["in1", "node1", "out1"], connectionIds: ["connection1", "connection2"] }, input, true,
      { nodeIds: ["node1", "out1"], connectionIds: ["connection2"] }],
    ["on a boundary item clears the selection", prior, boundary, false, { nodeIds: [], connectionIds: [] }],
    ["with a modifier on a boundary item changes nothing", prior, boundary, true, prior],
  ])("%s", (_case, before, item, toggle, after) => {
    expect(clickSelection(before, item, toggle, level.connections)).toEqual(after);
  });
});
