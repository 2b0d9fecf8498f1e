// The text an item shows on the Canvas: title, kind and order labels, and the
// summary line of its settings.
import { roundTo } from "../format/numbers";
import { channelLabel } from "../format/channelLabels";
import type { Canvas, ProcessorSettings, ProjectState } from "../project/types";
import { portEndpoint } from "./endpoints";
import type { CanvasItem } from "./levels";

export const SHORT_KIND: Readonly<Record<string, string>> = {
  "High Shelving Filter": "High Shelving",
  "Low Shelving Filter": "Low Shelving",
};

export function blockTitle(kind: string): string {
  return SHORT_KIND[kind] ?? kind;
}

export function itemTitle(item: CanvasItem): string {
  switch (item.kind) {
    case "input":
      return `Input ${item.node!.channelIndex + 1}`;
    case "output":
      return `Output ${item.node!.channelIndex + 1}`;
    case "subsystem":
      return item.submodule!.name;
    case "boundaryInput":
    case "boundaryOutput":
      return item.port!.name;
    default:
      return blockTitle(item.node!.type);
  }
}

export function kindLabel(item: CanvasItem): string {
  if (item.kind === "subsystem") return "SUBSYSTEM";
  if (item.kind === "boundaryInput") return "SUBSYSTEM INPUT";
  if (item.kind === "boundaryOutput") return "SUBSYSTEM OUTPUT";
  return "";
}

export function ordinal(n: number): string {
  return n === 1 ? "1st" : n === 2 ? "2nd" : n === 3 ? "3rd" : `${n}th`;
}

export const isShelving = (kind: string) => kind === "High Shelving Filter" || kind === "Low Shelving Filter";
export const isPassFilter = (kind: string) => kind === "Low Pass Filter" || kind === "High Pass Filter";

function passOrder(kind: string, p: ProcessorSettings): number {
  const raw = kind === "Low Pass Filter" ? p.lowPassOrder : p.highPassOrder;
  return Math.round(Number(raw ?? 2)) || 2;
}

export function orderLabel(item: CanvasItem): string {
  const node = item.node;
  if (!node || item.kind !== "block") return "";
  const p = node.processor ?? {};
  if (isShelving(node.type)) return Number(p.shelfOrder) === 1 ? "1st order" : "2nd order";
  if (isPassFilter(node.type)) return `${ordinal(passOrder(node.type, p))} order`;
  return "";
}

/** A number with at most `decimals` places, trailing zeros dropped, never "-0". */
export function summaryNumber(value: unknown, decimals: number): string {
  const n = Number(value);
  if (!Number.isFinite(n)) return "—";
  const rounded = roundTo(n, decimals);
  return String(rounded === 0 ? 0 : rounded);
}

export interface SummaryRow {
  label?: string;
  value: string;
}

const MATH: Readonly<Record<string, string>> = {
  Add: "Y = A + B",
  Subtract: "Y = A − B",
  Multiply: "Y = A × B",
  Divide: "Y = A ÷ B",
};

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

function band0(p: ProcessorSettings, frequency: number) {
  const b = p.eq?.[0];
  return { f: b?.frequencyHz ?? frequency, g: b?.gainDb ?? 0, q: b?.q };
}

