import { describe, expect, it } from "vitest";
import { createLibraryDrag, dragPreview, dropPosition, librarySections, nextTerminalChannel, type LibraryDragEvent } from "./library";
import { node, testCanvas, testState } from "./testCanvas";

describe("terminals in the Library", () => {
  it("offer the first free channel, then a new one, and are all placed at 16", () => {
    const canvas = testCanvas();
    const state = testState(canvas);
    expect(nextTerminalChannel(canvas, state, "Input")).toBe(1);
    canvas.nodes = canvas.nodes.filter((n) => n.id !== "out1");
    expect(nextTerminalChannel(canvas, state, "Output")).toBe(0);

    const full = testCanvas();
    full.nodes = Array.from({ length: 16 }, (_, i) => node(`in${i + 1}`, "Input", 72, 76 + i * 116));
    const sixteen = { ...testState(full), inputCount: 16 };
    const io = librarySections(full, sixteen, null, "")[0];
    expect(io.name).toBe("In / Out");
    expect(io.entries.map((e) => [e.name, e.caption, e.enabled, e.reason])).toEqual([
      ["Input", "All placed", false, "All input channels are already on the Canvas"],
      ["Output", "16 available", true, ""],
    ]);
  });
  it("add ports instead inside a Subsystem", () => {
    const io = librarySections(testCanvas(), testState(), "submodule1", "")[0];
    expect(io.entries.map((e) => [e.caption, e.payload])).toEqual([
      ["Add an input port", { kind: "port", isInput: true }],
      ["Add an output port", { kind: "port", isInput: false }],
    ]);
  });
});

describe("searching the Library", () => {
  it("matches name or description, trimmed and ignoring case, and offers no IIR Filter", () => {
    const names = (q: string) => librarySections(testCanvas(), testState(), null, q).map((s) => [s.name, s.entries.map((e) => e.name)]);
    expect(names("  SHELF ")).toEqual([["Filters", ["Low Shelving Filter", "High Shelving Filter"]]]);
    expect(names("protected")).toEqual([["Math", ["Divide"]]]);
    expect(names("").map(([n]) => n)).toEqual(["In / Out", "Level", "Filters", "Time", "Math"]);
    expect(names("iir")).toEqual([]);
  });
});

describe("dropping", () => {
  it("places the item's corner half an item up-left of the pointer, at least at (16, 16)", () => {
    expect(dropPosition({ x: 0, y: 0 })).toEqual({ x: 16, y: 16 });
    expect(dropPosition({ x: 400, y: 300 })).toEqual({ x: 338, y: 256 });
  });
  it("previews shelving Blocks by their short titles and terminals by channel", () => {
    expect(dragPreview({ kind: "block", blockKind: "High Shelving Filter" }).title).toBe("High Shelving");
    expect(dragPreview({ kind: "terminal", terminal: "Output", channelIndex: 4 })).toMatchObject({ title: "Output 5", subtitle: "Signal output" });
    expect(dragPreview({ kind: "port", isInput: true }).subtitle).toBe("Subsystem input port");
  });
  it("starts after 5 px and adds only when released over the Canvas", () => {
    const events: LibraryDragEvent[] = [];
    const drag = createLibraryDrag({ onChange: (e) => events.push(e) });
    const payload = { kind: "block", blockKind: "Gain" } as const;
    drag.pointerDown(payload, { x: 0, y: 0 });
    drag.pointerMove({ x: 4, y: 0 });
    drag.pointerUp({ x: 4, y: 0 }, true);
    expect(events).toEqual([]);
    drag.pointerDown(payload, { x: 0, y: 0 });
    drag.pointerMove({ x: 5, y: 0 });
    drag.pointerUp({ x: 50, y: 0 }, false);
    drag.pointerDown(payload, { x: 0, y: 0 });
    drag.pointerMove({ x: 0, y: 9 });
    drag.pointerUp({ x: 60, y: 70 }, true);
    expect(events.map((e) => e.type)).toEqual(["start", "cancel", "start", "drop"]);
    expect(events.at(-1)).toEqual({ type: "drop", payload, pointer: { x: 60, y: 70 } });
  });
});
