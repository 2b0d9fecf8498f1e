// The curves a transfer function's or a sum's graphs draw from the native answers.
import type { AcousticAnswer, AcousticCurve, DriverResponse, Smoothing } from "./acoustic";
import type { AnalysisResult, DrawableLayer, GraphKind, Layer } from "./types";

export const ACOUSTIC_LAYER_ID = -10;
export const DRIVER_LAYER_ID = -11;
/** Member curves of a sum: -100, -101, … in member order. */
const MEMBER_LAYER_BASE = -100;
const MEMBER_COLOURS = ["#e25555", "#16a06a", "#8b5cf6", "#d58900", "#0891b2"];

export const ACOUSTIC_STYLE: Layer = { id: ACOUSTIC_LAYER_ID, name: "Acoustic", color: "#d9480f", lineWidth: 2.4, lineStyle: "solid", visible: true };
export const DRIVER_STYLE: Layer = { id: DRIVER_LAYER_ID, name: "Driver", color: "#7b8798", lineWidth: 1.2, lineStyle: "dashed", visible: true };

function curveValues(curve: AcousticCurve, kind: GraphKind): number[] {
  if (kind === "magnitude") return curve.magnitudeDb;
  if (kind === "phase") return curve.phaseDegrees;
  if (kind === "groupDelay") return curve.groupDelayMs;
  return [];
}

function curveLayer(style: Layer, curve: AcousticCurve | undefined | null, kind: GraphKind): DrawableLayer[] {
  if (!curve) return [];
  const ys = curveValues(curve, kind);
  if (ys.length < 2 || ys.length !== curve.frequenciesHz.length) return [];
  return [{ ...style, live: false, xValues: curve.frequenciesHz, yValues: ys }];
}

export interface TransferFunctionCurves {
  /** The result the graph draws as its live curve (smoothed magnitude, group delay added). */
  result: AnalysisResult | null;
  derived: DrawableLayer[];
}

/**
 * A transfer function's graph: its electrical curve as the answer gives it
 * (smoothed, with group delay), the driver as measured (smoothed magnitude),
 * and the acoustic curve unless hidden.
 */
export function transferFunctionCurves(
  kind: GraphKind,
  result: AnalysisResult | null,
  answer: AcousticAnswer | undefined,
  driver: DriverResponse | null,
  driverMagnitude: readonly number[] | null,
  showAcoustic: boolean,
  smoothing: Smoothing,
): TransferFunctionCurves {
  if (kind !== "magnitude" && kind !== "phase" && kind !== "groupDelay") return { result, derived: [] };
  const electrical = answer?.members.electrical;
  const sameGrid =
    result !== null && electrical !== undefined && electrical.frequenciesHz.length === (result.frequenciesHz?.length ?? -1);
  let shown = result;
  if (result && sameGrid && kind === "magnitude" && smoothing !== "none") shown = { ...result, magnitudeDb: electrical.magnitudeDb };
  if (result && kind === "groupDelay") shown = sameGrid ? { ...result, groupDelayMs: electrical.groupDelayMs } : { ...result, groupDelayMs: [] };
  const derived: DrawableLayer[] = [];
  if (driver && kind !== "groupDelay") {
    const ys = kind === "magnitude" ? (driverMagnitude ?? driver.magnitudeDb) : driver.minimumPhase ? null : driver.phaseDegrees;
    if (ys && ys.length === driver.frequenciesHz.length) {
      derived.push({ ...DRIVER_STYLE, name: `Driver ${driver.name}`, live: false, xValues: driver.frequenciesHz, yValues: ys });
    }
  }
  if (driver && showAcoustic && result) derived.push(...curveLayer(ACOUSTIC_STYLE, answer?.members.acoustic, kind));
  return { result: shown, derived };
}

/** A sum's graph: each member's curve thin beneath, the sum on top as the live curve. */
export function sumLayers(kind: GraphKind, answer: AcousticAnswer | undefined, members: readonly { id: string; label: string }[]): DrawableLayer[] {
  if (!answer) return [];
  const layers: DrawableLayer[] = [];
  members.forEach((m, i) => {
    const style: Layer = { id: MEMBER_LAYER_BASE - i, name: m.label, color: MEMBER_COLOURS[i % MEMBER_COLOURS.length], lineWidth: 1.2, lineStyle: "solid", visible: true };
    layers.push(...curveLayer(style, answer.members[m.id], kind));
  });
  const sum = curveLayer({ id: 0, name: "Sum", color: "#2563eb", lineWidth: 2.6, lineStyle: "solid", visible: true }, answer.sum, kind);
  return [...layers, ...sum.map((l) => ({ ...l, live: true }))];
}
