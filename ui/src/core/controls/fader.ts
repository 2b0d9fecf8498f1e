// The level fader: a fixed dB scale, piecewise linear between these points,
// so that the region around unity gets most of the travel.
import { clamp, roundTo } from "../format/numbers";

const SCALE: readonly (readonly [db: number, position: number])[] = [
  [-100, 0],
  [-60, 0.1],
  [-30, 0.25],
  [-12, 0.45],
  [-6, 0.57],
  [0, 0.7],
  [6, 0.8],
  [12, 0.89],
  [20, 1],
];

/** Fader values are kept to 0.1 dB. */
export const FADER_DECIMALS = 1;
/** The gesture id prefix of level faders. */
export const FADER_GESTURE_PREFIX = "volume";

function positionOnFullScale(db: number): number {
  const d = clamp(db, SCALE[0][0], SCALE[SCALE.length - 1][0]);
  for (let i = 1; i < SCALE.length; i++) {
    const [d1, p1] = SCALE[i];
    if (d <= d1) {
      const [d0, p0] = SCALE[i - 1];
      return p0 + ((d - d0) / (d1 - d0)) * (p1 - p0);
    }
  }
  return 1;
}

function dbOnFullScale(position: number): number {
  const p = clamp(position, 0, 1);
  for (let i = 1; i < SCALE.length; i++) {
    const [d1, p1] = SCALE[i];
    if (p <= p1) {
      const [d0, p0] = SCALE[i - 1];
      return d0 + ((p - p0) / (p1 - p0)) * (d1 - d0);
    }
  }
  return SCALE[SCALE.length - 1][0];
}

/** A fader's range in dB; any sub-range of −100…+20 fills the whole travel. */
export interface FaderRange {
  minDb: number;
  maxDb: number;
}

/** The position 0…1 of `db` on a fader over `range`. */
export function faderPosition(db: number, { minDb, maxDb }: FaderRange): number {
  const lo = positionOnFullScale(minDb);
  const hi = positionOnFullScale(maxDb);
  if (hi <= lo) return 0;
  return clamp((positionOnFullScale(db) - lo) / (hi - lo), 0, 1);
}

/** The dB value at `position` 0…1, clamped to the range and rounded to 0.1 dB. */
export function faderDb(position: number, range: FaderRange): number {
  const lo = positionOnFullScale(range.minDb);
  const hi = positionOnFullScale(range.maxDb);
  return constrainFaderDb(dbOnFullScale(lo + clamp(position, 0, 1) * (hi - lo)), range);
}

export function constrainFaderDb(db: number, { minDb, maxDb }: FaderRange): number {
  return roundTo(clamp(db, minDb, maxDb), FADER_DECIMALS);
}

export interface FaderTick {
  db: number;
  /** "−100", "−6", "0", "+6", … with a true minus sign. */
  label: string;
  position: number;
  unity: boolean;
}

const TICK_DBS = [-100, -60, -30, -12, -6, 0, 6, 12, 20];

/** The scale's labelled points that fall inside the range. */
export function faderTicks(range: FaderRange): FaderTick[] {
  return TICK_DBS.filter((db) => db >= range.minDb && db <= range.maxDb).map((db) => ({
    db,
    label: db < 0 ? `\u2212${-db}` : db > 0 ? `+${db}` : "0",
    position: faderPosition(db, range),
    unity: db === 0,
  }));
}

/**
 * Which tick labels fit along a track `widthPx` wide without touching: the
 * ends and unity first, then the others from the left. Every tick keeps its
 * mark; only crowded labels go (a −100…+20 fader in a narrow column).
 */
export function fittingTickLabels(ticks: readonly FaderTick[], widthPx: number, charPx = 6.5, gapPx = 6): boolean[] {
  if (!(widthPx > 0)) return ticks.map(() => true);
  const last = ticks.length - 1;
  const order = ticks
    .map((t, i) => ({ i, rank: i === 0 || i === last ? 0 : t.unity ? 1 : 2 }))
    .sort((a, b) => a.rank - b.rank || a.i - b.i);
  const span = (t: FaderTick) => {
    const half = (t.label.length * charPx) / 2;
    return [t.position * widthPx - half, t.position * widthPx + half];
  };
  const kept: number[][] = [];
  const shown = ticks.map(() => false);
  for (const { i } of order) {
    const [a, b] = span(ticks[i]);
    if (kept.every(([c, d]) => b + gapPx <= c || a >= d + gapPx)) {
      kept.push([a, b]);
      shown[i] = true;
    }
  }
  return shown;
}

/**
 * The value a key sets on a fader showing `current`, or null for keys the
 * fader does not handle. The result is clamped and rounded to 0.1 dB.
 */
export function faderKeyValue(key: string, current: number, range: FaderRange): number | null {
  let next: number;
  switch (key) {
    case "ArrowLeft":
    case "ArrowDown":
      next = current - 0.1;
      break;
    case "ArrowRight":
    case "ArrowUp":
      next = current + 0.1;
      break;
    case "PageDown":
      next = current - 1;
      break;
    case "PageUp":
      next = current + 1;
      break;
    case "Home":
      next = range.minDb;
      break;
    case "End":
      next = range.maxDb;
      break;
    default:
      return null;
  }
  return constrainFaderDb(next, range);
}

export interface FaderGestureOptions {
  getRange(): FaderRange;
  /** The value the fader shows now. */
  getValue(): number;
  /** A new value with the id of the gesture it belongs to. */
  onChange(db: number, gestureId: string): void;
  createGestureId(): string;
}

/**
 * Pointer and key handling of a fader, free of the DOM: positions are given
 * as fractions of the track. A pointer press starts one gesture that lasts
 * until release; every key press is a gesture of its own. Values equal to the
 * last one sent are not sent again.
 */
export function createFaderGesture(options: FaderGestureOptions) {
  let gestureId: string | null = null;
  let lastSent: number | null = null;

  const send = (db: number, id: string) => {
    if (db === lastSent) return;
    lastSent = db;
    options.onChange(db, id);
  };

  return {
    pointerDown(position: number) {
      gestureId = options.createGestureId();
      lastSent = options.getValue();
      send(faderDb(position, options.getRange()), gestureId);
    },
    pointerMove(position: number) {
      if (gestureId !== null) send(faderDb(position, options.getRange()), gestureId);
    },
    pointerUp() {
      gestureId = null;
    },
    get dragging() {
      return gestureId !== null;
    },
    /** True when the key was the fader's (the caller then prevents its default). */
    keyDown(key: string): boolean {
      const current = options.getValue();
      const next = faderKeyValue(key, current, options.getRange());
      if (next === null) return false;
      if (next !== current) {
        lastSent = current;
        send(next, options.createGestureId());
      }
      return true;
    },
  };
}

export type FaderGesture = ReturnType<typeof createFaderGesture>;
