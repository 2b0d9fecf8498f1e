import { describe, expect, it } from "vitest";
import { clampMenuPosition, contextMenu, type MenuContext } from "./contextMenu";
import { computeLevel } from "./levels";
import { testCanvas, testState } from "./testCanvas";

function ctx(selection: string[], extra: Partial<MenuContext> = {}): MenuContext {
  const canvas = testCanvas();
  return {
    canvas, state: testState(canvas), level: computeLevel(canvas, null), selection: { nodeIds: selection, connectionIds: [] },
    zoom: 0.8, hasCopied: false, shortcut: (k) => `Ctrl ${k}`, ...extra,
  };
}

const rows = (m: ReturnType<typeof contextMenu>) => m!.entries.map((e) => `${e.label}|${e.caption}|${e.enabled ? "on" : "off"}`);

describe("context menus", () => {
  it("on the background offer paste once copied and Actual Size away from the default zoom", () => {
    const menu = contextMenu({ kind: "canvas", point: { x: 0, y: 0 } }, ctx([]));
    expect(menu!.heading).toBe("CANVAS");
    expect(rows(menu)).toEqual([
      "Paste Here|Ctrl V|off", "Select All|Ctrl A|on", "New Subsystem||on", "Fit to Content||on", "Actual Size|100%|off",
    ]);
    expect(rows(contextMenu({ kind: "canvas", point: { x: 0, y: 0 } }, ctx([], { hasCopied: true, zoom: 1 })))[0]).toBe("Paste Here|Ctrl V|on");
  });
  it("on a Gain Block offer Create Subsystem for a qualifying selection, bypass and invert", () => {
    const menu = contextMenu({ kind: "item", itemId: "node1" }, ctx(["node1", "node2"]));
    expect(menu!.heading).toBe("Gain");
    expect(rows(menu)).toEqual([
      "Create Subsystem|2 Blocks|on", "Lock|L|on", "Bypass ON|B|on", "Invert ON|I|on", "Delete|Del|on",
    ]);
  });
  it.each([
    ["a terminal", ["node1", "out1"], [], "Terminals stay outside a Subsystem."],
    ["a locked Block", ["node1", "node2"], ["node2"], "Unlock the Blocks to group them."],
  ])("with %s selected show Create Subsystem disabled with the reason", (_case, selection, locked, reason) => {
    const c = ctx(selection);
    for (const n of c.canvas.nodes) n.locked = locked.includes(n.id);
    const create = contextMenu({ kind: "item", itemId: "node1" }, c)!.entries[0];
    expect(create).toEqual({ action: "createSubsystem", label: "Create Subsystem", caption: "2 Blocks", enabled: false, reason });
  });
  it("on an Output offer analysis, mute and Remove", () => {
    expect(contextMenu({ kind: "item", itemId: "out1" }, ctx(["out1"]))!.heading).toBe("Output 1");
    expect(rows(contextMenu({ kind: "item", itemId: "out1" }, ctx(["out1"])))).toEqual([
      "Analyze Output|Complete path|on", "Lock|L|on", "Mute OFF|M|on", "Remove|Del|on",
    ]);
  });
  it("on a protected Subsystem disable dissolving and deleting", () => {
    const c = ctx(["submodule1"]);
    c.canvas.nodes.find((n) => n.id === "node3")!.locked = true;
    const menu = contextMenu({ kind: "item", itemId: "submodule1" }, c);
    expect(menu!.heading).toBe("TWEETER");
    expect(rows(menu)).toEqual([
      "Enter Subsystem|Open Canvas|on", "Lock|L|on", "Rename…|Set label|on", "Dissolve Subsystem|Restore Blocks|off",
      "Delete Subsystem|Del|off",
    ]);
  });
  it("on wires and ports show Locked when the ends or the owner are locked", () => {
    const c = ctx([]);
    for (const n of c.canvas.nodes) n.locked = n.id === "node1" || n.id === "out1";
    expect(rows(contextMenu({ kind: "connection", connectionId: "connection2" }, c))).toEqual(["Disconnect|Locked|off"]);
    expect(rows(contextMenu({ kind: "connection", connectionId: "connection1" }, c))).toEqual(["Disconnect|Del|on"]);
    c.canvas.submodules[0].locked = true;
    const inside = { ...c, level: computeLevel(c.canvas, "submodule1") };
    const port = contextMenu({ kind: "item", itemId: "boundary-input-submodule1-input1" }, inside);
    expect([port!.heading, ...rows(port)]).toEqual(["SUBSYSTEM PORT", "Remove Port|Locked|off"]);
  });
  it.each([
    ["canvas", { x: 990, y: 790 }, { x: 760, y: 515 }],
    ["item", { x: 990, y: 790 }, { x: 780, y: 390 }],
    ["connection", { x: 10, y: 790 }, { x: 10, y: 680 }],
    ["port", { x: 10, y: 790 }, { x: 10, y: 670 }],
  ] as const)("keep the %s menu inside a 1000 × 800 window", (placement, point, expected) => {
    expect(clampMenuPosition(point, placement, { width: 1000, height: 800 })).toEqual(expected);
  });
});
