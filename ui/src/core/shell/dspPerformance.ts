// Figures of the DSP usage read-out and the "DSP Performance" popover.

export const HISTORY_WINDOW_MS = 10000;
export const SAMPLE_INTERVAL_MS = 100;

export interface LoadSample {
  timeMs: number;
  percent: number;
}

/** Adds a sample and drops those older than ten seconds. */
export function addLoadSample(history: readonly LoadSample[], sample: LoadSample): LoadSample[] {
  return [...history, sample].filter((s) => sample.timeMs - s.timeMs <= HISTORY_WINDOW_MS);
}

export function loadStatistics(history: readonly LoadSample[], currentPercent: number) {
  const values = history.map((s) => s.percent);
  const average = values.length ? values.reduce((a, b) => a + b, 0) / values.length : currentPercent;
  const peak = values.length ? Math.max(...values) : currentPercent;
  return { current: currentPercent, average, peak, headroom: Math.max(0, 100 - currentPercent) };
}

/** Chart points (x, y in 0..1, y down) of the last ten seconds, the newest at the right edge. */
export function chartPoints(history: readonly LoadSample[], nowMs: number): [number, number][] {
  return history.map((s) => [
    1 - (nowMs - s.timeMs) / HISTORY_WINDOW_MS,
    1 - Math.min(100, Math.max(0, s.percent)) / 100,
  ]);
}

export const percent = (value: number) => `${value.toFixed(1)}%`;

export function formatSampleRate(hz: number): string {
  if (!Number.isFinite(hz) || hz <= 0) return "Unavailable";
  const khz = hz / 1000;
  return Number.isInteger(khz) ? `${khz} kHz` : `${khz.toFixed(1)} kHz`;
}

export function callbackBudget(bufferSize: number, sampleRateHz: number): string {
  return bufferSize > 0 && sampleRateHz > 0 ? `${((bufferSize * 1000) / sampleRateHz).toFixed(3)} ms` : "—";
}

export function formatBufferSize(bufferSize: number): string {
  return bufferSize > 0 ? `${bufferSize} samples` : "—";
}

export function processingTime(callbackTimeMs: number, running: boolean): string {
  return running ? `${callbackTimeMs.toFixed(3)} ms` : "—";
}
