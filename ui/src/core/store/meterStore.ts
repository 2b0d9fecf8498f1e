// Meters and DSP load live here, not in the project state, so that telemetry
// repaints only the views that read them (through useSyncExternalStore).
import type { DspLoad, MeterReading } from "../project/types";

export interface MeterSnapshot {
  dsp: DspLoad;
  inputMeters: MeterReading[];
  outputMeters: MeterReading[];
}

export interface MeterUpdate {
  dsp?: Partial<DspLoad> | null;
  inputMeters?: readonly (Partial<MeterReading> | null | undefined)[] | null;
  outputMeters?: readonly (Partial<MeterReading> | null | undefined)[] | null;
}

export interface MeterStore {
  subscribe(listener: () => void): () => void;
  getSnapshot(): MeterSnapshot;
  /** Takes new figures; answers whether anything differed (and listeners were told). */
  push(update: MeterUpdate): boolean;
}

const EMPTY_DSP: DspLoad = { currentPercent: 0, callbackTimeMs: 0, deadlineMisses: 0 };

function finite(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function readMeter(raw: Partial<MeterReading> | null | undefined): MeterReading {
  return {
    peakDb: typeof raw?.peakDb === "number" ? raw.peakDb : -Infinity,
    rmsDb: typeof raw?.rmsDb === "number" ? raw.rmsDb : -Infinity,
    clip: Boolean(raw?.clip),
  };
}

function sameMeters(a: readonly MeterReading[], b: readonly MeterReading[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) {
    if (a[i].peakDb !== b[i].peakDb || a[i].rmsDb !== b[i].rmsDb || a[i].clip !== b[i].clip) return false;
  }
  return true;
}

export function createMeterStore(): MeterStore {
  let snapshot: MeterSnapshot = { dsp: EMPTY_DSP, inputMeters: [], outputMeters: [] };
  const listeners = new Set<() => void>();

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,
    push(update) {
      const dsp = update.dsp
        ? {
            currentPercent: finite(update.dsp.currentPercent),
            callbackTimeMs: finite(update.dsp.callbackTimeMs),
            deadlineMisses: finite(update.dsp.deadlineMisses),
          }
        : snapshot.dsp;
      const inputMeters = update.inputMeters ? update.inputMeters.map(readMeter) : snapshot.inputMeters;
      const outputMeters = update.outputMeters ? update.outputMeters.map(readMeter) : snapshot.outputMeters;
      const dspSame =
        dsp.currentPercent === snapshot.dsp.currentPercent &&
        dsp.callbackTimeMs === snapshot.dsp.callbackTimeMs &&
        dsp.deadlineMisses === snapshot.dsp.deadlineMisses;
      const inSame = sameMeters(inputMeters, snapshot.inputMeters);
      const outSame = sameMeters(outputMeters, snapshot.outputMeters);
      if (dspSame && inSame && outSame) return false;
      snapshot = {
        dsp: dspSame ? snapshot.dsp : dsp,
        inputMeters: inSame ? snapshot.inputMeters : inputMeters,
        outputMeters: outSame ? snapshot.outputMeters : outputMeters,
      };
      for (const listener of [...listeners]) listener();
      return true;
    },
  };
}

export interface TickHost {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  isVisible(): boolean;
  /** Registers a visibility-change callback; answers its removal. */
  onVisibilityChange(fn: () => void): () => void;
}

export interface DisplayTick {
  subscribe(listener: () => void): () => void;
  /** Counts ticks; a useSyncExternalStore snapshot for read-outs that refresh at the tick. */
  getSnapshot(): number;
}

export const DISPLAY_TICK_MS = 250;

/**
 * The shared 250 ms tick of numeric meter read-outs: its timer runs only while
 * someone listens and the document is visible, and restarts on every
 * visibility change.
 */
export function createDisplayTick(host: TickHost): DisplayTick {
  const listeners = new Set<() => void>();
  let handle: unknown = null;
  let count = 0;
  let removeVisibility: (() => void) | null = null;

  const stop = () => {
    if (handle !== null) host.clearInterval(handle);
    handle = null;
  };
  const fire = () => {
    count += 1;
    for (const listener of [...listeners]) listener();
  };
  const update = () => {
    stop();
    if (listeners.size > 0 && host.isVisible()) handle = host.setInterval(fire, DISPLAY_TICK_MS);
  };

  return {
    subscribe(listener) {
      listeners.add(listener);
      if (!removeVisibility) removeVisibility = host.onVisibilityChange(update);
      if (handle === null) update();
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0) {
          stop();
          removeVisibility?.();
          removeVisibility = null;
        }
      };
    },
    getSnapshot: () => count,
  };
}
