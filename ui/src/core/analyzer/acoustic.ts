// Driver responses, acoustic curves and sums: the page's side of the native
// prediction. The maths is native; here are the stored records, the requests
// and the reading of the answers.
import { reduceRows, TraceFileError } from "./traceFile";
import type { Analysis, AnalysisResult, AnalyzerWorkspace } from "./types";

export const SMOOTHING_CHOICES = ["none", "1/48", "1/24", "1/12", "1/6", "1/3", "1/1"] as const;
export type Smoothing = (typeof SMOOTHING_CHOICES)[number];
export const SMOOTHING_LABELS: Record<Smoothing, string> = {
  none: "None",
  "1/48": "1/48 Octave",
  "1/24": "1/24 Octave",
  "1/12": "1/12 Octave",
  "1/6": "1/6 Octave",
  "1/3": "1/3 Octave",
  "1/1": "1/1 Octave",
};

/** Points a stored driver keeps at most; a longer file is reduced by the trace rule. */
export const MAX_DRIVER_POINTS = 8000;
export const MAX_DRIVER_DELAY_US = 5000;

/** A measured driver on one Output. */
export interface DriverResponse {
  targetId: string;
  name: string;
  frequenciesHz: number[];
  magnitudeDb: number[];
  /** null: the file had no usable phase column. */
  phaseDegrees: number[] | null;
  delayUs: number;
  inverted: boolean;
  minimumPhase: boolean;
}

/** A predicted sum of transfer functions, at most one per Output. */
export interface AcousticSum {
  id: string;
  name: string;
  memberIds: string[];
  live: boolean;
  smoothing: Smoothing;
  /** Its Magnitude, Phase and Group Delay graphs: axes and appearance as for any graph. */
  graphs: Analysis[];
}

export interface AcousticCurve {
  frequenciesHz: number[];
  magnitudeDb: number[];
  phaseDegrees: number[];
  groupDelayMs: number[];
}

