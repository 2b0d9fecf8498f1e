import type { AnalysisResult, GraphKind } from "./types";

export const TRACE_ROW_LIMIT = 16000;
const TRACE_BUCKETS = 8000;

export class TraceFileError extends Error {}

function numericRows(text: string): number[][] {
  const rows: number[][] = [];
  for (const rawLine of text.split(/\r?\n/)) {
    const line = rawLine.trim();
    if (!line || line.startsWith("*") || line.startsWith("#") || line.startsWith(";")) continue;
    const pieces = line.split(/[\s,;]+/).filter((p) => p !== "");
    if (pieces.length < 2) continue;
    const values = pieces.map(Number);
    if (values.every(Number.isFinite)) rows.push(values);
  }
  return rows;
}

/** Long files keep the smallest and largest second value of each of 8000 buckets, and the last row. */
export function reduceRows(rows: number[][], limit = TRACE_ROW_LIMIT, buckets = TRACE_BUCKETS): number[][] {
  if (rows.length <= limit) return rows;
  const r = rows.length / buckets;
  const out: number[][] = [];
  for (let i = 0; i < buckets; i++) {
    const start = Math.floor(i * r);
    const end = Math.min(rows.length, Math.max(start + 1, Math.floor((i + 1) * r)));
    let lo = start;
    let hi = start;
    for (let k = start + 1; k < end; k++) {
      if (rows[k][1] < rows[lo][1]) lo = k;
      if (rows[k][1] > rows[hi][1]) hi = k;
    }
    if (lo === hi) out.push(rows[lo]);
    else if (lo < hi) out.push(rows[lo], rows[hi]);
    else out.push(rows[hi], rows[lo]);
  }
  const last = rows[rows.length - 1];
  if (out[out.length - 1] !== last) out.push(last);
  return out;
}

/**
 * Reads a trace file as a result of the graph's kind, so that the live
 * curve of that result is the trace. Throws TraceFileError with a message
 * for the user when the file has no usable data.
 */
export function parseTraceFile(text: string, fileName: string, kind: GraphKind, sampleRateHz: number): AnalysisResult {
  void fileName;
  const rows = reduceRows(numericRows(text));
  if (rows.length < 2) throw new TraceFileError("The trace file must contain at least two numeric rows.");
  if (kind === "impulse") {
    const header = text.split(/\r?\n/).find((line) => /[a-z]/i.test(line)) ?? "";
    const lower = header.toLowerCase();
    const inSamples = lower.includes("sample") && !["time", "ms", "sec"].some((w) => lower.includes(w));
    const fs = sampleRateHz > 0 ? sampleRateHz : 48000;
    return {
      status: "ok",
      sampleRateHz: fs,
      impulseSamples: rows.map((row) => (inSamples ? row[0] : Math.max(0, Math.round((row[0] * fs) / 1000)))),
      impulseValues: rows.map((row) => row[1]),
    };
  }
  const positive = rows.filter((row) => row[0] > 0).sort((a, b) => a[0] - b[0]);
  if (positive.length < 2) throw new TraceFileError("A frequency trace needs at least two positive frequency rows.");
  const xs = positive.map((row) => row[0]);
  if (kind === "distortion") {
    return { status: "ok", distortionFrequenciesHz: xs, thdDb: positive.map((row) => row[1]) };
  }
  if (kind === "groupDelay") return { status: "ok", frequenciesHz: xs, groupDelayMs: positive.map((row) => row[1]) };
  return {
    status: "ok",
    frequenciesHz: xs,
    magnitudeDb: positive.map((row) => row[1]),
    phaseDegrees: positive.map((row) => (row.length > 2 ? row[2] : 0)),
  };
}

/** Whether every frequency row of a file has a third (phase) column. */
export function traceFileHasPhase(text: string): boolean {
  const rows = numericRows(text).filter((row) => row[0] > 0);
  return rows.length >= 2 && rows.every((row) => row.length > 2);
}

/** A file name without its last extension, as a trace name. */
export function traceNameFromFile(fileName: string): string {
  const base = fileName.split(/[\\/]/).pop() ?? fileName;
  const dot = base.lastIndexOf(".");
  return (dot > 0 ? base.slice(0, dot) : base) || "Trace";
}
