import type { Axis, DrawableLayer, GraphKind, GraphSettings } from "./types";

const SMALLEST_POSITIVE = Number.MIN_VALUE;

export function defaultSettings(kind: GraphKind): GraphSettings {
  const frequency: Axis = { name: "Frequency", unit: "Hz", scale: "logarithmic", minimum: 20, maximum: 20000 };
  switch (kind) {
    case "magnitude":
      return { xAxis: frequency, yAxis: { name: "Magnitude", unit: "dB", scale: "linear", minimum: -90, maximum: 24 } };
    case "phase":
      return { xAxis: frequency, yAxis: { name: "Phase", unit: "°", scale: "linear", minimum: -180, maximum: 180 } };
    case "impulse":
      return {
        xAxis: { name: "Time", unit: "ms", scale: "linear", minimum: 0, maximum: 20 },
        yAxis: { name: "Amplitude", unit: "", scale: "linear", minimum: -1.1, maximum: 1.1 },
      };
    case "distortion":
      return { xAxis: frequency, yAxis: { name: "Distortion", unit: "dB", scale: "linear", minimum: -120, maximum: 0 } };
    case "groupDelay":
      return { xAxis: frequency, yAxis: { name: "Group Delay", unit: "ms", scale: "linear", minimum: -1, maximum: 10 } };
  }
}

export function sanitiseAxis(axis: Axis): Axis {
  let minimum = Number.isFinite(axis.minimum) ? axis.minimum : 0;
  let maximum = Number.isFinite(axis.maximum) ? axis.maximum : minimum + 1;
  if (!(maximum > minimum)) maximum = minimum + Math.max(1e-9, Math.abs(minimum) * 1e-6);
  if (axis.scale === "logarithmic") {
    if (!(minimum > 0)) minimum = Math.max(SMALLEST_POSITIVE, Math.min(1, maximum * 0.001));
    if (!(maximum > minimum)) maximum = minimum * 10;
  }
  return { ...axis, minimum, maximum };
}

/** Position 0..1 of a value along an axis; NaN where it cannot be placed. */
export function axisPosition(axis: Axis, v: number): number {
  if (!Number.isFinite(v)) return NaN;
  if (axis.scale === "logarithmic") {
    if (v <= 0) return NaN;
    return Math.log(v / axis.minimum) / Math.log(axis.maximum / axis.minimum);
  }
  return (v - axis.minimum) / (axis.maximum - axis.minimum);
}

function isFrequencyKind(kind: GraphKind): boolean {
  return kind !== "impulse";
}

function fitOne(axis: Axis, values: number[], margin: number): Axis {
  const usable = values.filter((v) => Number.isFinite(v) && (axis.scale !== "logarithmic" || v > 0));
  if (usable.length === 0) return axis;
  let min = Infinity;
  let max = -Infinity;
  for (const v of usable) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (min === max) {
    const widen = Math.max(Math.abs(min) * 0.1, axis.unit === "dB" ? 3 : 1);
    min -= widen;
    max += widen;
  } else if (axis.scale === "logarithmic") {
    const factor = Math.pow(max / min, margin);
    min /= factor;
    max *= factor;
  } else {
    const widen = (max - min) * margin;
    min -= widen;
    max += widen;
  }
  if (axis.unit === "Hz") {
    min = Math.min(Math.max(min, 20), 20000);
    max = Math.min(Math.max(max, 20), 20000);
  }
  return { ...axis, minimum: min, maximum: max };
}

export function fitAxesToData(layers: readonly DrawableLayer[], graph: { kind: GraphKind; settings: GraphSettings }): GraphSettings {
  const visible = layers.filter((l) => l.visible);
  if (visible.length === 0) return graph.settings;
  const xs: number[] = [];
  const ys: number[] = [];
  for (const layer of visible) {
    for (const v of layer.xValues) xs.push(v);
    for (const v of layer.yValues) ys.push(v);
  }
  const frequency = isFrequencyKind(graph.kind);
  let xAxis = fitOne(graph.settings.xAxis, xs, frequency ? 0.015 : 0.06);
  let yAxis = fitOne(graph.settings.yAxis, ys, 0.06);
  // An axis without usable values stays exactly as the user left it.
  if (xAxis === graph.settings.xAxis && yAxis === graph.settings.yAxis) return graph.settings;
  if (frequency && xAxis !== graph.settings.xAxis) {
    xAxis = {
      ...xAxis,
      minimum: Math.min(Math.max(xAxis.minimum, 20), 20000),
      maximum: Math.min(Math.max(xAxis.maximum, 20), 20000),
    };
  }
  if (yAxis === graph.settings.yAxis) {
    // nothing fitted on this axis
  } else if (yAxis.scale === "linear" && (graph.kind === "magnitude" || graph.kind === "distortion")) {
    yAxis = { ...yAxis, minimum: Math.floor(yAxis.minimum / 5) * 5, maximum: Math.ceil(yAxis.maximum / 5) * 5 };
  } else if (yAxis.scale === "linear" && graph.kind === "phase") {
    yAxis = {
      ...yAxis,
      minimum: Math.min(-180, Math.floor(yAxis.minimum / 90) * 90),
      maximum: Math.max(180, Math.ceil(yAxis.maximum / 90) * 90),
    };
  }
  return { xAxis: sanitiseAxis(xAxis), yAxis: sanitiseAxis(yAxis) };
}
