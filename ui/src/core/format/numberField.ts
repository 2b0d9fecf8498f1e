// The rules of a number field: free text read as people type numbers, clamped
// and rounded on commit (saying so when the range limits it), stepped linearly
// or by semitones on logarithmic fields.
import { parseNumberEntry } from "./numberEntry";
import { clamp, formatFixed, roundTo } from "./numbers";

export interface NumberFieldRange {
  min: number;
  max: number;
  /** Added or subtracted per step on a linear field; ignored when logarithmic. */
  step: number;
  /** Decimal places kept on commit and shown in the field. */
  precision: number;
  /** Steps multiply by one semitone (2^(1/12)) instead of adding `step`. */
  logarithmic?: boolean;
  /** The unit of the values ("Hz", "µs"): typed text may carry it or a scaled form of it. */
  unit?: string;
}

/** What committing typed text does: the value to send (null: none) and a note for under the field. */
export interface NumberFieldCommit {
  value: number | null;
  note: string | null;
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

/** A range bound as the field shows numbers, without trailing zeros: "18", "0.1". */
function boundText(value: number, range: NumberFieldRange): string {
  const text = formatFixed(value, range.precision);
  // A true minus: a hyphen beside the range's dash reads as two dashes.
  return (text.includes(".") ? text.replace(/\.?0+$/, "") : text).replace(/^-/, "\u2212");
}

/** The note shown when a typed value was brought into the range: "Limited to 18–22000 Hz". */
export function limitNote(range: NumberFieldRange): string {
  const unit = range.unit ? ` ${range.unit}` : "";
  return `Limited to ${boundText(range.min, range)}–${boundText(range.max, range)}${unit}`;
}

/**
 * Committing `text`: empty or non-numeric text restores the current value
 * (non-numeric text says why), and so does a result equal to it; a value the
 * range changed is sent with a note saying so.
 */
export function commitNumberText(text: string, current: number, range: NumberFieldRange): NumberFieldCommit {
  const typed = parseNumberEntry(text, range.unit);
  if (typed === null) return { value: null, note: null };
  if ("reason" in typed) return { value: null, note: typed.reason };
  const limited = typed.value < range.min || typed.value > range.max;
  const value = constrainFieldValue(typed.value, range);
  return { value: value === current ? null : value, note: limited ? limitNote(range) : null };
}

function typedValue(text: string, range: NumberFieldRange): number | null {
  const typed = parseNumberEntry(text, range.unit);
  return typed !== null && "value" in typed ? typed.value : null;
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
  const base = typedValue(text, range) ?? current;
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
