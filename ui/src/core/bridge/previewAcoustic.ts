// The preview's answer to analyzeAcoustic: the native prediction's rules
// (interpolation over log frequency, minimum phase through the cepstrum, delay
// and polarity, the complex sum, group delay, smoothing) done again in the
// page, so that driver curves and sums can be looked at without the native
// side. The native Analyzer stays the reference; this only has to agree with it.
import { SMOOTHING_CHOICES } from "../analyzer/acoustic";

type Json = Record<string, unknown>;

const MIN_DB = -240;
const DELAY_LIMIT_US = 5000;
const MIN_ORDER = 12;
const MAX_ORDER = 20;

class RequestError extends Error {}

const toDb = (amplitude: number) => 20 * Math.log10(Math.max(amplitude, 1e-12));
const sameFrequency = (a: number, b: number) => Math.abs(a - b) <= 1e-9 * Math.max(Math.abs(a), Math.abs(b));

export function wrapPhaseDegrees(degrees: number): number {
  let w = degrees % 360;
  if (w <= -180) w += 360;
  else if (w > 180) w -= 360;
  return w;
}

/** Steps above 180° between neighbours are wraps; a known bulk delay is taken out first and put back after. */
export function unwrapPhaseDegrees(degrees: readonly number[], hz?: readonly number[], delaySeconds = 0): number[] {
  const shifted = degrees.map((d, i) => d + (hz ? 360 * hz[i] * delaySeconds : 0));
  const out = [...shifted];
  let offset = 0;
  for (let i = 1; i < out.length; i++) {
    offset -= 360 * Math.round((shifted[i] - shifted[i - 1]) / 360);
    out[i] = shifted[i] + offset;
  }
  return hz ? out.map((d, i) => d - 360 * hz[i] * delaySeconds) : out;
}

/** Linear in log frequency inside the curve's range; null outside it (never extrapolated). */
export function interpolateLogFrequency(curveHz: readonly number[], values: readonly number[], f: number): number | null {
  const n = Math.min(curveHz.length, values.length);
  if (n === 0 || !(f > 0)) return null;
  if (sameFrequency(f, curveHz[0])) return values[0];
  if (sameFrequency(f, curveHz[n - 1])) return values[n - 1];
  if (n < 2 || f < curveHz[0] || f > curveHz[n - 1]) return null;
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (curveHz[mid] <= f) lo = mid;
    else hi = mid;
  }
  const span = Math.log(curveHz[lo + 1] / curveHz[lo]);
  if (!(span > 0)) return values[lo];
  return values[lo] + ((values[lo + 1] - values[lo]) * Math.log(f / curveHz[lo])) / span;
}

/** In-place radix-2 complex FFT (forward: e^-i). */
function fft(re: Float64Array, im: Float64Array) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const angle = (-2 * Math.PI) / len;
    const wr = Math.cos(angle);
    const wi = Math.sin(angle);
    for (let start = 0; start < n; start += len) {
      let cr = 1;
      let ci = 0;
      for (let k = 0; k < len / 2; k++) {
        const a = start + k;
        const b = a + len / 2;
        const tr = re[b] * cr - im[b] * ci;
        const ti = re[b] * ci + im[b] * cr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
        const next = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = next;
      }
    }
  }
}

/** dB per octave from an end point to the point about a third of an octave inland, bounded. */
function endSlope(hz: readonly number[], db: readonly number[], low: boolean): number {
  const n = hz.length;
  const end = low ? 0 : n - 1;
  let other = end;
  for (let step = 1; step < n; step++) {
    other = low ? step : n - 1 - step;
    if (Math.abs(Math.log2(hz[other] / hz[end])) >= 1 / 3) break;
  }
  const octaves = Math.log2(hz[other] / hz[end]);
  if (Math.abs(octaves) < 1e-9) return 0;
  return Math.min(60, Math.max(-60, (db[other] - db[end]) / octaves));
}

/**
 * The minimum phase (degrees) of a magnitude curve at `atHz`, through the real
 * cepstrum on a dense uniform grid; the end slopes are taken out as a reference
 * whose minimum phase is known in closed form, so the magnitude continues along
 * them beyond the curve's range.
 */