export interface AcousticAnswer {
  members: Record<string, AcousticCurve>;
  sum: AcousticCurve | null;
  sumMessage: string;
  error: string;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function normaliseSmoothing(value: unknown): Smoothing {
  return SMOOTHING_CHOICES.includes(value as Smoothing) ? (value as Smoothing) : "none";
}

/**
 * Reduces long columns with the trace files' min/max rule (on the magnitude),
 * with fewer buckets, so that a stored driver keeps its whole frequency range.
 */
function reduceDriverRows(rows: number[][]): number[][] {
  const reduced = reduceRows(rows, MAX_DRIVER_POINTS, MAX_DRIVER_POINTS / 2 - 1);
  // Unlike a trace, a driver keeps its lowest frequency too: it bounds the measured range.
  return reduced[0] === rows[0] ? reduced : [rows[0], ...reduced];
}

/**
 * A driver from a measurement file (frequency, magnitude dB, phase degrees),
 * read with the trace-file rules. A file without a third column on every row
 * is taken as minimum phase.
 */
export function driverFromFile(text: string, fileName: string, targetId: string): DriverResponse {
  const rows: number[][] = [];
  for (const rawLine of text.split(/\r?\n/)) {
    const line = rawLine.trim();
    if (!line || line.startsWith("*") || line.startsWith("#") || line.startsWith(";")) continue;
    const values = line.split(/[\s,;]+/).filter((p) => p !== "").map(Number);
    if (values.length >= 2 && values.every(Number.isFinite)) rows.push(values);
  }
  if (rows.length < 2) throw new TraceFileError("The trace file must contain at least two numeric rows.");
  const positive = rows.filter((row) => row[0] > 0).sort((a, b) => a[0] - b[0]);
  if (positive.length < 2) throw new TraceFileError("A frequency trace needs at least two positive frequency rows.");
  // Seven significant digits are far finer than any measurement and keep the stored text small.
  const hasPhase = positive.every((row) => row.length > 2);
  const reduced = reduceDriverRows(positive).map((row) => row.map((v) => Number(v.toPrecision(7))));
  const base = fileName.split(/[\\/]/).pop() ?? fileName;
  return {
    targetId,
    name: base || "Driver",
    frequenciesHz: reduced.map((r) => r[0]),
    magnitudeDb: reduced.map((r) => r[1]),
    phaseDegrees: hasPhase ? reduced.map((r) => r[2]) : null,
    delayUs: 0,
    inverted: false,
    minimumPhase: !hasPhase,
  };
}

function finiteColumns(f: unknown, m: unknown, p: unknown) {
  if (!Array.isArray(f) || !Array.isArray(m)) return null;
  const phase = Array.isArray(p) && p.length === f.length ? p : null;
  const rows: number[][] = [];
  for (let i = 0; i < Math.min(f.length, m.length); i++) {
    const row = [f[i], m[i]];
    if (phase) row.push(phase[i]);
    if (row.every((v) => typeof v === "number" && Number.isFinite(v)) && row[0] > 0) rows.push(row as number[]);
  }
  rows.sort((a, b) => a[0] - b[0]);
  return { rows: reduceDriverRows(rows), withPhase: phase !== null };
}

/** Stored drivers: one per Output (the first wins), finite ascending points, clamped settings. */
export function normaliseDriverResponses(raw: unknown): DriverResponse[] {
  const out: DriverResponse[] = [];
  for (const element of Array.isArray(raw) ? raw : []) {
    if (!isObj(element) || typeof element.targetId !== "string" || !element.targetId) continue;
    if (out.some((d) => d.targetId === element.targetId)) continue;
    const columns = finiteColumns(element.frequenciesHz, element.magnitudeDb, element.phaseDegrees);
    if (!columns || columns.rows.length < 2) continue;
    const delay = typeof element.delayUs === "number" && Number.isFinite(element.delayUs) ? element.delayUs : 0;
    out.push({
      ...element,
      targetId: element.targetId,
      name: typeof element.name === "string" && element.name ? element.name : "Driver",
      frequenciesHz: columns.rows.map((r) => r[0]),
      magnitudeDb: columns.rows.map((r) => r[1]),
      phaseDegrees: columns.withPhase ? columns.rows.map((r) => r[2]) : null,
      delayUs: clamp(delay, -MAX_DRIVER_DELAY_US, MAX_DRIVER_DELAY_US),
      inverted: element.inverted === true,
      minimumPhase: !columns.withPhase || element.minimumPhase === true,
    });
  }
  return out;
}

/** Stored sums: members that exist, one per Output, in order. */
export function normaliseSums(raw: unknown, tfTargets: ReadonlyMap<string, string>): AcousticSum[] {
  const out: AcousticSum[] = [];
  const ids = new Set<string>();
  for (const element of Array.isArray(raw) ? raw : []) {
    if (!isObj(element) || typeof element.id !== "string" || !element.id || ids.has(element.id)) continue;
    ids.add(element.id);
    const targets = new Set<string>();
    const memberIds: string[] = [];
    for (const id of Array.isArray(element.memberIds) ? element.memberIds : []) {
      const target = typeof id === "string" ? tfTargets.get(id) : undefined;
      if (target === undefined || targets.has(target)) continue;
      targets.add(target);
      memberIds.push(id as string);
    }
    out.push({
      ...element,
      id: element.id,
      name: typeof element.name === "string" && element.name.trim() ? element.name : "Sum",
      memberIds,
      live: element.live === true,
      smoothing: normaliseSmoothing(element.smoothing),
      // Rebuilt over their defaults with the document's graph rules.
      graphs: (Array.isArray(element.graphs) ? element.graphs : []) as Analysis[],
    });
  }
  return out;
}

/** "Sum", then " 2", " 3"…, unique among the sums. */
export function uniqueSumName(sums: readonly AcousticSum[]): string {
  const taken = new Set(sums.map((s) => s.name.trim().toLowerCase()));
  if (!taken.has("sum")) return "Sum";
  for (let n = 2; ; n++) if (!taken.has(`sum ${n}`)) return `Sum ${n}`;
}

/** Keeps at most one member per Output: a later choice on the same Output replaces the earlier. */
export function chooseMember(memberIds: readonly string[], tfId: string, targetOf: (id: string) => string | undefined): string[] {
  if (memberIds.includes(tfId)) return memberIds.filter((id) => id !== tfId);
  const target = targetOf(tfId);
  return [...memberIds.filter((id) => targetOf(id) !== target), tfId];
}

export interface AcousticMemberInput {
  id: string;
  result: AnalysisResult;
  driver: DriverResponse | null;
}

/** The request of one analyzeAcoustic call. */
export function acousticRequest(members: readonly AcousticMemberInput[], smoothing: Smoothing, sum: boolean) {
  return {
    kind: "acoustic",
    smoothing,
    sum,
    members: members.map(({ id, result, driver }) => ({
      id,
      electrical: {
        frequenciesHz: result.frequenciesHz ?? [],
        magnitudeDb: result.magnitudeDb ?? [],
        phaseDegrees: result.phaseDegrees ?? [],
        // The path's bulk delay, so that group delay stays right behind long FIR filters.
        ...(typeof result.peakSample === "number" && typeof result.sampleRateHz === "number" && result.sampleRateHz > 0
          ? { latencyMs: (result.peakSample * 1000) / result.sampleRateHz }
          : {}),
      },
      driver: driver && {
        frequenciesHz: driver.frequenciesHz,
        magnitudeDb: driver.magnitudeDb,
        phaseDegrees: driver.phaseDegrees,
        delayUs: driver.delayUs,
        inverted: driver.inverted,
        minimumPhase: driver.minimumPhase || driver.phaseDegrees === null,
      },
    })),
  };
}

const numbers = (v: unknown): number[] | null =>
  Array.isArray(v) && v.every((x) => typeof x === "number") ? (v as number[]) : null;

function readCurve(v: unknown): AcousticCurve | null {
  if (!isObj(v)) return null;
  const f = numbers(v.frequenciesHz);
  const m = numbers(v.magnitudeDb);
  if (!f || !m || f.length !== m.length) return null;
  const p = numbers(v.phaseDegrees) ?? [];
  const g = numbers(v.groupDelayMs) ?? [];
  return { frequenciesHz: f, magnitudeDb: m, phaseDegrees: p.length === f.length ? p : [], groupDelayMs: g.length === f.length ? g : [] };
}

const UNREADABLE = "The acoustic prediction could not be calculated.";

/** Reads an answer (object or JSON text); anything unusable becomes an error sentence. */
export function readAcousticAnswer(answer: unknown): AcousticAnswer {
  let data: unknown = answer;
  if (typeof answer === "string") {
    try {
      data = JSON.parse(answer);
    } catch {
      data = null;
    }
  }
  const empty: AcousticAnswer = { members: {}, sum: null, sumMessage: "", error: UNREADABLE };
  if (!isObj(data)) return empty;
  if (data.status !== "ok") return { ...empty, error: typeof data.message === "string" && data.message ? data.message : UNREADABLE };
  const members: Record<string, AcousticCurve> = {};
  for (const m of Array.isArray(data.members) ? data.members : []) {
    const curve = readCurve(m);
    if (curve && isObj(m) && typeof m.id === "string") members[m.id] = curve;
  }
  return {
    members,
    sum: readCurve(data.sum),
    sumMessage: typeof data.sumMessage === "string" ? data.sumMessage : "",
    error: "",
  };
}

/** The smoothed magnitude of a "smooth" answer, or null. */
export function readSmoothAnswer(answer: unknown, length: number): number[] | null {
  let data: unknown = answer;
  if (typeof answer === "string") {
    try {
      data = JSON.parse(answer);
    } catch {
      return null;
    }
  }
  if (!isObj(data) || data.status !== "ok") return null;
  const m = numbers(data.magnitudeDb);
  return m && m.length === length ? m : null;
}

/** Text of a sum or acoustic curve: the four columns, or FRD's three. */
export function acousticCurveText(curve: AcousticCurve, format: "csv" | "txt" | "frd"): string {
  const n = (v: number | undefined) => (typeof v === "number" && Number.isFinite(v) ? String(v) : "0");
  const f = curve.frequenciesHz;
  if (format === "frd") {
    return f.map((x, i) => `${n(x)}\t${n(curve.magnitudeDb[i])}\t${n(curve.phaseDegrees[i])}`).join("\n");
  }
  const sep = format === "csv" ? "," : " ";
  const header = ["frequency_hz", "magnitude_db", "phase_degrees", "group_delay_ms"].join(sep);
  const lines = [format === "csv" ? header : `# ${header}`];
  f.forEach((x, i) => lines.push([x, curve.magnitudeDb[i], curve.phaseDegrees[i], curve.groupDelayMs[i]].map(n).join(sep)));
  return `${lines.join("\n")}\n`;
}

// ---- Document edits of the new keys ----

/** The native side refuses a workspace text larger than this many bytes of UTF-8. */
export const MAX_WORKSPACE_BYTES = 8388608;
export const DRIVER_TOO_LARGE = "The driver response does not fit in the project's Analyzer workspace.";

export function workspaceBytes(doc: AnalyzerWorkspace): number {
  const text = JSON.stringify(doc);
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    // A surrogate pair is one four-byte character: two units of two bytes each.
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c < 0xe000 ? 2 : 3;
  }
  return bytes;
}

