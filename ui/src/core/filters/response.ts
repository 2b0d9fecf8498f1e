// Magnitude and phase curves of the Blocks, evaluated from the same designs
// the native processors use (biquad.ts).
import {
  type Biquad,
  clampFrequency,
  highPass2nd,
  highShelf2nd,
  lowPass2nd,
  lowShelf2nd,
  passSections,
  peaking,
  shelvingSection,
} from "./biquad";
import type { EqBand, ProcessorSettings } from "../project/types";

export interface Curve {
  frequencyHz: number[];
  magnitudeDb: number[];
  phaseDeg: number[];
}

/** count points log-spaced from `from` to `to`, both included. */
export function logFrequencies(from: number, to: number, count: number): number[] {
  if (count <= 1) return [from];
  const out: number[] = [];
  const ratio = Math.log(to / from);
  for (let i = 0; i < count; i++) out.push(from * Math.exp((ratio * i) / (count - 1)));
  return out;
}

/** H(e^jw) of one section as [re, im]. */
export function sectionResponse(c: Biquad, frequencyHz: number, rate: number): [number, number] {
  const w = (2 * Math.PI * frequencyHz) / rate;
  const c1 = Math.cos(w), s1 = -Math.sin(w);
  const c2 = Math.cos(2 * w), s2 = -Math.sin(2 * w);
  const nr = c.b0 + c.b1 * c1 + c.b2 * c2, ni = c.b1 * s1 + c.b2 * s2;
  const dr = 1 + c.a1 * c1 + c.a2 * c2, di = c.a1 * s1 + c.a2 * s2;
  const d = dr * dr + di * di;
  return [(nr * dr + ni * di) / d, (ni * dr - nr * di) / d];
}

export function magnitudeDb(sections: readonly Biquad[], frequencyHz: number, rate: number): number {
  let db = 0;
  for (const s of sections) {
    const [re, im] = sectionResponse(s, frequencyHz, rate);
    db += 10 * Math.log10(re * re + im * im);
  }
  return db;
}

/** Wraps degrees into -180 ... 180. */
export function wrapDegrees(deg: number): number {
  const r = deg - 360 * Math.round(deg / 360);
  return r === -180 ? 180 : r;
}

export function phaseDeg(sections: readonly Biquad[], frequencyHz: number, rate: number): number {
  let rad = 0;
  for (const s of sections) {
    const [re, im] = sectionResponse(s, frequencyHz, rate);
    rad += Math.atan2(im, re);
  }
  return wrapDegrees((rad * 180) / Math.PI);
}

export function cascadeCurve(sections: readonly Biquad[], rate: number, frequencies: readonly number[]): Curve {
  return {
    frequencyHz: [...frequencies],
    magnitudeDb: frequencies.map((f) => magnitudeDb(sections, f, rate)),
    phaseDeg: frequencies.map((f) => phaseDeg(sections, f, rate)),
  };
}

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function band0(settings: ProcessorSettings, defaultFrequency = 1000, defaultQ = 0.707): EqBand {
  const b = settings.eq?.[0];
  return {
    enabled: b?.enabled ?? true,
    type: b?.type ?? "Peaking",
    frequencyHz: num(b?.frequencyHz, defaultFrequency),
    gainDb: num(b?.gainDb, 0),
    q: num(b?.q, defaultQ),
  };
}

/** The lowest frequency the engine stores for a Peaking Filter. */
export const PEAKING_FLOOR_HZ = 18;

/** The frequency ceiling of the Peaking Filter's range: 18 ... min(22000, 0.499 x rate). */
export function peakingCeiling(rate: number): number {
  return Math.max(PEAKING_FLOOR_HZ, Math.min(22000, 0.499 * rate));
}

/** Band type of the legacy IIR Filter to its section (null for Bypass). */
function legacyBandSection(band: EqBand, rate: number): Biquad | null {
  switch (band.type) {
    case "Low Shelf":
      return lowShelf2nd(rate, band.frequencyHz, band.gainDb, band.q);
    case "High Shelf":
      return highShelf2nd(rate, band.frequencyHz, band.gainDb, band.q);
    case "Low Pass 2nd":
      return lowPass2nd(rate, band.frequencyHz, band.q);
    case "High Pass 2nd":
      return highPass2nd(rate, band.frequencyHz, band.q);
    case "Peaking":
      return peaking(rate, band.frequencyHz, band.gainDb, band.q);
    default:
      return null;
  }
}

