// Where the Audio Setup tip goes. It is shown only while the Canvas is empty,
// so the empty Canvas is the one place it can sit without hiding anything a
// user needs (the Inspector, the sidebar, the Canvas's own bar): its top right
// corner, inset by a margin, right-aligned to the Audio Setup button where
// the Canvas reaches under it.

import type { Rect } from "../controls/popoverPlacement";

export interface TipPlacement {
  left: number;
  top: number;
  width: number;
  /** Where the arrow points up at the button, from the tip's left edge; null when the tip is not hanging from it. */
  arrowX: number | null;
}

export const TIP_WIDTH = 300;
export const TIP_MIN_WIDTH = 220;
export const TIP_MARGIN = 12;
const ARROW_INSET = 20;

/**
 * `button` is the Audio Setup button; `canvas` the empty Canvas area, or null
 * when it is not shown (then the tip hangs below the button as a popover does).
 */
export function placeAudioSetupTip(button: Rect, canvas: Rect | null, viewportWidth: number): TipPlacement {
  const buttonCentre = (button.left + button.right) / 2;
  const usable = canvas !== null && canvas.right - canvas.left > 0 && canvas.bottom - canvas.top > 0;
  let left: number;
  let top: number;
  let width: number;
  if (usable) {
    width = Math.max(TIP_MIN_WIDTH, Math.min(TIP_WIDTH, canvas.right - canvas.left - 2 * TIP_MARGIN));
    // Right-aligned to the button when that keeps it inside the Canvas, else the Canvas's right corner.
    const right = Math.min(button.right, canvas.right - TIP_MARGIN);
    left = Math.max(canvas.left + TIP_MARGIN, right - width);
    top = canvas.top + TIP_MARGIN;
  } else {
    width = Math.min(TIP_WIDTH, viewportWidth - 2 * TIP_MARGIN);
    left = button.right - width;
    top = button.bottom + 9;
  }
  left = Math.max(TIP_MARGIN, Math.min(left, viewportWidth - TIP_MARGIN - width));
  // Over the Canvas the Canvas's bar lies between tip and button: an arrow would point across it.
  const arrow = buttonCentre - left;
  const arrowX = !usable && arrow >= ARROW_INSET && arrow <= width - ARROW_INSET ? arrow : null;
  return { left, top, width, arrowX };
}
