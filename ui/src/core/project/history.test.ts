import { describe, expect, it } from "vitest";
import { takeHistoryStep, type HistoryDirection } from "./history";

type Flags = { running: boolean; canUndo: boolean; canRedo: boolean };

function engine(shown: Flags, actual: Flags = shown) {
  const calls: string[] = [];
  let state = shown;
  return {
    calls,
    deps: {
      state: () => state,
      refresh: async () => {
        calls.push("refresh");
        state = actual;
      },
      clearSelection: () => calls.push("clearSelection"),
      step: async (which: HistoryDirection) => calls.push(which),
    },
  };
}

const idle = { running: false, canUndo: false, canRedo: false };

describe("undo and redo", () => {
  it.each([
    ["undo", { ...idle, canUndo: true }, true],
    ["redo", { ...idle, canRedo: true }, true],
    ["undo", { ...idle, canRedo: true }, false],
    ["redo", { ...idle, canUndo: true }, false],
    ["undo", { running: true, canUndo: true, canRedo: true }, false],
  ] as const)("%s with %o takes a step: %s", async (which, flags, taken) => {
    const { deps, calls } = engine(flags);
    expect(await takeHistoryStep(deps, which)).toBe(taken);
    expect(calls.includes("clearSelection")).toBe(taken);
    expect(calls.includes(which)).toBe(taken);
  });
  it("reads the flags again before refusing, since they may lag an edit", async () => {
    const stale = engine(idle, { ...idle, canUndo: true });
    expect(await takeHistoryStep(stale.deps, "undo")).toBe(true);
    expect(stale.calls).toEqual(["refresh", "clearSelection", "undo", "refresh"]);
    const empty = engine(idle);
    expect(await takeHistoryStep(empty.deps, "undo")).toBe(false);
    expect(empty.calls).toEqual(["refresh"]);
  });
});
