import { describe, expect, it } from "vitest";
import { placePopover } from "./popoverPlacement";

const viewport = { width: 1280, height: 800 };
const size = { width: 300, height: 200 };

describe("placePopover", () => {
  it.each([
    ["below the button, right-aligned, 7 px away", { left: 900, top: 10, right: 1000, bottom: 40 }, { left: 700, top: 47, side: "below" }],
    ["kept 8 px from the left edge", { left: 10, top: 10, right: 120, bottom: 40 }, { left: 8, top: 47, side: "below" }],
    ["kept 8 px from the right edge", { left: 1250, top: 10, right: 1290, bottom: 40 }, { left: 972, top: 47, side: "below" }],
    ["flipped above with no room below", { left: 900, top: 700, right: 1000, bottom: 730 }, { left: 700, top: 493, side: "above" }],
    ["below when it just fits", { left: 900, top: 555, right: 1000, bottom: 585 }, { left: 700, top: 592, side: "below" }],
  ] as const)("%s", (_case, anchor, placement) => {
    expect(placePopover(anchor, size, viewport)).toEqual(placement);
  });

  it.each([
    ["at the button's left edge", { left: 100, top: 10, right: 130, bottom: 40 }, 100],
    ["kept 8 px from the left edge", { left: 2, top: 10, right: 30, bottom: 40 }, 8],
    ["kept 8 px from the right edge", { left: 1200, top: 10, right: 1230, bottom: 40 }, 972],
  ] as const)("left-aligned: %s", (_case, anchor, left) => {
    expect(placePopover(anchor, size, viewport, "left")).toEqual({ left, top: 47, side: "below" });
  });

  it("keeps the left edge inside a window narrower than the popover", () => {
    for (const align of ["left", "right"] as const) {
      expect(placePopover({ left: 100, top: 10, right: 130, bottom: 40 }, size, { width: 250, height: 800 }, align).left).toBe(8);
    }
  });

  it("takes the roomier side when neither fits, keeping the top inside the window", () => {
    const tall = { width: 300, height: 700 };
    expect(placePopover({ left: 900, top: 500, right: 1000, bottom: 530 }, tall, viewport)).toEqual({ left: 700, top: 8, side: "above" });
    expect(placePopover({ left: 900, top: 100, right: 1000, bottom: 130 }, tall, viewport).side).toBe("below");
  });
});
