import { describe, expect, it } from "vitest";
import { sharedPhysicalOutputNote } from "./sharedOutputs";

const outputs = (...channels: unknown[]) => channels.map((physicalChannel) => ({ physicalChannel }) as { physicalChannel: number });

describe("outputs sharing a physical output", () => {
  it.each([
    ["each on its own", outputs(1, 2, 3, 4), 1, null],
    ["one other", outputs(1, 1, 3, 4), 1, "Also used by Output 1"],
    ["several others, in order", outputs(2, 5, 2, 2), 2, "Also used by Output 1, Output 4"],
    ["the first of a pair", outputs(3, 4, 3), 0, "Also used by Output 3"],
    ["a missing channel counts as 1", outputs(undefined, 1), 1, "Also used by Output 1"],
    ["an index outside the list", outputs(1, 1), 5, null],
  ])("%s", (_, list, index, note) => {
    expect(sharedPhysicalOutputNote(list, index)).toBe(note);
  });
});
