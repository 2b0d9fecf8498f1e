import { describe, expect, it } from "vitest";
import { createGroupingReporter, GROUP_LOCKED, GROUP_OTHER_LEVEL, GROUP_TERMINALS, GROUP_TOO_FEW, groupingOf } from "./grouping";
import { computeLevel } from "./levels";
import { testCanvas } from "./testCanvas";

describe("groupingOf", () => {
  const canvas = testCanvas();
  const top = computeLevel(canvas, null);

  it("groups Blocks and Subsystems of the level shown at their mean position", () => {
    expect(groupingOf(canvas, top, { nodeIds: ["node1", "node2", "submodule1"], connectionIds: [] })).toEqual({
      request: { ids: ["node1", "node2", "submodule1"], x: (300 + 300 + 520) / 3, y: (76 + 300 + 300) / 3 },
    });
  });

  it.each<[string, string[], string[], string]>([
    ["nothing", [], [], GROUP_TOO_FEW],
    ["one Block", ["node1"], [], GROUP_TOO_FEW],
    ["an Input terminal", ["node1", "in1"], [], GROUP_TERMINALS],
    ["an Output terminal alone", ["out1"], [], GROUP_TERMINALS],
    ["a terminal and a locked Block", ["node1", "out1"], ["node1"], GROUP_TERMINALS],
    ["a locked Block", ["node1", "node2"], ["node2"], GROUP_LOCKED],
    ["a Subsystem with a locked Block inside", ["node1", "submodule1"], ["node3"], GROUP_LOCKED],
    ["a Block of another level", ["node1", "node3"], [], GROUP_OTHER_LEVEL],
  ])("refuses %s with its reason", (_case, nodeIds, locked, reason) => {
    const c = testCanvas();
    for (const n of c.nodes) n.locked = locked.includes(n.id);
    expect(groupingOf(c, computeLevel(c, null), { nodeIds, connectionIds: [] })).toEqual({ reason });
  });

  it("groups inside a Subsystem too", () => {
    const c = testCanvas();
    c.nodes.push({ ...c.nodes.find((n) => n.id === "node3")!, id: "node4", y: 600 });
    c.submodules[0].nodeIds.push("node4");
    const inner = computeLevel(c, "submodule1");
    expect(groupingOf(c, inner, { nodeIds: ["node3", "node4"], connectionIds: [] })).toMatchObject({ request: { ids: ["node3", "node4"] } });
  });
});

describe("createGroupingReporter", () => {
  it("sends whether the selection can be grouped, and why not, only when that changes", () => {
    const c = testCanvas();
    const sent: [boolean, string][] = [];
    const report = createGroupingReporter((groupable, reason) => sent.push([groupable, reason]));
    const select = (nodeIds: string[], locked: string[] = []) => {
      for (const n of c.nodes) n.locked = locked.includes(n.id);
      report(groupingOf(c, computeLevel(c, null), { nodeIds, connectionIds: [] }));
    };
    select(["node1", "in1"]);
    select(["out1"]);
    select(["node1", "node2"]);
    select(["node2", "node1"]);
    select(["node1", "node2"], ["node1"]);
    select(["node1", "node2"], ["node2"]);
    select(["node1", "node2"]);
    select([]);
    expect(sent).toEqual([
      [false, GROUP_TERMINALS],
      [true, ""],
      [false, GROUP_LOCKED],
      [true, ""],
      [false, GROUP_TOO_FEW],
    ]);
  });
});
