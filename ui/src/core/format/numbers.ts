// Rounding, clamping and fixed-point text of numbers (typed text: numberEntry).

/**
 * `value` rounded half away from zero to `decimals` places. Shifting through the
 * decimal exponent keeps 1.005 at 1.01 where multiplying would give 1.00.
 */
export function roundTo(value: number, decimals: number): number {
  if (!Number.isFinite(value)) return value;
  const places = Math.max(0, Math.min(12, Math.trunc(decimals)));
  const magnitude = Math.abs(value);
  let rounded = Number(`${Math.round(Number(`${magnitude}e${places}`))}e-${places}`);
  if (!Number.isFinite(rounded)) rounded = Math.round(magnitude * 10 ** places) / 10 ** places;
  // + 0 turns -0 into 0 so it never shows as "-0.0".
  return (value < 0 ? -rounded : rounded) + 0;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** `value` as text with exactly `decimals` places; never "-0.0". */
export function formatFixed(value: number, decimals: number): string {
  if (!Number.isFinite(value)) return "—";
  const places = Math.max(0, Math.min(12, Math.trunc(decimals)));
  return roundTo(value, places).toFixed(places);
}
