// Handle maths of the response editors: plot mapping, the peaking bandwidth
// guides, the shelving Q handles, drags and keys. The views only render what
// these functions answer.
import { clamp, roundTo } from "../format/numbers";
import { peaking } from "./biquad";
import { magnitudeDb, peakingCeiling } from "./response";

export const PLOT_WIDTH = 900;
export const PLOT_HEIGHT = 260;
export const PLOT_MIN_HZ = 18;
export const BISECTION_STEPS = 64;

export interface PlotScale {
  minHz: number;
  maxHz: number;
  topDb: number;
  bottomDb: number;
}

export const xOfFrequency = (f: number, s: PlotScale) =>
  (PLOT_WIDTH * Math.log(f / s.minHz)) / Math.log(s.maxHz / s.minHz);
export const frequencyOfX = (x: number, s: PlotScale) => s.minHz * Math.exp((x / PLOT_WIDTH) * Math.log(s.maxHz / s.minHz));
export const yOfDb = (db: number, s: PlotScale) => (PLOT_HEIGHT * (s.topDb - db)) / (s.topDb - s.bottomDb);
export const dbOfY = (y: number, s: PlotScale) => s.topDb - (y / PLOT_HEIGHT) * (s.topDb - s.bottomDb);

export function peakingScale(rate: number): PlotScale {
  return { minHz: PLOT_MIN_HZ, maxHz: peakingCeiling(rate), topDb: 24, bottomDb: -24 };
}

/** Upper end of the shelving and pass Blocks' frequency range: max(10, 0.499 x rate). */
export const filterFrequencyCeiling = (rate: number) => Math.max(10, 0.499 * rate);

export function shelfPassScale(rate: number, pass: boolean): PlotScale {
  return {
    minHz: PLOT_MIN_HZ,
    maxHz: Math.max(PLOT_MIN_HZ * 2, Math.min(22000, filterFrequencyCeiling(rate))),
    topDb: 24,
    bottomDb: pass ? -60 : -24,
  };
}

/** "100 Hz", "1 kHz", "2.5 kHz", "10 kHz": kHz from 1 kHz with one decimal, no trailing ".0". */
export function frequencyLabel(f: number): string {
  if (f >= 1000) {
    const k = f / 1000;
    return `${k >= 10 ? String(roundTo(k, k >= 100 ? 0 : 1)) : String(roundTo(k, 1))} kHz`;
  }
  return `${String(roundTo(f, f >= 100 ? 0 : 1))} Hz`;
}

/** "+3.5 dB", "-2.0 dB", "0.0 dB". */
export function signedDbLabel(db: number): string {
  const r = roundTo(db, 1);
  return `${r > 0 ? "+" : ""}${r.toFixed(1)} dB`;
}

export const qLabel = (q: number) => `Q ${roundTo(q, 2).toFixed(2)}`;

/** Grid and labels of a plot: frequency lines that fall below the ceiling. */
export function frequencyGrid(s: PlotScale): { hz: number; label: string; x: number }[] {
  return [20, 100, 1000, 10000]
    .filter((hz) => hz >= s.minHz && hz <= s.maxHz)
    .map((hz) => ({ hz, label: frequencyLabel(hz), x: xOfFrequency(hz, s) }));
}

// --- Peaking bandwidth guides ------------------------------------------------

/** Where the same band with +12 dB crosses +6 dB, below (lower) or above the centre. */
export function peakingGuideFrequency(side: "lower" | "upper", centreHz: number, q: number, rate: number): number {
  const s = peakingScale(rate);
  const section = [peaking(rate, centreHz, 12, q)];
  // Bisect in log frequency between the plot edge and the centre.
  let inside = Math.log(centreHz);
  let outside = Math.log(side === "lower" ? s.minHz : s.maxHz);
  if (magnitudeDb(section, Math.exp(outside), rate) >= 6) return Math.exp(outside);
  for (let i = 0; i < BISECTION_STEPS; i++) {
    const mid = (inside + outside) / 2;
    if (magnitudeDb(section, Math.exp(mid), rate) >= 6) inside = mid;
    else outside = mid;
  }
  return Math.exp((inside + outside) / 2);
}

/**
 * Q whose lower (or upper) guide sits at `pointerHz`, by bisection over Q.
 * The lower guide cannot pass the centre and the upper cannot go below it.
 */
export function qFromPeakingGuide(side: "lower" | "upper", pointerHz: number, centreHz: number, rate: number): number {
  const s = peakingScale(rate);
  const target = side === "lower" ? clamp(pointerHz, s.minHz, centreHz) : clamp(pointerHz, centreHz, s.maxHz);
  // A higher Q narrows the band: the lower guide rises and the upper falls.
  let lo = Math.log(0.1);
  let hi = Math.log(20);
  for (let i = 0; i < BISECTION_STEPS; i++) {
    const mid = (lo + hi) / 2;
    const guide = peakingGuideFrequency(side, centreHz, Math.exp(mid), rate);
    const tooNarrow = side === "lower" ? guide > target : guide < target;
    if (tooNarrow) hi = mid;
    else lo = mid;
  }
  return roundTo(clamp(Math.exp((lo + hi) / 2), 0.1, 20), 3);
}

export interface FilterValues {
  frequencyHz: number;
  gainDb: number;
  q: number;
}

/** Dragging the peak point: frequency from x, gain from y. */
export function dragPeakingPoint(x: number, y: number, rate: number): { frequencyHz: number; gainDb: number } {
  const s = peakingScale(rate);
  return {
    frequencyHz: roundTo(clamp(frequencyOfX(x, s), PLOT_MIN_HZ, s.maxHz), 1),
    gainDb: roundTo(clamp(dbOfY(y, s), -20, 20), 2),
  };
}

// --- Shelving and pass handles -------------------------------------------------

