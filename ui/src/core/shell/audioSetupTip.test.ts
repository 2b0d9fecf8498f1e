import { describe, expect, it } from "vitest";
import { placeAudioSetupTip } from "./audioSetupTip";

const button = { left: 1200, top: 8, right: 1320, bottom: 38 };

describe("placeAudioSetupTip", () => {
  it.each([
    // Canvas between a sidebar and the Inspector: its top right corner.
    ["a Canvas left of the Inspector", { left: 350, top: 84, right: 1128, bottom: 900 }, { left: 816, top: 96, width: 300, arrowX: null }],
    // Inspector collapsed: right-aligned to the button.
    ["a Canvas reaching under the button", { left: 350, top: 84, right: 1440, bottom: 900 }, { left: 1020, top: 96, width: 300, arrowX: null }],
    // The narrowest main window: the tip narrows to the Canvas, never past its left edge.
    ["a narrow Canvas", { left: 352, top: 84, right: 668, bottom: 620 }, { left: 364, top: 96, width: 292, arrowX: null }],
    // Without a Canvas it hangs from the button, the arrow under the button's centre.
    ["no Canvas shown", null, { left: 1020, top: 47, width: 300, arrowX: 240 }],
    ["a hidden Canvas", { left: 0, top: 0, right: 0, bottom: 0 }, { left: 1020, top: 47, width: 300, arrowX: 240 }],
  ] as const)("over %s", (_case, canvas, placement) => {
    expect(placeAudioSetupTip(button, canvas, 1440)).toEqual(placement);
  });

  it("stays inside the window", () => {
    const p = placeAudioSetupTip({ left: 900, top: 8, right: 1010, bottom: 38 }, { left: 700, top: 84, right: 980, bottom: 600 }, 980);
    expect(p.left + p.width).toBeLessThanOrEqual(980 - 12);
    expect(p.left).toBeGreaterThanOrEqual(700 + 12);
  });
});
