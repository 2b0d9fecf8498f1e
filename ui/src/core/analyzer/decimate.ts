/**
 * Indices of a curve worth drawing at a given plot width: at most about two
 * per pixel, keeping the minimum and maximum of each bucket so peaks survive.
 * `position` maps an x value to 0..1 along the plot.
 */
export function decimateForDisplay(
  xs: readonly number[],
  ys: readonly number[],
  position: (x: number) => number,
  plotWidth: number,
): number[] {
  const budget = Math.max(256, Math.floor(plotWidth * 2));
  const kept: number[] = [];
  const pos: number[] = [];
  const n = Math.min(xs.length, ys.length);
  for (let i = 0; i < n; i++) {
    const p = position(xs[i]);
    if (Number.isFinite(xs[i]) && Number.isFinite(ys[i]) && Number.isFinite(p)) {
      kept.push(i);
      pos.push(Math.min(1, Math.max(0, p)));
    }
  }
  if (kept.length <= budget) return kept;
  const buckets = Math.max(1, Math.floor((budget - 2) / 2));
  const minIndex = new Int32Array(buckets).fill(-1);
  const maxIndex = new Int32Array(buckets).fill(-1);
  for (let k = 0; k < kept.length; k++) {
    const b = Math.min(buckets - 1, Math.floor(pos[k] * buckets));
    const i = kept[k];
    if (minIndex[b] < 0 || ys[i] < ys[minIndex[b]]) minIndex[b] = i;
    if (maxIndex[b] < 0 || ys[i] > ys[maxIndex[b]]) maxIndex[b] = i;
  }
  const chosen = new Set<number>([kept[0], kept[kept.length - 1]]);
  for (let b = 0; b < buckets; b++) {
    if (minIndex[b] >= 0) chosen.add(minIndex[b]);
    if (maxIndex[b] >= 0) chosen.add(maxIndex[b]);
  }
  return [...chosen].sort((a, b) => a - b);
}