/**
 * The sections a filter Block runs (bypass not applied), or null for kinds
 * that are not recursive filters.
 */
export function blockSections(kind: string, settings: ProcessorSettings, rate: number): Biquad[] | null {
  switch (kind) {
    case "Peaking Filter": {
      const b = band0(settings);
      const f = Math.min(peakingCeiling(rate), Math.max(PEAKING_FLOOR_HZ, b.frequencyHz));
      return [peaking(rate, f, b.gainDb, b.q)];
    }
    case "Low Shelving Filter":
    case "High Shelving Filter": {
      const b = band0(settings, kind.startsWith("Low") ? 100 : 1000);
      const order = settings.shelfOrder === 1 ? 1 : 2;
      return [shelvingSection(kind.startsWith("High"), order, rate, b.frequencyHz, b.gainDb, b.q)];
    }
    case "Low Pass Filter":
      return passSections("low", num(settings.lowPassOrder, 2), settings.lowPassShape, rate, band0(settings).frequencyHz, band0(settings).q);
    case "High Pass Filter":
      return passSections("high", num(settings.highPassOrder, 2), settings.highPassShape, rate, band0(settings).frequencyHz, band0(settings).q);
    case "IIR Filter": {
      const count = Math.min(16, Math.max(1, Math.round(num(settings.eqBandCount, 1))));
      const out: Biquad[] = [];
      for (const b of (settings.eq ?? []).slice(0, count)) {
        if (!b?.enabled) continue;
        const s = legacyBandSection({ ...b, frequencyHz: clampFrequency(num(b.frequencyHz, 1000), rate) }, rate);
        if (s) out.push(s);
      }
      return out;
    }
    default:
      return null;
  }
}

/** Response of FIR coefficients by direct evaluation of their transform. */
export function firCurve(coefficients: readonly number[], rate: number, frequencies: readonly number[]): Curve {
  const magnitude: number[] = [];
  const phase: number[] = [];
  for (const f of frequencies) {
    const w = (2 * Math.PI * f) / rate;
    let re = 0, im = 0;
    for (let k = 0; k < coefficients.length; k++) {
      re += coefficients[k] * Math.cos(w * k);
      im -= coefficients[k] * Math.sin(w * k);
    }
    magnitude.push(10 * Math.log10(Math.max(re * re + im * im, 1e-24)));
    phase.push(wrapDegrees((Math.atan2(im, re) * 180) / Math.PI));
  }
  return { frequencyHz: [...frequencies], magnitudeDb: magnitude, phaseDeg: phase };
}

/**
 * Response of one Block from A to Y for every Block kind: filters from their
 * designs, Gain and Delay in closed form, FIR from its coefficients (when
 * given), the arithmetic Blocks with operand B silent, and a bypassed Block
 * as a wire. Unknown kinds answer null.
 */
export function blockCurve(
  kind: string,
  settings: ProcessorSettings,
  rate: number,
  frequencies: readonly number[],
  firCoefficients?: readonly number[],
): Curve | null {
  const flat = (db: number, deg: number): Curve => ({
    frequencyHz: [...frequencies],
    magnitudeDb: frequencies.map(() => db),
    phaseDeg: frequencies.map(() => deg),
  });
  if (settings.bypassed) return flat(0, 0);
  const sections = blockSections(kind, settings, rate);
  if (sections) return cascadeCurve(sections, rate, frequencies);
  switch (kind) {
    case "Gain": {
      const db = Math.min(20, Math.max(-100, num(settings.gainDb, 0)));
      return flat(db, settings.polarityInverted ? 180 : 0);
    }
    case "Delay": {
      const samples = Math.round((Math.min(10000, Math.max(0, num(settings.delayUs, 0))) * rate) / 1e6);
      return {
        frequencyHz: [...frequencies],
        magnitudeDb: frequencies.map(() => 0),
        phaseDeg: frequencies.map((f) => wrapDegrees((-360 * f * samples) / rate)),
      };
    }
    case "FIR Filter":
      return firCurve(firCoefficients ?? [1], rate, frequencies);
    case "Add":
    case "Subtract":
      return flat(0, 0);
    case "Multiply":
    case "Divide":
      return flat(-Infinity, 0);
    default:
      return null;
  }
}