export function minimumPhaseDegrees(curveHz: readonly number[], magnitudeDb: readonly number[], atHz: readonly number[]): number[] {
  const n = Math.min(curveHz.length, magnitudeDb.length);
  const result = atHz.map(() => 0);
  if (n < 2 || atHz.length === 0 || !(curveHz[0] > 0) || !(curveHz[n - 1] > curveHz[0])) return result;
  const hz = curveHz.slice(0, n);
  const db = magnitudeDb.slice(0, n);
  const lowHz = hz[0];
  const highHz = hz[n - 1];
  const nyquist = 2 * highHz;
  const wantedBins = (4 * nyquist) / lowHz;
  let order = MIN_ORDER;
  while (order < MAX_ORDER && 2 ** (order - 1) < wantedBins) order++;
  const size = 2 ** order;
  const bins = size / 2 + 1;
  const binHz = nyquist / (bins - 1);

  const unitSlope = (20 * Math.LN2) / Math.LN10;
  const a = endSlope(hz, db, true) / unitSlope;
  const b = endSlope(hz, db, false) / unitSlope;
  const middleHz = Math.sqrt(lowHz * highHz);
  const referenceDb = (f: number) => {
    const x = f / middleHz;
    return (20 / Math.LN10) * (a * Math.log(x) - 0.5 * (a - b) * Math.log1p(x * x));
  };
  const referenceDegrees = (f: number) => a * 90 - ((a - b) * Math.atan(f / middleHz) * 180) / Math.PI;
  const lowRest = db[0] - referenceDb(lowHz);
  const highRest = db[n - 1] - referenceDb(highHz);

  // ln |H / R| on the bins, mirrored: a real, even spectrum.
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  let segment = 0;
  for (let k = 0; k < bins; k++) {
    const f = k * binHz;
    let rest: number;
    if (f <= lowHz) rest = lowRest;
    else if (f >= highHz) rest = highRest;
    else {
      while (segment + 2 < n && hz[segment + 1] < f) segment++;
      const span = Math.log(hz[segment + 1] / hz[segment]);
      const t = span > 0 ? Math.log(f / hz[segment]) / span : 0;
      rest = db[segment] + (db[segment + 1] - db[segment]) * t - referenceDb(f);
    }
    re[k] = (rest * Math.LN10) / 20;
    if (k > 0 && k < size / 2) re[size - k] = re[k];
  }
  // The real cepstrum (inverse transform of a real even spectrum), folded onto positive time.
  fft(re, im);
  for (let i = 0; i < size; i++) {
    const c = re[i] / size;
    re[i] = i === 0 || i === size / 2 ? c : i < size / 2 ? 2 * c : 0;
    im[i] = 0;
  }
  fft(re, im);
  return atHz.map((f) => {
    const p = Math.min(Math.max(f / binHz, 0), bins - 1);
    const k = Math.min(Math.floor(p), bins - 2);
    const t = p - k;
    const radians = im[k] + (im[k + 1] - im[k]) * t;
    return (radians * 180) / Math.PI + referenceDegrees(f);
  });
}

/** −dφ/dω in milliseconds from an unwrapped phase in degrees. */
export function groupDelayMs(hz: readonly number[], unwrapped: readonly number[]): number[] {
  const n = Math.min(hz.length, unwrapped.length);
  if (n < 2) return new Array<number>(n).fill(0);
  return Array.from({ length: n }, (_, i) => {
    const a = i === 0 ? 0 : i - 1;
    const b = i + 1 === n ? n - 1 : i + 1;
    const df = hz[b] - hz[a];
    return df > 0 ? (-(unwrapped[b] - unwrapped[a]) / df / 360) * 1000 : 0;
  });
}

/** Power average over a band of `octaves` centred on each point, each point weighted by its share of log frequency. */
export function smoothMagnitudeDb(hz: readonly number[], db: readonly number[], octaves: number): number[] {
  const n = Math.min(hz.length, db.length);
  const out = db.slice(0, n);
  if (!(octaves > 0) || n < 2) return out;
  const weight = Array.from({ length: n }, (_, i) => {
    const below = i > 0 ? Math.log(hz[i] / hz[i - 1]) : 0;
    const above = i + 1 < n ? Math.log(hz[i + 1] / hz[i]) : 0;
    return 0.5 * (Math.max(below, 0) + Math.max(above, 0));
  });
  const power = out.map((v) => 10 ** (v / 10));
  const half = 2 ** (0.5 * octaves);
  let from = 0;
  let to = 0;
  for (let i = 0; i < n; i++) {
    const lo = (hz[i] / half) * (1 - 1e-12);
    const hi = hz[i] * half * (1 + 1e-12);
    while (from < n && hz[from] < lo) from++;
    to = Math.max(to, from);
    while (to < n && hz[to] <= hi) to++;
    let sum = 0;
    let total = 0;
    for (let k = from; k < to; k++) {
      sum += weight[k] * power[k];
      total += weight[k];
    }
    if (total > 0) out[i] = Math.max(10 * Math.log10(Math.max(sum / total, 1e-300)), MIN_DB);
  }
  return out;
}

