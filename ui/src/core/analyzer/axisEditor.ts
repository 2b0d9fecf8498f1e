// The rules of the axis editor: typed and stepped range values, the scale
// switch, and the hold-to-repeat schedule of its ▲/▼ buttons.
import { parseNumberEntry } from "../format/numberEntry";
import { limitNote } from "../format/numberField";
import { sanitiseAxis } from "./axes";
import type { Axis, AxisScale, GraphKind } from "./types";

export type AxisLimits = readonly [number, number] | null;
export type RangeEnd = "minimum" | "maximum";

const SEMITONE = 2 ** (1 / 12);
const significant = (v: number, digits: number) => Number(v.toPrecision(digits));

/** Frequency axes of the frequency graphs stay inside the audio band; the others are free. */
export function axisLimits(kind: GraphKind, which: "xAxis" | "yAxis"): AxisLimits {
  return which === "xAxis" && kind !== "impulse" ? [20, 20000] : null;
}

/** The linear step of an axis: fine on the impulse graph, 1 elsewhere. */
export function axisStep(kind: GraphKind, which: "xAxis" | "yAxis"): number {
  if (kind !== "impulse") return 1;
  return which === "xAxis" ? 0.1 : 0.01;
}

/** The axis with one end set to a typed value, or null when the value is refused. */
export function setAxisEnd(axis: Axis, end: RangeEnd, value: number, limits: AxisLimits): Axis | null {
  if (!Number.isFinite(value)) return null;
  if (axis.scale === "logarithmic" && value <= 0) return null;
  const v = limits ? Math.min(limits[1], Math.max(limits[0], value)) : value;
  if (end === "minimum" ? !(v < axis.maximum) : !(v > axis.minimum)) return null;
  return { ...axis, [end]: v };
}

/**
 * Typed text for one end, read as every number field reads it (thousands, the
 * axis's unit or a scaled one, a true minus): the new axis (null: unchanged)
 * and the note that says why the value was limited or refused.
 */
export function commitAxisEnd(axis: Axis, end: RangeEnd, text: string, limits: AxisLimits): { axis: Axis | null; note: string | null } {
  const typed = parseNumberEntry(text, axis.unit || undefined);
  if (typed === null) return { axis: null, note: null };
  if ("reason" in typed) return { axis: null, note: typed.reason };
  if (axis.scale === "logarithmic" && typed.value <= 0) return { axis: null, note: "A logarithmic axis shows values above 0 only." };
  const limited = limits !== null && (typed.value < limits[0] || typed.value > limits[1]);
  const note = limited ? limitNote({ min: limits[0], max: limits[1], step: 1, precision: 6, unit: axis.unit || undefined }) : null;
  const next = setAxisEnd(axis, end, typed.value, limits);
  if (next === null) {
    const order = end === "minimum" ? "The minimum must stay below the maximum." : "The maximum must stay above the minimum.";
    return { axis: null, note: order };
  }
  return { axis: next[end] === axis[end] ? null : next, note };
}

/** The axis with one end stepped up (1) or down (-1), or null when the step is refused. */
export function stepAxisEnd(axis: Axis, end: RangeEnd, direction: 1 | -1, step: number, limits: AxisLimits): Axis | null {
  const value = axis[end];
  let next: number;
  if (axis.scale === "logarithmic") {
    const start = value > 0 ? value : Math.max(Number.MIN_VALUE, Math.abs(step));
    next = significant(direction > 0 ? start * SEMITONE : start / SEMITONE, 12);
  } else {
    next = value + direction * step;
  }
  if (limits) next = Math.min(limits[1], Math.max(limits[0], next));
  next = significant(next, 10);
  if (next === value) return null;
  return setAxisEnd(axis, end, next, limits);
}

/** The axis after a change of scale; a logarithmic axis gets a positive range. */
export function setAxisScale(axis: Axis, scale: AxisScale): Axis {
  if (scale === axis.scale) return axis;
  if (scale === "logarithmic" && axis.minimum <= 0) {
    const m = axis.maximum > 0 ? axis.maximum : 1;
    return sanitiseAxis({ ...axis, scale, minimum: Math.max(1e-6, 0.001 * m), maximum: Math.max(m, 1e-5) });
  }
  return sanitiseAxis({ ...axis, scale });
}

/** Hold schedule: a step at once, again after 400 ms, then every 100 ms, every 40 ms from 1500 ms on. */
export function holdDelayMs(elapsedMs: number, repeats: number): number {
  if (repeats === 0) return 400;
  return elapsedMs >= 1500 ? 40 : 100;
}

export interface AxisHold {
  press(): void;
  release(): void;
}

export function createAxisHold(onStep: () => void, now: () => number = () => Date.now()): AxisHold {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pressedAt = 0;
  let repeats = 0;
  const release = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const schedule = () => {
    timer = setTimeout(() => {
      onStep();
      repeats += 1;
      schedule();
    }, holdDelayMs(now() - pressedAt, repeats));
  };
  return {
    press() {
      release();
      pressedAt = now();
      repeats = 0;
      onStep();
      schedule();
    },
    release,
  };
}
