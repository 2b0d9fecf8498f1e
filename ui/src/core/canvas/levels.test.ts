import { describe, expect, it } from "vitest";
import { breadcrumb, computeLevel, levelExists, levelOfItem } from "./levels";
import { subsystem, testCanvas } from "./testCanvas";

describe("the top level", () => {
  const view = computeLevel(testCanvas(), null);
  it("shows terminals, Blocks outside Subsystems and the top Subsystems", () => {
    expect(view.items.map((i) => `${i.id}:${i.kind}`)).toEqual([
      "in1:input", "out1:output", "out2:output", "node1:block", "node2:block", "submodule1:subsystem",
    ]);
    expect(view.byId.get("submodule1")!.height).toBe(104);
  });
  it("maps wires to the box's ports and drops those into the box's inside", () => {
    expect(view.connections.map((c) => [c.id, c.from, c.to])).toEqual([
      ["connection1", { itemId: "in1" }, { itemId: "node1" }],
      ["connection2", { itemId: "node1" }, { itemId: "out1" }],
      ["connection3", { itemId: "node1" }, { itemId: "node2", portId: "b" }],
      ["connection4", { itemId: "in1" }, { itemId: "submodule1", portId: "input1" }],
      ["connection7", { itemId: "submodule1", portId: "output1" }, { itemId: "out2" }],
    ]);
    expect(view.connections.every((c) => c.selectable)).toBe(true);
  });
});

describe("inside a Subsystem", () => {
  const canvas = testCanvas();
  canvas.nodes.push({ ...canvas.nodes[3], id: "stray" });
  canvas.submodules[0].nodeIds.push("in1", "stray");
  canvas.submodules.push(subsystem("submodule2", { parentSubmoduleId: "submodule1", x: 5, y: 6 }));
  canvas.connections.push({ id: "self", source: "stray", target: "stray" });
  const view = computeLevel(canvas, "submodule1");
  it("shows its Blocks and child Subsystems and one boundary item per port, never terminals", () => {
    expect(view.items.map((i) => i.id)).toEqual([
      "node3", "stray", "submodule2", "boundary-input-submodule1-input1", "boundary-output-submodule1-output1",
    ]);
    const b = view.byId.get("boundary-input-submodule1-input1")!;
    expect([b.virtual, b.x, b.y, b.ownerId, b.port!.name]).toEqual([true, 190, 500, "submodule1", "Input 1"]);
  });
  it("draws the wires through its own ports but does not let them be selected", () => {
    expect(view.connections.map((c) => [c.id, c.from.itemId, c.to.itemId, c.selectable])).toEqual([
      ["connection5", "boundary-input-submodule1-input1", "node3", false],
      ["connection6", "node3", "boundary-output-submodule1-output1", false],
    ]);
  });
});

describe("navigation data", () => {
  const canvas = testCanvas();
  canvas.submodules.push(subsystem("submodule2", { name: "Inner", parentSubmoduleId: "submodule1" }));
  canvas.submodules[0].nodeIds.push("node2");
  it("builds the breadcrumb from the outermost Subsystem", () => {
    expect(breadcrumb(canvas, "submodule2")).toEqual([
      { level: null, name: "Main", current: false },
      { level: "submodule1", name: "Tweeter", current: false },
      { level: "submodule2", name: "Inner", current: true },
    ]);
    expect(breadcrumb(canvas, null)).toEqual([{ level: null, name: "Main", current: true }]);
  });
  it("knows where each item is drawn and which levels exist", () => {
    expect(["in1", "node1", "node2", "submodule1", "submodule2"].map((id) => levelOfItem(canvas, id))).toEqual([
      null, null, "submodule1", null, "submodule1",
    ]);
    expect([levelExists(canvas, null), levelExists(canvas, "submodule2"), levelExists(canvas, "gone")]).toEqual([true, true, false]);
  });
});