export function smoothingOctaves(name: unknown): number | null {
  if (name === undefined || name === null) return 0;
  if (!(SMOOTHING_CHOICES as readonly unknown[]).includes(name)) return null;
  // "none", or "1/N" of an octave.
  return name === "none" ? 0 : 1 / Number(String(name).slice(2));
}

interface Curve {
  hz: number[];
  db: number[];
  /** Unwrapped. */
  phase: number[];
  inside: boolean[];
  latencySeconds: number;
}

interface Driver {
  hz: number[];
  db: number[];
  phase: number[] | null;
  delayUs: number;
  inverted: boolean;
  minimumPhase: boolean;
}

function acousticResponse(e: { hz: number[]; db: number[]; phase: number[]; latencySeconds: number }, driver: Driver | null): Curve {
  const out: Curve = {
    hz: e.hz,
    db: [...e.db],
    phase: unwrapPhaseDegrees(e.phase, e.hz, e.latencySeconds),
    inside: e.hz.map(() => true),
    latencySeconds: e.latencySeconds,
  };
  if (!driver) return out;
  out.inside = e.hz.map((f) => interpolateLogFrequency(driver.hz, driver.db, f) !== null);
  const minimum = driver.minimumPhase || driver.phase === null;
  const insideHz = e.hz.filter((_, i) => out.inside[i]);
  const derived = minimum ? minimumPhaseDegrees(driver.hz, driver.db, insideHz) : [];
  const measured = minimum ? [] : unwrapPhaseDegrees(driver.phase ?? []);
  let k = 0;
  e.hz.forEach((f, i) => {
    if (!out.inside[i]) return;
    const phase = minimum ? derived[k] : (interpolateLogFrequency(driver.hz, measured, f) ?? 0);
    k++;
    out.db[i] += interpolateLogFrequency(driver.hz, driver.db, f) ?? 0;
    out.phase[i] += phase - 360 * f * driver.delayUs * 1e-6 + (driver.inverted ? 180 : 0);
  });
  return out;
}

function acousticOutput(curve: Curve, octaves: number) {
  const hz: number[] = [];
  const db: number[] = [];
  const phase: number[] = [];
  const unwrapped: number[] = [];
  curve.hz.forEach((f, i) => {
    if (!curve.inside[i]) return;
    hz.push(f);
    db.push(curve.db[i]);
    phase.push(wrapPhaseDegrees(curve.phase[i]));
    unwrapped.push(curve.phase[i]);
  });
  return { frequenciesHz: hz, magnitudeDb: smoothMagnitudeDb(hz, db, octaves), phaseDegrees: phase, groupDelayMs: groupDelayMs(hz, unwrapped) };
}

function sumCurves(ways: readonly Curve[]): Curve | string {
  if (ways.length === 0) return "A sum needs at least one transfer function.";
  const grid = ways[0].hz;
  if (ways.some((w) => w.hz.length !== grid.length || w.hz.some((f, i) => !sameFrequency(f, grid[i])))) {
    return "The members of this sum must share their analysis settings (the same rate and frequency grid).";
  }
  const sum: Curve = {
    hz: grid,
    db: grid.map(() => MIN_DB),
    phase: grid.map(() => 0),
    inside: grid.map((_, i) => ways.every((w) => w.inside[i])),
    latencySeconds: Math.min(...ways.map((w) => w.latencySeconds)),
  };
  const insideHz: number[] = [];
  const wrapped: number[] = [];
  grid.forEach((f, i) => {
    if (!sum.inside[i]) return;
    let re = 0;
    let im = 0;
    for (const w of ways) {
      const amplitude = 10 ** (w.db[i] / 20);
      const radians = (w.phase[i] * Math.PI) / 180;
      re += amplitude * Math.cos(radians);
      im += amplitude * Math.sin(radians);
    }
    sum.db[i] = Math.max(toDb(Math.hypot(re, im)), MIN_DB);
    wrapped.push((Math.atan2(im, re) * 180) / Math.PI);
    insideHz.push(f);
  });
  if (wrapped.length === 0) return "The driver responses of this sum have no frequency range in common.";
  const unwrapped = unwrapPhaseDegrees(wrapped, insideHz, sum.latencySeconds);
  let k = 0;
  grid.forEach((_, i) => {
    if (sum.inside[i]) sum.phase[i] = unwrapped[k++];
  });
  return sum;
}

// ---- Reading the request as the native side does ----

const isObj = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

function numbers(value: unknown, what: string): number[] {
  if (!Array.isArray(value) || !value.every((v) => typeof v === "number" && Number.isFinite(v))) throw new RequestError(what);
  return value as number[];
}

