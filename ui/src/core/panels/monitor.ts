// The I/O Monitor's rows and the routing matrix's cells.
import { commitNumberText, type NumberFieldCommit, type NumberFieldRange } from "../format/numberField";
import type { ProjectState } from "../project/types";

export interface MonitorRow {
  type: "Input" | "Output";
  index: number;
  label: string;
  nodeId: string;
  volumeDb: number;
  mute: boolean;
  solo: boolean;
  /** Another row of the section is soloed and this one is not. */
  suppressed: boolean;
}

/** Channels with a terminal on the Canvas: the first node per channel inside the count, by channel. */
export function monitorRows(state: ProjectState, type: "Input" | "Output"): MonitorRow[] {
  const channels = type === "Input" ? state.inputs : state.outputs;
  const seen = new Map<number, string>();
  for (const n of state.canvas?.nodes ?? []) {
    if (n.type !== type || !(n.channelIndex >= 0 && n.channelIndex < channels.length) || seen.has(n.channelIndex)) continue;
    seen.set(n.channelIndex, n.id);
  }
  const indexes = [...seen.keys()].sort((a, b) => a - b);
  const anySolo = indexes.some((i) => channels[i].solo);
  return indexes.map((i) => ({
    type,
    index: i,
    label: `${type} ${i + 1}`,
    nodeId: seen.get(i)!,
    volumeDb: channels[i].volumeDb,
    mute: Boolean(channels[i].mute),
    solo: Boolean(channels[i].solo),
    suppressed: anySolo && !channels[i].solo,
  }));
}

/** A channel's Volume in the monitor, as in its editor. */
export const MONITOR_VOLUME_FIELD: NumberFieldRange = { min: -100, max: 12, step: 0.1, precision: 1, unit: "dB" };

/**
 * A monitor Volume typed over `current`: read as every number field reads
 * text, clamped and rounded; a value to send (null: none) and the note that
 * says why it was limited or refused.
 */
export function monitorVolume(text: string, current: number): NumberFieldCommit {
  return commitNumberText(text, current, MONITOR_VOLUME_FIELD);
}

/** "Mute All Outputs", or "Unmute All Outputs" when every listed output is muted. */
export function muteAllAction(rows: readonly MonitorRow[]): { label: string; mute: boolean } {
  const all = rows.length > 0 && rows.every((r) => r.mute);
  return all ? { label: "Unmute All Outputs", mute: false } : { label: "Mute All Outputs", mute: true };
}

/** Pressing a routing cell: route to the row's input, or unroute (-1) the connected or "Unrouted" cell. */
export function routingPress(currentInputIndex: number, rowInputIndex: number | "unrouted"): number {
  if (rowInputIndex === "unrouted") return -1;
  return currentInputIndex === rowInputIndex ? -1 : rowInputIndex;
}

export function routingConnected(currentInputIndex: number, rowInputIndex: number | "unrouted"): boolean {
  return rowInputIndex === "unrouted" ? currentInputIndex < 0 : currentInputIndex === rowInputIndex;
}
