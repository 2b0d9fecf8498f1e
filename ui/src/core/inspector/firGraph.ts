// The FIR editor's two graphs: the impulse decimated to the plot's columns,
// and the frequency response with its axis ranges.
import { firCurve, logFrequencies, type Curve } from "../filters/response";

export const FIR_PLOT_WIDTH = 900;
export const FIR_PLOT_HEIGHT = 260;
export const FIR_IMPULSE_HALF_HEIGHT = 108;

export interface FirData {
  fileName: string;
  sampleRateHz: number;
  coefficients: number[];
}

/** The JSON text of getFirData, or null for "{}" and anything unreadable. */
export function parseFirData(text: unknown): FirData | null {
  if (typeof text !== "string") return null;
  try {
    const v = JSON.parse(text);
    if (!v || !Array.isArray(v.coefficients)) return null;
    const coefficients = v.coefficients.map(Number).filter(Number.isFinite);
    const rate = Number(v.sampleRateHz);
    return { fileName: String(v.fileName ?? ""), sampleRateHz: Number.isFinite(rate) && rate > 0 ? rate : 48000, coefficients };
  } catch {
    return null;
  }
}

export interface ImpulseColumn {
  x: number;
  min: number;
  max: number;
}

/** At most `columns` columns, each with the smallest and largest coefficient it covers. */
export function decimateImpulse(coefficients: readonly number[], columns = FIR_PLOT_WIDTH): ImpulseColumn[] {
  const n = coefficients.length;
  if (n === 0) return [];
  if (n === 1) return [{ x: FIR_PLOT_WIDTH / 2, min: coefficients[0], max: coefficients[0] }];
  const count = Math.min(columns, n);
  const out: ImpulseColumn[] = [];
  for (let c = 0; c < count; c++) {
    const from = Math.floor((c * n) / count);
    const to = Math.max(from + 1, Math.floor(((c + 1) * n) / count));
    let min = Infinity, max = -Infinity;
    for (let k = from; k < to; k++) {
      min = Math.min(min, coefficients[k]);
      max = Math.max(max, coefficients[k]);
    }
    out.push({ x: count === 1 ? FIR_PLOT_WIDTH / 2 : (c / (count - 1)) * FIR_PLOT_WIDTH, min, max });
  }
  return out;
}

/** Largest absolute coefficient; the impulse plot maps it to 108 units from the centre line. */
export function impulsePeak(coefficients: readonly number[]): number {
  let peak = 0;
  for (const c of coefficients) peak = Math.max(peak, Math.abs(c));
  return peak;
}

export function impulseY(value: number, peak: number): number {
  const centre = FIR_PLOT_HEIGHT / 2;
  return peak > 0 ? centre - (value / peak) * FIR_IMPULSE_HALF_HEIGHT : centre;
}

/** The y labels of the impulse: the peak and its negative with three significant digits. */
export function impulseLabels(peak: number): [string, string] {
  const text = Number(peak.toPrecision(3)).toString();
  return [text, peak === 0 ? "0" : `-${text}`];
}

export const FIR_FREQUENCY_POINTS = 241;

export function firFrequencyCurve(data: FirData): Curve {
  return firCurve(data.coefficients, data.sampleRateHz, logFrequencies(20, 20000, FIR_FREQUENCY_POINTS));
}

/** The magnitude axis: from min(-6, max(-72, ...)) to max(6, min(48, ...)) in 6 dB steps around the data. */
export function magnitudeAxis(magnitudeDb: readonly number[]): { bottom: number; top: number } {
  const finite = magnitudeDb.filter(Number.isFinite);
  const lo = finite.length ? Math.min(...finite) : 0;
  const hi = finite.length ? Math.max(...finite) : 0;
  return {
    bottom: Math.min(-6, Math.max(-72, Math.floor((lo - 3) / 6) * 6)),
    top: Math.max(6, Math.min(48, Math.ceil((hi + 3) / 6) * 6)),
  };
}

export const FIR_FREQUENCY_LABELS = [
  { hz: 20, label: "20 Hz" },
  { hz: 100, label: "100 Hz" },
  { hz: 1000, label: "1 kHz" },
  { hz: 10000, label: "10 kHz" },
  { hz: 20000, label: "20 kHz" },
];

/** x of a frequency on the 20 Hz ... 20 kHz axis. */
export const firX = (hz: number) => (FIR_PLOT_WIDTH * Math.log(hz / 20)) / Math.log(1000);
