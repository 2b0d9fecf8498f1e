// The plot's left edge. Normally 62 px; Y tick labels wider than the room
// between the rotated axis title and the plot ("0.015", "-0.005" on an impulse
// graph) push the plot right instead of being drawn over the title.

export const PLOT_LEFT = 62;
const TITLE_X = 14;
const LABEL_GAP = 12;
const CLEARANCE = 3;

/** A width estimate in px of a tick label in the system sans-serif font: digits and letters wide, points and signs narrow. */
export function labelWidth(text: string, fontSize: number): number {
  let em = 0;
  for (const c of text) em += c === "." || c === "," ? 0.3 : c === "-" ? 0.4 : 0.62;
  return em * fontSize;
}

/** Left edge of the plot for these Y tick labels and the title's font size. */
export function plotLeft(yLabels: readonly string[], tickLabelSize: number, axisLabelSize: number): number {
  // The rotated title's glyphs reach about a quarter of its size right of its baseline.
  const titleRight = TITLE_X + axisLabelSize * 0.25;
  const widest = Math.max(0, ...yLabels.map((l) => labelWidth(l, tickLabelSize)));
  return Math.max(PLOT_LEFT, Math.ceil(titleRight + CLEARANCE + widest + LABEL_GAP));
}
