// The Delay editor and its timeline: every value is whole samples at the rate.
import { clamp, roundTo } from "../format/numbers";

export const DELAY_MAX_US = 10000;

export interface QuantisedDelay {
  samples: number;
  actualUs: number;
}

export function quantiseDelayUs(us: number, rate: number): QuantisedDelay {
  const samples = Math.round((clamp(us, 0, DELAY_MAX_US) * rate) / 1e6);
  return { samples, actualUs: (samples * 1e6) / rate };
}

/** Largest sample count of the Samples field: floor(10000 x rate / 10^6). */
export const maxDelaySamples = (rate: number) => Math.floor((DELAY_MAX_US * rate) / 1e6);

/** "1000 µs", "997.73 µs": an integer, or two decimals when fractional. */
export function delayUsText(us: number): string {
  const r = roundTo(us, 2);
  return `${Number.isInteger(r) ? String(r) : r.toFixed(2)} µs`;
}

/** The read-out "Actual Delay": two decimals. */
export const actualDelayText = (us: number) => `${roundTo(us, 2).toFixed(2)} µs`;

export const TIMELINE_TICKS = ["0", "2k", "4k", "6k", "8k", "10k"];

/** A stored delay above the range shows the legacy note. */
export const isLegacyDelay = (us: number) => us > DELAY_MAX_US;

/** Slider position 0 ... 1 to a delay quantised at the rate. */
export function timelineValue(fraction: number, rate: number): number {
  return quantiseDelayUs(clamp(fraction, 0, 1) * DELAY_MAX_US, rate).actualUs;
}

/** Shift-drag: the start value plus the pointer movement as a share of 1000 µs. */
export function timelineFineValue(startUs: number, dxPixels: number, widthPixels: number, rate: number): number {
  return quantiseDelayUs(startUs + (dxPixels / Math.max(1, widthPixels)) * 1000, rate).actualUs;
}

/** Arrow keys move by one sample; Home and End go to the ends. */
export function timelineKey(key: string, currentUs: number, rate: number): number | null {
  const { samples } = quantiseDelayUs(currentUs, rate);
  const max = maxDelaySamples(rate);
  let next: number;
  if (key === "ArrowLeft" || key === "ArrowDown") next = samples - 1;
  else if (key === "ArrowRight" || key === "ArrowUp") next = samples + 1;
  else if (key === "Home") next = 0;
  else if (key === "End") next = max;
  else return null;
  return (clamp(next, 0, max) * 1e6) / rate;
}
