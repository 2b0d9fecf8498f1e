// The filter designs of the native processors, for drawing their responses.
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2); first-order
// sections keep b2 = a2 = 0.

export interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

export const IDENTITY: Biquad = Object.freeze({ b0: 1, b1: 0, b2: 0, a1: 0, a2: 0 });

export const MIN_FREQUENCY_HZ = 10;
export const MAX_FREQUENCY_RATIO = 0.499;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Finite, with room above the 10 Hz floor below 0.499 x rate. */
export function isUsableRate(rate: number): boolean {
  return Number.isFinite(rate) && MAX_FREQUENCY_RATIO * rate >= MIN_FREQUENCY_HZ;
}

export function clampFrequency(frequencyHz: number, rate: number): number {
  return clamp(frequencyHz, MIN_FREQUENCY_HZ, MAX_FREQUENCY_RATIO * rate);
}

export const clampQ = (q: number) => clamp(q, 0.1, 20);
export const clampGainDb = (gainDb: number) => clamp(gainDb, -20, 20);

function prewarp(rate: number, frequencyHz: number) {
  return Math.tan((Math.PI * clampFrequency(frequencyHz, rate)) / rate);
}

function cookbook(rate: number, frequencyHz: number, q: number) {
  const w0 = (2 * Math.PI * clampFrequency(frequencyHz, rate)) / rate;
  return { cos: Math.cos(w0), alpha: Math.sin(w0) / (2 * clampQ(q)) };
}

export function lowPass1st(rate: number, frequencyHz: number): Biquad {
  const k = prewarp(rate, frequencyHz);
  const b = k / (1 + k);
  return { b0: b, b1: b, b2: 0, a1: (k - 1) / (k + 1), a2: 0 };
}

export function highPass1st(rate: number, frequencyHz: number): Biquad {
  const k = prewarp(rate, frequencyHz);
  const b = 1 / (1 + k);
  return { b0: b, b1: -b, b2: 0, a1: (k - 1) / (k + 1), a2: 0 };
}

