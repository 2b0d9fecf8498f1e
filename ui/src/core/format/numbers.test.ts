import { describe, expect, it } from "vitest";
import { clamp, roundTo } from "./numbers";

describe("roundTo", () => {
  it.each([
    [1.005, 2, 1.01],
    [1059.4630943592953, 1, 1059.5],
    [-0.04, 1, 0],
    [-1.05, 1, -1.1],
    [1e-7, 2, 0],
    [123456789.123, 1, 123456789.1],
    [12.345, 0, 12],
    [0.1 + 0.2, 2, 0.3],
  ])("rounds %d to %d places as %d", (value, places, expected) => {
    expect(roundTo(value, places)).toBe(expected);
  });
});

describe("clamp", () => {
  it("keeps values inside the range", () => {
    expect([clamp(99, -100, 12), clamp(-200, -100, 12), clamp(3, -100, 12)]).toEqual([12, -100, 3]);
  });
});