function blockSummary(kind: string, p: ProcessorSettings, sampleRateHz: number): SummaryRow[] {
  if (p.bypassed) return [{ value: "Bypass" }];
  const hz = (f: number) => `${summaryNumber(Math.round(f), 0)} Hz`;
  const db = (g: unknown, d: number) => `${summaryNumber(g, d)} dB`;
  if (MATH[kind]) return [{ value: MATH[kind] }];
  switch (kind) {
    case "Gain":
      return [
        { label: "G", value: db(p.gainDb ?? 0, 2) },
        { label: "Invert", value: p.polarityInverted ? "On" : "Off" },
      ];
    case "IIR Filter":
      return [{ value: "Legacy Block" }];
    case "Peaking Filter": {
      const b = band0(p, 1000);
      return [
        { label: "F", value: hz(b.f) },
        { label: "G", value: db(b.g, 1) },
        { label: "Q", value: summaryNumber(b.q ?? 1, 2) },
      ];
    }
    case "Low Shelving Filter":
    case "High Shelving Filter": {
      const b = band0(p, kind === "Low Shelving Filter" ? 100 : 1000);
      const rows = [
        { label: "F", value: hz(b.f) },
        { label: "G", value: db(b.g, 1) },
      ];
      if (Number(p.shelfOrder ?? 2) !== 1) rows.push({ label: "Q", value: summaryNumber(b.q ?? 0.707, 2) });
      return rows;
    }
    case "Low Pass Filter":
    case "High Pass Filter": {
      const b = band0(p, 1000);
      const order = passOrder(kind, p);
      const rows: SummaryRow[] = [{ label: "F", value: hz(b.f) }];
      if (order === 2) rows.push({ label: "Q", value: summaryNumber(b.q ?? 0.707, 2) });
      else if (order >= 3) {
        const shape = kind === "Low Pass Filter" ? p.lowPassShape : p.highPassShape;
        rows.push({ value: shape === "Linkwitz-Riley" ? "Linkwitz-Riley" : "Butterworth" });
      }
      return rows;
    }
    case "Delay": {
      // The snapshot's sample figures are 0 while the device is stopped, so the
      // page works them out from the stored time at the rate it assumes.
      const rate = sampleRateHz > 0 ? sampleRateHz : 48000;
      const samples = sampleRateHz > 0 && Number.isFinite(p.delaySamples)
        ? Number(p.delaySamples)
        : Math.round((Number(p.delayUs ?? 0) * rate) / 1e6);
      const actual = sampleRateHz > 0 && Number.isFinite(p.actualDelayUs) ? Number(p.actualDelayUs) : (samples * 1e6) / rate;
      return [
        { label: "Time", value: `${summaryNumber(Math.round(actual), 0)} µs` },
        { label: "Samples", value: summaryNumber(samples, 0) },
      ];
    }
    case "FIR Filter": {
      const name = p.fir?.fileName ?? "No file loaded";
      return [
        { label: "File", value: name === "No file loaded" ? "No file" : name },
        { label: "Taps", value: summaryNumber(p.fir?.taps ?? 1, 0) },
      ];
    }
    default:
      return [];
  }
}

function terminalSummary(item: CanvasItem, state: ProjectState): SummaryRow[] {
  const index = item.node!.channelIndex;
  const isInput = item.kind === "input";
  const channel = isInput ? state.inputs?.[index] : state.outputs?.[index];
  const names = (isInput ? state.inputChannelNames : state.outputChannelNames) ?? [];
  const label = channelLabel(isInput ? "Input" : "Output", Number(channel?.physicalChannel ?? index + 1), names);
  const flag = channel?.mute ? " · Muted" : channel?.solo ? " · Solo" : "";
  return [{ value: label + flag }];
}

/** The summary rows of an item; "Ready" when there is nothing to say. */
export function itemSummary(item: CanvasItem, state: ProjectState, canvas: Canvas): SummaryRow[] {
  let rows: SummaryRow[];
  switch (item.kind) {
    case "input":
    case "output":
      rows = terminalSummary(item, state);
      break;
    case "subsystem": {
      const s = item.submodule!;
      const children = canvas.submodules.filter((c) => c.parentSubmoduleId === s.id).length;
      rows = [
        { value: plural(s.nodeIds.length + children, "Block") },
        { value: plural(s.inputPorts.length, "Input") },
        { value: plural(s.outputPorts.length, "Output") },
      ];
      break;
    }
    case "boundaryInput": {
      const e = portEndpoint(item.ownerId!, "input", item.port!.id);
      rows = [{ value: canvas.connections.some((c) => c.source === e) ? "Connected input" : "Drag to a Block input" }];
      break;
    }
    case "boundaryOutput": {
      const e = portEndpoint(item.ownerId!, "output", item.port!.id);
      rows = [{ value: canvas.connections.some((c) => c.target === e) ? "Connected output" : "Connect a Block output" }];
      break;
    }
    default:
      rows = blockSummary(item.node!.type, item.node!.processor ?? {}, Number(state.sampleRateHz) || 0);
  }
  return rows.length > 0 ? rows : [{ value: "Ready" }];
}
