// The rules of a number field: free text with a decimal comma, clamped and
// rounded on commit, stepped linearly or by semitones on logarithmic fields.
import { clamp, formatFixed, parseNumberText, roundTo } from "./numbers";

export interface NumberFieldRange {
  min: number;
  max: number;
  /** Added or subtracted per step on a linear field; ignored when logarithmic. */
  step: number;
  /** Decimal places kept on commit and shown in the field. */
  precision: number;
  /** Steps multiply by one semitone (2^(1/12)) instead of adding `step`. */
  logarithmic?: boolean;
}

const SEMITONE = 2 ** (1 / 12);

/** `value` clamped to the field's range and rounded to its precision. */
export function constrainFieldValue(value: number, range: NumberFieldRange): number {
  return roundTo(clamp(value, range.min, range.max), range.precision);
}

/** The text a field shows for `value` while it is not being edited. */
export function numberFieldText(value: number, range: NumberFieldRange): string {
  return formatFixed(value, range.precision);
}

/**
 * The value to send when `text` is committed, or null when nothing is sent:
 * empty or non-numeric text restores the current value, and so does a result
 * equal to it.
 */
export function commitNumberText(text: string, current: number, range: NumberFieldRange): number | null {
  const typed = parseNumberText(text);
  if (typed === null) return null;
  const value = constrainFieldValue(typed, range);
  return value === current ? null : value;
}

/**
 * The value after `steps` steps up (direction 1) or down (-1) from the typed
 * text, or from the current value when the text is not a number; null when the
 * clamped and rounded result equals the current value.
 */
export function stepNumberText(
  text: string,
  current: number,
  range: NumberFieldRange,
  direction: 1 | -1,
  steps = 1,
): number | null {
  const typed = parseNumberText(text);
  const base = typed ?? current;
  let next: number;
  if (range.logarithmic) {
    // A product cannot leave zero or cross it: start from the field's floor.
    const start = base > 0 ? base : Math.max(range.min, Number.MIN_VALUE);
    next = start * SEMITONE ** (direction * steps);
  } else {
    next = base + direction * steps * range.step;
  }
  const value = constrainFieldValue(next, range);
  return value === current ? null : value;
}