/** Sets (or replaces) an Output's driver; throws with a sentence when the document would grow past its limit. */
export function setDriverResponse(doc: AnalyzerWorkspace, driver: DriverResponse): AnalyzerWorkspace {
  const index = doc.driverResponses.findIndex((d) => d.targetId === driver.targetId);
  const driverResponses =
    index < 0 ? [...doc.driverResponses, driver] : doc.driverResponses.map((d, i) => (i === index ? driver : d));
  const next = { ...doc, driverResponses };
  if (workspaceBytes(next) > MAX_WORKSPACE_BYTES) throw new TraceFileError(DRIVER_TOO_LARGE);
  return next;
}

export function clearDriverResponse(doc: AnalyzerWorkspace, targetId: string): AnalyzerWorkspace {
  if (!doc.driverResponses.some((d) => d.targetId === targetId)) return doc;
  return { ...doc, driverResponses: doc.driverResponses.filter((d) => d.targetId !== targetId) };
}

/** Changes a driver's delay, polarity or phase source; the delay is clamped, minimum phase stays on without a phase column. */
export function updateDriverResponse(
  doc: AnalyzerWorkspace,
  targetId: string,
  change: Partial<Pick<DriverResponse, "delayUs" | "inverted" | "minimumPhase">>,
): AnalyzerWorkspace {
  return {
    ...doc,
    driverResponses: doc.driverResponses.map((d) => {
      if (d.targetId !== targetId) return d;
      const next = { ...d, ...change };
      next.delayUs = Number.isFinite(next.delayUs) ? clamp(next.delayUs, -MAX_DRIVER_DELAY_US, MAX_DRIVER_DELAY_US) : d.delayUs;
      next.minimumPhase = d.phaseDegrees === null || next.minimumPhase;
      return next;
    }),
  };
}

