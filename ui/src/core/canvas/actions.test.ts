import { describe, expect, it } from "vitest";
import {
  canCut, createSubsystemRequest, deleteRequest, lockRequest, pasteCentre, pruneSelection, selectAll, selectionLockRequest,
  toggleRequest,
} from "./actions";
import { computeLevel } from "./levels";
import { indexCanvas, subsystemProtected } from "./locks";
import { subsystem, testCanvas, testState } from "./testCanvas";

function lockedCanvas(...ids: string[]) {
  const canvas = testCanvas();
  for (const n of canvas.nodes) n.locked = ids.includes(n.id);
  for (const s of canvas.submodules) s.locked = ids.includes(s.id);
  return canvas;
}

describe("delete and cut", () => {
  it("do nothing for an empty selection or one that holds a locked Block", () => {
    const canvas = lockedCanvas("node2");
    expect(deleteRequest(canvas, { nodeIds: [], connectionIds: [] })).toBeNull();
    expect(deleteRequest(canvas, { nodeIds: ["node1", "node2"], connectionIds: [] })).toBeNull();
    expect(canCut(canvas, { nodeIds: ["node1", "node2"], connectionIds: [] })).toBe(false);
    expect(deleteRequest(canvas, { nodeIds: ["node1"], connectionIds: ["connection2"] })).toEqual({
      nodeIds: ["node1"], connectionIds: ["connection2"],
    });
  });
  it("refuse a Subsystem with anything locked inside and a wire locked at both ends", () => {
    const nested = lockedCanvas("node3");
    expect(subsystemProtected(indexCanvas(nested), "submodule1")).toBe(true);
    expect(deleteRequest(nested, { nodeIds: ["submodule1"], connectionIds: [] })).toBeNull();
    const wire = lockedCanvas("node1", "out1");
    expect(deleteRequest(wire, { nodeIds: [], connectionIds: ["connection2"] })).toBeNull();
    expect(deleteRequest(wire, { nodeIds: [], connectionIds: ["connection1"] })).not.toBeNull();
  });
});

describe("Create Subsystem", () => {
  const canvas = testCanvas();
  const top = computeLevel(canvas, null);
  it("takes two or more unlocked Blocks or Subsystems of the level, placed at their mean", () => {
    expect(createSubsystemRequest(canvas, top, { nodeIds: ["node1", "submodule1"], connectionIds: [] })).toEqual({
      ids: ["node1", "submodule1"], x: 410, y: 188,
    });
  });
  it.each([
    ["one Block", ["node1"]],
    ["a terminal", ["node1", "in1"]],
    ["a Block of another level", ["node1", "node3"]],
  ])("refuses %s", (_name, nodeIds) => {
    expect(createSubsystemRequest(canvas, top, { nodeIds, connectionIds: [] })).toBeNull();
  });
  it("refuses a locked Block", () => {
    const locked = lockedCanvas("node2");
    expect(createSubsystemRequest(locked, computeLevel(locked, null), { nodeIds: ["node1", "node2"], connectionIds: [] })).toBeNull();
  });
});

describe("lock, bypass, invert and mute", () => {
  it("lock the selection when the item is in it, and unlock only when all are locked", () => {
    const canvas = lockedCanvas("node1");
    const item = computeLevel(canvas, null).byId.get("node1")!;
    expect(lockRequest(canvas, item, { nodeIds: ["node1", "node2"], connectionIds: [] })).toEqual({ ids: ["node1", "node2"], locked: true });
    expect(lockRequest(canvas, item, { nodeIds: ["node2"], connectionIds: [] })).toEqual({ ids: ["node1"], locked: false });
    expect(selectionLockRequest(canvas, { nodeIds: [], connectionIds: [] })).toBeNull();
  });
  it("toggle only what applies", () => {
    const canvas = lockedCanvas("node2");
    const state = testState(canvas);
    const level = computeLevel(canvas, null);
    const get = (id: string) => level.byId.get(id);
    expect(toggleRequest(state, get("node1"), "bypass")).toEqual({ path: "nodes.node1.bypassed", value: true });
    expect(toggleRequest(state, get("node1"), "invert")).toEqual({ path: "nodes.node1.polarityInverted", value: true });
    expect(toggleRequest(state, get("out1"), "mute")).toEqual({ path: "outputs.0.mute", value: false });
    expect(toggleRequest(state, get("node2"), "bypass")).toBeNull();
    expect(toggleRequest(state, get("in1"), "mute")).toBeNull();
    expect(toggleRequest(state, get("in1"), "bypass")).toBeNull();
  });
});

describe("selection", () => {
  it("selects every item that is no port and the selectable wires between them, and prunes what went", () => {
    const canvas = testCanvas();
    const inside = computeLevel(canvas, "submodule1");
    expect(selectAll(inside)).toEqual({ nodeIds: ["node3"], connectionIds: [] });
    const top = computeLevel(canvas, null);
    expect(selectAll(top).connectionIds).toEqual(["connection1", "connection2", "connection3", "connection4", "connection7"]);
    const kept = { nodeIds: ["node1"], connectionIds: ["connection1"] };
    expect(pruneSelection(kept, top)).toBe(kept);
    expect(pruneSelection({ nodeIds: ["node1", "node3"], connectionIds: ["connection5"] }, top)).toEqual({ nodeIds: ["node1"], connectionIds: [] });
  });
  it("pastes at the clicked point or the middle of the visible area", () => {
    expect(pasteCentre({ zoom: 1, scrollX: 0, scrollY: 0 }, { width: 800, height: 600 }, { x: 16, y: 16 })).toEqual({ x: 78, y: 60 });
    expect(pasteCentre({ zoom: 2, scrollX: 200, scrollY: 100 }, { width: 800, height: 600 })).toEqual({ x: 238, y: 156 });
  });
});

describe("protection", () => {
  it("reaches through nested Subsystems", () => {
    const canvas = testCanvas();
    canvas.submodules.push(subsystem("inner", { parentSubmoduleId: "submodule1", locked: true }));
    expect(subsystemProtected(indexCanvas(canvas), "submodule1")).toBe(true);
  });
});
