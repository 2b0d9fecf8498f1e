import { describe, expect, it } from "vitest";
import { computeLevel } from "./levels";
import { createWiring, resolveWire, type PortPress, type WiringEvent } from "./wiring";
import { testCanvas } from "./testCanvas";

const canvas = testCanvas();
const top = computeLevel(canvas, null);
const inside = computeLevel(canvas, "submodule1");
const at = (view: typeof top, id: string, side: "input" | "output", portId?: string): PortPress => ({
  item: view.byId.get(id)!, side, portId,
});

describe("resolving a wire", () => {
  it.each([
    ["output to Gain input", at(top, "in1", "output"), at(top, "node1", "input"), { source: "in1", target: "node1", targetPort: "input" }],
    ["input back to an output", at(top, "out2", "input"), at(top, "node2", "output"), { source: "node2", target: "out2", targetPort: "input" }],
    ["Divide input b", at(top, "in1", "output"), at(top, "node2", "input", "b"), { source: "in1", target: "node2", targetPort: "b" }],
    ["Divide without a port", at(top, "in1", "output"), at(top, "node2", "input"), { source: "in1", target: "node2", targetPort: "a" }],
    ["into a box port", at(top, "node1", "output"), at(top, "submodule1", "input", "input1"),
      { source: "node1", target: "@subsystem/submodule1/input/input1", targetPort: "input" }],
    ["out of a box port", at(top, "submodule1", "output", "output1"), at(top, "out1", "input"),
      { source: "@subsystem/submodule1/output/output1", target: "out1", targetPort: "input" }],
    ["from a boundary input", at(inside, "boundary-input-submodule1-input1", "output"), at(inside, "node3", "input"),
      { source: "@subsystem/submodule1/input/input1", target: "node3", targetPort: "input" }],
    ["into a boundary output", at(inside, "node3", "output"), at(inside, "boundary-output-submodule1-output1", "input"),
      { source: "node3", target: "@subsystem/submodule1/output/output1", targetPort: "input" }],
  ])("%s", (_name, origin, release, expected) => {
    expect(resolveWire(canvas, origin, release)).toEqual({ ...expected, sourcePort: "output" });
  });

  it.each([
    ["output to output", at(top, "node1", "output"), at(top, "node2", "output")],
    ["released nowhere", at(top, "node1", "output"), null],
    ["onto its own item", at(top, "node1", "output"), at(top, "node1", "input")],
    ["a box port without id", at(top, "node1", "output"), at(top, "submodule1", "input")],
    ["into an Input terminal", at(top, "node1", "output"), at(top, "in1", "input")],
  ])("sends nothing for %s", (_name, origin, release) => {
    expect(resolveWire(canvas, origin, release)).toBeNull();
  });

  it("sends nothing into a port held by a locked wire, but replaces an unlocked one", () => {
    const locked = testCanvas();
    for (const n of locked.nodes) if (n.id === "node1" || n.id === "out1" || n.id === "node2") n.locked = true;
    expect(resolveWire(locked, at(top, "in1", "output"), at(top, "out1", "input"))).toBeNull();
    expect(resolveWire(locked, at(top, "in1", "output"), at(top, "node2", "input", "b"))).toBeNull();
    expect(resolveWire(locked, at(top, "in1", "output"), at(top, "node2", "input", "a"))).not.toBeNull();
  });
});

describe("the wiring gesture", () => {
  it("follows the pointer and ends with the request, or null when cancelled", () => {
    const events: WiringEvent[] = [];
    const w = createWiring({ getState: () => ({ canvas }), onChange: (e) => events.push(e) });
    w.pointerDown(at(top, "in1", "output"), { x: 1, y: 2 });
    w.pointerMove({ x: 5, y: 6 });
    w.pointerUp(at(top, "node2", "input", "b"));
    expect(events.map((e) => e.type)).toEqual(["start", "move", "end"]);
    expect(events.at(-1)).toMatchObject({ request: { targetPort: "b" } });
    w.pointerDown(at(top, "in1", "output"), { x: 1, y: 2 });
    w.pointerCancel();
    expect(events.at(-1)).toEqual({ type: "end", request: null });
    expect(w.origin()).toBeNull();
  });
});