export type ShelfPassMode = "shelf" | "pass2" | "pass";

/** Dragging the main handle of a shelving or pass editor. */
export function dragShelfPassHandle(x: number, y: number, mode: ShelfPassMode, rate: number, values: FilterValues): FilterValues {
  const s = shelfPassScale(rate, mode !== "shelf");
  const frequencyHz = roundTo(clamp(frequencyOfX(x, s), 10, filterFrequencyCeiling(rate)), 1);
  const db = dbOfY(y, s);
  if (mode === "shelf") return { ...values, frequencyHz, gainDb: roundTo(clamp(2 * db, -20, 20), 2) };
  if (mode === "pass2") return { ...values, frequencyHz, q: roundTo(clamp(10 ** (db / 20), 0.1, 20), 3) };
  return { ...values, frequencyHz };
}

/** The two Q handles of a second-order shelf: f / 2^(1/Q) and f x 2^(1/Q). */
export function shelfQHandles(frequencyHz: number, q: number): { lower: number; upper: number } {
  const spread = 2 ** (1 / q);
  return { lower: frequencyHz / spread, upper: frequencyHz * spread };
}

/** Q from a dragged shelf Q handle; a handle on the centre gives 20. */
export function qFromShelfHandle(side: "lower" | "upper", handleHz: number, frequencyHz: number): number {
  const h = side === "lower" ? Math.min(handleHz, frequencyHz) : Math.max(handleHz, frequencyHz);
  const octaves = Math.abs(Math.log2(h / frequencyHz));
  if (!(octaves > 0)) return 20;
  return roundTo(clamp(1 / octaves, 0.1, 20), 3);
}

// --- Keys ------------------------------------------------------------------------

const FREQUENCY_STEP = { plain: 1 / 24, fine: 1 / 96 };

function frequencyKey(key: string, shift: boolean, f: number, min: number, max: number): number | null {
  const step = shift ? FREQUENCY_STEP.fine : FREQUENCY_STEP.plain;
  if (key === "ArrowLeft") return roundTo(clamp(f * 2 ** -step, min, max), 1);
  if (key === "ArrowRight") return roundTo(clamp(f * 2 ** step, min, max), 1);
  return null;
}

const upDown = (key: string) => (key === "ArrowUp" ? 1 : key === "ArrowDown" ? -1 : 0);

/** Keys on the peak point: Left/Right move by 1/24 octave (Shift 1/96), Up/Down the gain by 0.1 dB (Shift 0.01). */
export function peakingPointKey(key: string, shift: boolean, v: FilterValues, rate: number): FilterValues | null {
  const f = frequencyKey(key, shift, v.frequencyHz, PLOT_MIN_HZ, peakingCeiling(rate));
  if (f !== null) return { ...v, frequencyHz: f };
  const d = upDown(key);
  if (!d) return null;
  return { ...v, gainDb: roundTo(clamp(v.gainDb + d * (shift ? 0.01 : 0.1), -20, 20), 2) };
}

/** Keys on a peaking guide: +-0.1 on Q (Shift 0.01); Up and Right widen nothing, they raise Q. */
export function peakingGuideKey(key: string, shift: boolean, v: FilterValues): FilterValues | null {
  const d = key === "ArrowUp" || key === "ArrowRight" ? 1 : key === "ArrowDown" || key === "ArrowLeft" ? -1 : 0;
  if (!d) return null;
  return { ...v, q: roundTo(clamp(v.q + d * (shift ? 0.01 : 0.1), 0.1, 20), 3) };
}

/** Keys on the main shelving or pass handle. */
export function shelfPassKey(key: string, shift: boolean, mode: ShelfPassMode, v: FilterValues, rate: number): FilterValues | null {
  const f = frequencyKey(key, shift, v.frequencyHz, 10, filterFrequencyCeiling(rate));
  if (f !== null) return { ...v, frequencyHz: f };
  const d = upDown(key);
  if (!d || mode === "pass") return null;
  if (mode === "shelf") return { ...v, gainDb: roundTo(clamp(v.gainDb + d * (shift ? 0.01 : 0.1), -20, 20), 2) };
  return { ...v, q: roundTo(clamp(v.q + d * (shift ? 0.01 : 0.1), 0.1, 20), 3) };
}

/** Keys on a shelf Q handle: moving a handle outward widens the band (lower Q). */
export function shelfQHandleKey(key: string, shift: boolean, side: "lower" | "upper", q: number): number | null {
  const step = shift ? 1 / 48 : 1 / 12;
  let outward: boolean;
  if (key === "ArrowLeft") outward = side === "lower";
  else if (key === "ArrowRight") outward = side === "upper";
  else return null;
  return roundTo(clamp(q * 2 ** (outward ? -step : step), 0.1, 20), 3);
}

// --- Sending at most once per animation frame --------------------------------------

export interface FrameHost {
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
}

/**
 * Sends the newest value of a drag at most once per animation frame, and the
 * final value always on release.
 */
export function createFrameSender<T>(send: (value: T) => void, host: FrameHost) {
  let pending: { value: T } | null = null;
  let frame: number | null = null;
  let last: { value: T } | null = null;
  const flush = () => {
    frame = null;
    if (pending) {
      last = pending;
      pending = null;
      send(last.value);
    }
  };
  return {
    push(value: T) {
      pending = { value };
      if (frame === null) frame = host.requestFrame(flush);
    },
    /** Ends the drag: the final value goes out now. */
    release() {
      if (frame !== null) host.cancelFrame(frame);
      frame = null;
      const final = pending ?? last;
      pending = null;
      last = null;
      if (final) send(final.value);
    },
    cancel() {
      if (frame !== null) host.cancelFrame(frame);
      frame = null;
      pending = null;
      last = null;
    },
  };
}