/** Positive and ascending (repeats allowed). */
function checkFrequencies(hz: readonly number[], minimum: number, what: string) {
  if (hz.length < minimum || hz.some((f, i) => !(f > 0) || (i > 0 && f < hz[i - 1]))) throw new RequestError(what);
}

function smoothingOf(request: Json): number {
  const octaves = smoothingOctaves(request.smoothing);
  if (octaves === null) throw new RequestError("Smoothing must be none, 1/48, 1/24, 1/12, 1/6, 1/3 or 1/1.");
  return octaves;
}

function electricalOf(value: unknown, id: string) {
  const what = `The electrical response of ${id} is invalid.`;
  const v = isObj(value) ? value : {};
  const hz = numbers(v.frequenciesHz, what);
  const db = numbers(v.magnitudeDb, what);
  const phase = numbers(v.phaseDegrees, what);
  checkFrequencies(hz, 1, what);
  if (db.length !== hz.length || phase.length !== hz.length) throw new RequestError(what);
  const latency = typeof v.latencyMs === "number" && Number.isFinite(v.latencyMs) ? v.latencyMs / 1000 : 0;
  return { hz, db, phase, latencySeconds: latency };
}

function driverOf(value: unknown, id: string): Driver {
  const what = `The driver response of ${id} is invalid.`;
  if (!isObj(value)) throw new RequestError(what);
  const hz = numbers(value.frequenciesHz, what);
  const db = numbers(value.magnitudeDb, what);
  checkFrequencies(hz, 2, what);
  if (db.length !== hz.length) throw new RequestError(what);
  let phase: number[] | null = null;
  if (value.phaseDegrees !== undefined && value.phaseDegrees !== null) {
    phase = numbers(value.phaseDegrees, what);
    if (phase.length !== hz.length) throw new RequestError(what);
  }
  const delay = value.delayUs ?? 0;
  if (typeof delay !== "number" || !(Math.abs(delay) <= DELAY_LIMIT_US)) {
    throw new RequestError(`The driver delay of ${id} must be between -5000 and 5000 µs.`);
  }
  return { hz, db, phase, delayUs: delay, inverted: value.inverted === true, minimumPhase: value.minimumPhase === true };
}

function acoustic(request: Json): Json {
  const octaves = smoothingOf(request);
  if (!Array.isArray(request.members)) throw new RequestError("The acoustic request names no members.");
  const curves: Curve[] = [];
  const members = request.members.map((member: unknown) => {
    const m = isObj(member) ? member : {};
    const id = typeof m.id === "string" ? m.id : String(m.id ?? "");
    const driver = m.driver === undefined || m.driver === null ? null : driverOf(m.driver, id);
    const curve = acousticResponse(electricalOf(m.electrical, id), driver);
    curves.push(curve);
    return { ...acousticOutput(curve, octaves), id };
  });
  const answer: Json = { status: "ok", members, sum: null };
  if (request.sum === true) {
    const sum = sumCurves(curves);
    if (typeof sum === "string") answer.sumMessage = sum;
    else answer.sum = acousticOutput(sum, octaves);
  }
  return answer;
}

/** The answer object of one analyzeAcoustic request (JSON text or object); never throws. */
export function previewAnalyzeAcoustic(requestArgument: unknown): Json {
  try {
    let request: unknown = requestArgument;
    if (typeof requestArgument === "string") {
      try {
        request = JSON.parse(requestArgument);
      } catch {
        request = null;
      }
    }
    if (!isObj(request)) throw new RequestError("The acoustic request is invalid.");
    if (request.kind === "acoustic") return acoustic(request);
    if (request.kind === "smooth") {
      const what = "The curve to smooth is invalid.";
      const octaves = smoothingOf(request);
      const hz = numbers(request.frequenciesHz, what);
      const db = numbers(request.magnitudeDb, what);
      checkFrequencies(hz, 0, what);
      if (db.length !== hz.length) throw new RequestError(what);
      return { status: "ok", frequenciesHz: hz, magnitudeDb: smoothMagnitudeDb(hz, db, octaves) };
    }
    if (request.kind === "groupDelay") {
      const what = "The phase curve is invalid.";
      const hz = numbers(request.frequenciesHz, what);
      const phase = numbers(request.phaseDegrees, what);
      checkFrequencies(hz, 0, what);
      if (phase.length !== hz.length) throw new RequestError(what);
      return { status: "ok", frequenciesHz: hz, groupDelayMs: groupDelayMs(hz, unwrapPhaseDegrees(phase)) };
    }
    throw new RequestError("The acoustic request is invalid.");
  } catch (error) {
    return { status: "error", message: error instanceof RequestError ? error.message : "The acoustic response could not be calculated." };
  }
}
