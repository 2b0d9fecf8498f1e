// Where a popover goes: below its button, 7 px away, right-aligned to it (the
// top bar's popovers) or left-aligned (a swatch's style panel, which opens
// towards the graph), kept 8 px inside the window on both sides, flipped above
// when there is no room below.

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface PopoverPlacement {
  left: number;
  top: number;
  side: "below" | "above";
}

export const POPOVER_GAP = 7;
export const POPOVER_MARGIN = 8;

export type PopoverAlign = "right" | "left";

export function placePopover(anchor: Rect, popover: Size, viewport: Size, align: PopoverAlign = "right"): PopoverPlacement {
  const maxLeft = viewport.width - POPOVER_MARGIN - popover.width;
  const aligned = align === "right" ? anchor.right - popover.width : anchor.left;
  // The left edge wins when the popover is wider than the window.
  const left = Math.max(POPOVER_MARGIN, Math.min(aligned, maxLeft));

  const below = anchor.bottom + POPOVER_GAP;
  const above = anchor.top - POPOVER_GAP - popover.height;
  const fitsBelow = below + popover.height <= viewport.height - POPOVER_MARGIN;
  const fitsAbove = above >= POPOVER_MARGIN;
  // With room on neither side, take the roomier one and keep the top edge visible.
  const roomBelow = viewport.height - POPOVER_MARGIN - below;
  const roomAbove = anchor.top - POPOVER_GAP - POPOVER_MARGIN;
  const side = fitsBelow || (!fitsAbove && roomBelow >= roomAbove) ? "below" : "above";
  const top = side === "below" ? below : Math.max(POPOVER_MARGIN, above);
  return { left, top, side };
}