export function lowPass2nd(rate: number, frequencyHz: number, q: number): Biquad {
  const { cos, alpha } = cookbook(rate, frequencyHz, q);
  const a0 = 1 + alpha;
  return { b0: (1 - cos) / 2 / a0, b1: (1 - cos) / a0, b2: (1 - cos) / 2 / a0, a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
}

export function highPass2nd(rate: number, frequencyHz: number, q: number): Biquad {
  const { cos, alpha } = cookbook(rate, frequencyHz, q);
  const a0 = 1 + alpha;
  return { b0: (1 + cos) / 2 / a0, b1: -(1 + cos) / a0, b2: (1 + cos) / 2 / a0, a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
}

export function peaking(rate: number, frequencyHz: number, gainDb: number, q: number): Biquad {
  const gain = clampGainDb(gainDb);
  if (gain === 0) return { ...IDENTITY };
  const a = 10 ** (gain / 40);
  const { cos, alpha } = cookbook(rate, frequencyHz, q);
  const a0 = 1 + alpha / a;
  return { b0: (1 + alpha * a) / a0, b1: (-2 * cos) / a0, b2: (1 - alpha * a) / a0, a1: (-2 * cos) / a0, a2: (1 - alpha / a) / a0 };
}

function shelf2nd(high: boolean, rate: number, frequencyHz: number, gainDb: number, q: number): Biquad {
  const gain = clampGainDb(gainDb);
  if (gain === 0) return { ...IDENTITY };
  const a = 10 ** (gain / 40);
  const { cos, alpha } = cookbook(rate, frequencyHz, q);
  const beta = 2 * Math.sqrt(a) * alpha;
  if (high) {
    const a0 = a + 1 - (a - 1) * cos + beta;
    return {
      b0: (a * (a + 1 + (a - 1) * cos + beta)) / a0,
      b1: (-2 * a * (a - 1 + (a + 1) * cos)) / a0,
      b2: (a * (a + 1 + (a - 1) * cos - beta)) / a0,
      a1: (2 * (a - 1 - (a + 1) * cos)) / a0,
      a2: (a + 1 - (a - 1) * cos - beta) / a0,
    };
  }
  const a0 = a + 1 + (a - 1) * cos + beta;
  return {
    b0: (a * (a + 1 - (a - 1) * cos + beta)) / a0,
    b1: (2 * a * (a - 1 - (a + 1) * cos)) / a0,
    b2: (a * (a + 1 - (a - 1) * cos - beta)) / a0,
    a1: (-2 * (a - 1 + (a + 1) * cos)) / a0,
    a2: (a + 1 + (a - 1) * cos - beta) / a0,
  };
}

export const lowShelf2nd = (rate: number, f: number, g: number, q: number) => shelf2nd(false, rate, f, g, q);
export const highShelf2nd = (rate: number, f: number, g: number, q: number) => shelf2nd(true, rate, f, g, q);

/** The bilinear first-order shelf: A^2 at DC (low) or at Nyquist (high). */
export function shelf1st(high: boolean, rate: number, frequencyHz: number, gainDb: number): Biquad {
  const gain = clampGainDb(gainDb);
  if (gain === 0) return { ...IDENTITY };
  const a = 10 ** (gain / 40);
  const k = prewarp(rate, frequencyHz);
  if (high) {
    const s = 1 / a + k;
    return { b0: (a + k) / s, b1: (k - a) / s, b2: 0, a1: (k - 1 / a) / s, a2: 0 };
  }
  const s = k / a + 1;
  return { b0: (a * k + 1) / s, b1: (a * k - 1) / s, b2: 0, a1: (k / a - 1) / s, a2: 0 };
}

/** Q of second-order section m (1 ... floor(N/2)) of an order-N Butterworth filter. */
export function butterworthQ(order: number, m: number): number {
  const theta = order % 2 === 0 ? ((2 * m - 1) * Math.PI) / (2 * order) : (m * Math.PI) / order;
  return 1 / (2 * Math.cos(theta));
}

export type PassSide = "low" | "high";
export type PassShape = "Butterworth" | "Linkwitz-Riley";

/** Butterworth cascade: the first-order section first for odd orders, then ascending Q. */
export function butterworthSections(side: PassSide, order: number, rate: number, frequencyHz: number): Biquad[] {
  const n = Math.min(8, Math.max(1, Math.round(order)));
  const out: Biquad[] = [];
  if (n % 2 === 1) out.push(side === "high" ? highPass1st(rate, frequencyHz) : lowPass1st(rate, frequencyHz));
  const qs: number[] = [];
  for (let m = 1; m <= Math.floor(n / 2); m++) qs.push(butterworthQ(n, m));
  qs.sort((x, y) => x - y);
  for (const q of qs) out.push(side === "high" ? highPass2nd(rate, frequencyHz, q) : lowPass2nd(rate, frequencyHz, q));
  return out;
}

/** Linkwitz-Riley applies only to even orders from 4; anything else is Butterworth. */
export function effectiveShape(order: number, shape: string | undefined): PassShape {
  return shape === "Linkwitz-Riley" && order >= 4 && order % 2 === 0 ? "Linkwitz-Riley" : "Butterworth";
}

/** The sections a Low or High Pass Filter Block runs. */
export function passSections(
  side: PassSide,
  order: number,
  shape: string | undefined,
  rate: number,
  frequencyHz: number,
  q: number,
): Biquad[] {
  const n = Math.min(8, Math.max(1, Math.round(Number.isFinite(order) ? order : 2)));
  if (n === 1) return [side === "high" ? highPass1st(rate, frequencyHz) : lowPass1st(rate, frequencyHz)];
  if (n === 2) return [side === "high" ? highPass2nd(rate, frequencyHz, q) : lowPass2nd(rate, frequencyHz, q)];
  if (effectiveShape(n, shape) === "Linkwitz-Riley") {
    const half = butterworthSections(side, n / 2, rate, frequencyHz);
    return [...half, ...half];
  }
  return butterworthSections(side, n, rate, frequencyHz);
}

/** The section a High or Low Shelving Filter Block runs for its order. */
export function shelvingSection(
  high: boolean,
  order: number,
  rate: number,
  frequencyHz: number,
  gainDb: number,
  q: number,
): Biquad {
  return order === 1 ? shelf1st(high, rate, frequencyHz, gainDb) : shelf2nd(high, rate, frequencyHz, gainDb, q);
}
