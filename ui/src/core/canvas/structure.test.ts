import { describe, expect, it } from "vitest";
import { expandedForLevel, rowFlagsText, structureMenu, structureRows } from "./structure";
import { subsystem, testCanvas, testState } from "./testCanvas";

describe("the Structure tree", () => {
  const canvas = testCanvas();
  canvas.submodules.push(subsystem("submodule2", { name: "Inner", parentSubmoduleId: "submodule1", locked: true }));
  canvas.nodes.find((n) => n.id === "node1")!.processor = { bypassed: true };
  const state = testState(canvas);
  const show = (expanded: string[]) =>
    structureRows(canvas, state, new Set(expanded)).map((r) => `${r.indent}:${r.label}:${r.detail}${r.count !== undefined ? `:${r.count}` : ""}`);

  it("starts with Main and its collapsed groups, top Subsystems and top Blocks", () => {
    expect(show(["root"])).toEqual([
      "7:Main:Signal Flow", "23:Inputs::1", "23:Outputs::2", "23:Tweeter:Subsystem", "30:Gain:Block", "30:Divide:Block",
    ]);
    expect(show([])).toEqual(["7:Main:Signal Flow"]);
  });
  it("indents ports, nested Subsystems, Blocks and terminals by depth", () => {
    expect(show(["root", "group:outputs", "submodule1"])).toEqual([
      "7:Main:Signal Flow", "23:Inputs::1", "23:Outputs::2", "30:Output 1:Output", "30:Output 2:Output",
      "23:Tweeter:Subsystem", "62:Input 1:Input port", "62:Output 1:Output port", "39:Inner:Subsystem", "46:Peaking Filter:Block",
      "30:Gain:Block", "30:Divide:Block",
    ]);
  });
  it("expands the active level's ancestors and lists flags", () => {
    expect(expandedForLevel(canvas, "submodule2")).toEqual(["root", "submodule2", "submodule1"]);
    const rows = structureRows(canvas, state, new Set(["root", "group:outputs", "submodule1"]));
    expect(rows.filter((r) => rowFlagsText(r) !== "").map((r) => `${r.label}=${rowFlagsText(r)}`)).toEqual([
      "Output 1=Muted", "Inner=Locked", "Gain=Bypassed",
    ]);
    const portRow = rows.find((r) => r.kind === "port")!;
    expect([portRow.level, portRow.itemId]).toEqual(["submodule1", null]);
  });
  it("opens the Canvas menu of every row: items, Subsystems, ports, groups and Main", () => {
    const rows = structureRows(canvas, state, new Set(["root", "group:inputs", "submodule1"]));
    const menu = (label: string) => structureMenu(canvas, rows.find((r) => r.label === label)!);
    expect(menu("Main")).toEqual({ level: null, target: { kind: "canvas", point: { x: 16, y: 16 } } });
    expect(menu("Inputs")).toEqual(menu("Main"));
    expect(menu("Input 1")).toEqual({ level: null, selectId: "in1", target: { kind: "item", itemId: "in1" } });
    expect(menu("Inner")).toEqual({ level: "submodule1", selectId: "submodule2", target: { kind: "item", itemId: "submodule2" } });
    const port = rows.find((r) => r.kind === "port")!;
    expect(structureMenu(canvas, port)).toEqual({ level: "submodule1", target: { kind: "item", itemId: port.portItemId } });
    expect(port.portItemId).toMatch(/^boundary-input-submodule1-/);
  });
});
