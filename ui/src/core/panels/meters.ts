// Meter bars and their smoothed numeric read-outs.
import { clamp, formatFixed } from "../format/numbers";
import type { MeterReading } from "../project/types";

export const METER_FLOOR_DB = -72;

/** Non-finite dB counts as -100 dB wherever a number is needed. */
export const meterNumber = (db: number | undefined) => (typeof db === "number" && Number.isFinite(db) ? db : -100);

/** Share of the bar (0 ... 1): -72 dB and below empty, 0 dB and above full. */
export function meterFraction(db: number | undefined): number {
  return clamp((meterNumber(db) - METER_FLOOR_DB) / -METER_FLOOR_DB, 0, 1);
}

/** "−∞ dB" for silence, else one decimal and " dB". */
export function meterDbText(db: number | undefined): string {
  return typeof db === "number" && Number.isFinite(db) ? `${formatFixed(db, 1)} dB` : "−∞ dB";
}

export function meterTooltip(m: Partial<MeterReading> | undefined): string {
  return `RMS ${meterDbText(m?.rmsDb)} · Peak ${meterDbText(m?.peakDb)}`;
}

export interface MeterDisplay {
  peakDb: number;
  rmsDb: number;
}

/**
 * The numeric read-outs, refreshed on the shared 250 ms tick: the largest peak
 * and the mean RMS power since the last tick; an unchanged display (both
 * within 0.01 dB) is kept so nothing re-renders.
 */
export function createMeterSmoother() {
  let peak = -Infinity;
  let powerSum = 0;
  let count = 0;
  let latest: MeterDisplay | null = null;
  let shown: MeterDisplay | null = null;

  const restart = (from: MeterDisplay | null) => {
    peak = from ? from.peakDb : -Infinity;
    powerSum = from ? 10 ** (meterNumber(from.rmsDb) / 10) : 0;
    count = from ? 1 : 0;
  };

  return {
    add(m: Partial<MeterReading> | undefined) {
      const reading = { peakDb: meterNumber(m?.peakDb), rmsDb: meterNumber(m?.rmsDb) };
      latest = reading;
      peak = Math.max(peak, reading.peakDb);
      powerSum += 10 ** (reading.rmsDb / 10);
      count += 1;
    },
    /** Called on each tick: the display to show (the same object when unchanged). */
    tick(): MeterDisplay | null {
      if (count > 0) {
        const next = { peakDb: peak, rmsDb: 10 * Math.log10(Math.max(powerSum / count, 1e-12)) };
        if (!shown || Math.abs(next.peakDb - shown.peakDb) >= 0.01 || Math.abs(next.rmsDb - shown.rmsDb) >= 0.01) shown = next;
      }
      restart(latest);
      return shown;
    },
    display: () => shown,
  };
}
