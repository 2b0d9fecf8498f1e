import type { Axis, GraphKind } from "./types";

const HZ_TICKS = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

function round12(v: number): number {
  return Number(v.toPrecision(12));
}

/** The general tick rule for an axis. */
export function generalTicks(axis: Axis): number[] {
  const { minimum: min, maximum: max } = axis;
  if (axis.scale === "logarithmic") {
    const ticks: number[] = [];
    for (let e = Math.floor(Math.log10(min)); e <= Math.ceil(Math.log10(max)); e++) {
      for (const m of [1, 2, 5]) {
        const v = round12(m * Math.pow(10, e));
        if (v >= min && v <= max) ticks.push(v);
      }
    }
    return ticks.length < 2 ? [min, max] : ticks;
  }
  const raw = Math.max(1e-9, max - min) / 6;
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw) ?? 10 * power;
  const ticks: number[] = [];
  const limit = max + step * 0.01;
  for (let i = Math.ceil(min / step); i * step <= limit; i++) ticks.push(round12(i * step));
  return ticks;
}

export function xTicks(axis: Axis): number[] {
  if (axis.scale === "logarithmic" && axis.unit === "Hz") {
    return HZ_TICKS.filter((v) => v >= axis.minimum && v <= axis.maximum);
  }
  return generalTicks(axis);
}

export function yTicks(axis: Axis, kind: GraphKind): number[] {
  if (kind === "phase" && axis.scale === "linear") {
    const ticks: number[] = [];
    for (let i = Math.ceil(axis.minimum / 90); i * 90 <= axis.maximum; i++) ticks.push(i * 90 === 0 ? 0 : i * 90);
    return ticks;
  }
  return generalTicks(axis);
}

function shortest(text: string): string {
  // toPrecision leaves trailing zeros; Number() and back drops them.
  return String(Number(text));
}

export function tickLabel(v: number, unit: string): string {
  if (unit === "Hz") {
    if (Math.abs(v) >= 1000) return `${shortest((v / 1000).toPrecision(3))}k`;
    return shortest(v.toPrecision(4));
  }
  const a = Math.abs(v);
  if (a >= 10000 || (a > 0 && a < 0.001)) return v.toExponential(1);
  return shortest(v.toPrecision(4));
}