export function setAcousticHidden(doc: AnalyzerWorkspace, tfId: string, hidden: boolean): AnalyzerWorkspace {
  if (doc.hiddenAcousticIds.includes(tfId) === hidden) return doc;
  const hiddenAcousticIds = hidden ? [...doc.hiddenAcousticIds, tfId] : doc.hiddenAcousticIds.filter((id) => id !== tfId);
  return { ...doc, hiddenAcousticIds };
}

/** A new sum of the chosen transfer functions (one per Output), selected. */
export function addSum(doc: AnalyzerWorkspace, id: string, memberIds: readonly string[]): AnalyzerWorkspace {
  const targets = new Map(doc.transferFunctions.map((tf) => [tf.id, tf.targetId]));
  let members: string[] = [];
  for (const m of memberIds) if (targets.has(m)) members = chooseMember(members, m, (x) => targets.get(x));
  // Its graphs take their defaults until one is changed.
  const sum: AcousticSum = { id, name: uniqueSumName(doc.sums), memberIds: members, live: false, smoothing: "none", graphs: [] };
  return { ...doc, sums: [...doc.sums, sum], selectedSumId: id, selectedSumGraphId: "", selectedTransferFunctionId: "", selectedAnalysisId: "" };
}

export function updateSum(doc: AnalyzerWorkspace, id: string, change: Partial<Omit<AcousticSum, "id">>): AnalyzerWorkspace {
  return { ...doc, sums: doc.sums.map((s) => (s.id === id ? { ...s, ...change } : s)) };
}

export function removeSum(doc: AnalyzerWorkspace, id: string): AnalyzerWorkspace {
  const selected = doc.selectedSumId === id;
  return {
    ...doc,
    sums: doc.sums.filter((s) => s.id !== id),
    selectedSumId: selected ? "" : doc.selectedSumId,
    selectedSumGraphId: selected ? "" : doc.selectedSumGraphId,
  };
}

/** Renames a sum as a transfer function is renamed: trimmed, at most 64 characters, never empty, not necessarily unique. */
export function renameSum(doc: AnalyzerWorkspace, id: string, name: string): AnalyzerWorkspace {
  const trimmed = name.trim().slice(0, 64).trim();
  if (!trimmed || !doc.sums.some((s) => s.id === id && s.name !== trimmed)) return doc;
  return updateSum(doc, id, { name: trimmed });
}
