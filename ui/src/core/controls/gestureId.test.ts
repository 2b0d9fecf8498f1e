import { describe, expect, it } from "vitest";
import { createGestureId } from "./gestureId";

describe("createGestureId", () => {
  it("joins the prefix, the time in base 36 and a counter in base 36", () => {
    const first = createGestureId("volume", 1_700_000_000_000);
    const match = /^volume-([0-9a-z]+)-([0-9a-z]+)$/.exec(first);
    expect(match).not.toBeNull();
    expect(parseInt(match![1], 36)).toBe(1_700_000_000_000);
    const second = createGestureId("delay", 1_700_000_000_000);
    expect(second.startsWith("delay-")).toBe(true);
    expect(parseInt(second.split("-")[2], 36)).toBe(parseInt(match![2], 36) + 1);
  });

  it("never repeats within a page, even within one millisecond", () => {
    const ids = Array.from({ length: 100 }, () => createGestureId("volume", 5));
    expect(new Set(ids).size).toBe(100);
  });
});
