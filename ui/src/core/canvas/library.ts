// The Library: what can be dragged onto the Canvas, its captions, and where a
// drop lands.
import type { Canvas, ProjectState } from "../project/types";
import { clampPosition, HALF_ITEM, type Point } from "./geometry";
import type { Level } from "./levels";

export const MAX_CHANNELS = 16;

export type LibraryPayload =
  | { kind: "block"; blockKind: string }
  | { kind: "terminal"; terminal: "Input" | "Output"; channelIndex: number }
  | { kind: "port"; isInput: boolean };

export interface LibraryBlock {
  name: string;
  description: string;
}

export interface LibraryCategory {
  id: string;
  name: string;
  blocks: readonly LibraryBlock[];
}

export const BLOCK_CATEGORIES: readonly LibraryCategory[] = [
  { id: "level", name: "Level", blocks: [{ name: "Gain", description: "Level and polarity" }] },
  {
    id: "filters",
    name: "Filters",
    blocks: [
      { name: "Peaking Filter", description: "Bell EQ · frequency, gain and Q" },
      { name: "Low Shelving Filter", description: "Low-frequency shelf · frequency, gain and Q" },
      { name: "High Shelving Filter", description: "High-frequency shelf · frequency, gain and Q" },
      { name: "Low Pass Filter", description: "1st–8th order · Butterworth or Linkwitz-Riley" },
      { name: "High Pass Filter", description: "1st–8th order · Butterworth or Linkwitz-Riley" },
      { name: "FIR Filter", description: "Convolution" },
    ],
  },
  { id: "time", name: "Time", blocks: [{ name: "Delay", description: "Time alignment" }] },
  {
    id: "math",
    name: "Math",
    blocks: [
      { name: "Add", description: "Y = A + B" },
      { name: "Subtract", description: "Y = A − B" },
      { name: "Multiply", description: "Y = A × B" },
      { name: "Divide", description: "Y = A ÷ B · protected" },
    ],
  },
];

export interface LibraryEntry {
  key: string;
  name: string;
  description: string;
  /** The right-hand caption: availability of terminals, or what a port item does. */
  caption: string;
  enabled: boolean;
  /** Why it is disabled. */
  reason: string;
  payload: LibraryPayload | null;
}

export interface LibrarySection {
  id: string;
  name: string;
  entries: LibraryEntry[];
}

/** The channel the next dropped terminal takes, or null when all 16 are placed. */
export function nextTerminalChannel(canvas: Canvas, state: ProjectState, terminal: "Input" | "Output"): number | null {
  const used = new Set(canvas.nodes.filter((n) => n.type === terminal).map((n) => n.channelIndex));
  const list = terminal === "Input" ? state.inputs : state.outputs;
  const counted = terminal === "Input" ? state.inputCount : state.outputCount;
  const count = Math.min(MAX_CHANNELS, Number.isFinite(counted) ? Number(counted) : (list?.length ?? 0));
  for (let i = 0; i < count; ++i) if (!used.has(i)) return i;
  return count < MAX_CHANNELS ? count : null;
}

export function terminalCaption(canvas: Canvas, terminal: "Input" | "Output"): string {
  const placed = canvas.nodes.filter((n) => n.type === terminal).length;
  const left = MAX_CHANNELS - placed;
  return left > 0 ? `${left} available` : "All placed";
}

function matches(query: string, name: string, description: string): boolean {
  return query === "" || name.toLowerCase().includes(query) || description.toLowerCase().includes(query);
}

export function normaliseQuery(query: string): string {
  return query.trim().toLowerCase();
}

/** The Library's sections for the level shown, filtered by the search text. */
export function librarySections(
  canvas: Canvas,
  state: ProjectState,
  level: Level,
  query: string,
  ownerLocked = false,
): LibrarySection[] {
  const q = normaliseQuery(query);
  const io: LibraryEntry[] = (["Input", "Output"] as const).map((terminal) => {
    const isInput = terminal === "Input";
    const description = isInput ? "Signal input" : "Signal output";
    if (level !== null) {
      return {
        key: terminal,
        name: terminal,
        description: isInput ? "Subsystem input port" : "Subsystem output port",
        caption: isInput ? "Add an input port" : "Add an output port",
        enabled: !ownerLocked,
        reason: ownerLocked ? "Unlock this Subsystem before changing its ports." : "",
        payload: { kind: "port", isInput },
      };
    }
    const channel = nextTerminalChannel(canvas, state, terminal);
    return {
      key: terminal,
      name: terminal,
      description,
      caption: terminalCaption(canvas, terminal),
      enabled: channel !== null,
      reason: channel === null ? `All ${terminal.toLowerCase()} channels are already on the Canvas` : "",
      payload: channel === null ? null : { kind: "terminal", terminal, channelIndex: channel },
    };
  });
  const sections: LibrarySection[] = [{ id: "io", name: "In / Out", entries: io }];
  for (const category of BLOCK_CATEGORIES) {
    sections.push({
      id: category.id,
      name: category.name,
      entries: category.blocks.map((b) => ({
        key: b.name,
        name: b.name,
        description: b.description,
        caption: "",
        enabled: true,
        reason: "",
        payload: { kind: "block", blockKind: b.name },
      })),
    });
  }
  return sections
    .map((s) => ({ ...s, entries: s.entries.filter((e) => matches(q, e.name, e.description)) }))
    .filter((s) => q === "" || s.entries.length > 0);
}

/** A dropped item's top-left corner: half an item up and left of the pointer, never above or left of 16. */
export function dropPosition(pointer: Point): Point {
  return clampPosition({ x: pointer.x - HALF_ITEM.x, y: pointer.y - HALF_ITEM.y });
}

export interface DragPreview {
  title: string;
  subtitle: string;
  inputs: number;
  outputs: number;
}

export function dragPreview(payload: LibraryPayload): DragPreview {
  switch (payload.kind) {
    case "terminal":
      return payload.terminal === "Input"
        ? { title: `Input ${payload.channelIndex + 1}`, subtitle: "Signal input", inputs: 0, outputs: 1 }
        : { title: `Output ${payload.channelIndex + 1}`, subtitle: "Signal output", inputs: 1, outputs: 0 };
    case "port":
      return payload.isInput
        ? { title: "Input", subtitle: "Subsystem input port", inputs: 0, outputs: 1 }
        : { title: "Output", subtitle: "Subsystem output port", inputs: 1, outputs: 0 };
    default: {
      const block = BLOCK_CATEGORIES.flatMap((c) => c.blocks).find((b) => b.name === payload.blockKind);
      const title = payload.blockKind === "High Shelving Filter" ? "High Shelving"
        : payload.blockKind === "Low Shelving Filter" ? "Low Shelving" : payload.blockKind;
      const two = ["Add", "Subtract", "Multiply", "Divide"].includes(payload.blockKind);
      return { title, subtitle: block?.description ?? "", inputs: two ? 2 : 1, outputs: 1 };
    }
  }
}

export const LIBRARY_DRAG_THRESHOLD_PX = 5;

export type LibraryDragEvent =
  | { type: "start"; payload: LibraryPayload; pointer: Point }
  | { type: "move"; pointer: Point }
  | { type: "drop"; payload: LibraryPayload; pointer: Point }
  | { type: "cancel" };

export interface LibraryDragOptions {
  onChange(event: LibraryDragEvent): void;
}

export interface LibraryDrag {
  pointerDown(payload: LibraryPayload, pointer: Point): void;
  pointerMove(pointer: Point): void;
  /** `overCanvas`: released over the visible Canvas area. */
  pointerUp(pointer: Point, overCanvas: boolean): void;
  /** A cancelled pointer or Escape. */
  cancel(): void;
  isActive(): boolean;
  destroy(): void;
}

/** A Library item becomes a drag after 5 px; only a release over the Canvas adds it. */
export function createLibraryDrag(options: LibraryDragOptions): LibraryDrag {
  let pressed: { payload: LibraryPayload; pointer: Point } | null = null;
  let active = false;
  const reset = () => {
    pressed = null;
    active = false;
  };
  return {
    pointerDown(payload, pointer) {
      pressed = { payload, pointer: { ...pointer } };
      active = false;
    },
    pointerMove(pointer) {
      if (!pressed) return;
      if (!active) {
        if (Math.hypot(pointer.x - pressed.pointer.x, pointer.y - pressed.pointer.y) < LIBRARY_DRAG_THRESHOLD_PX) return;
        active = true;
        options.onChange({ type: "start", payload: pressed.payload, pointer });
        return;
      }
      options.onChange({ type: "move", pointer });
    },
    pointerUp(pointer, overCanvas) {
      if (!pressed) return;
      const payload = pressed.payload;
      const wasActive = active;
      reset();
      if (!wasActive) return;
      options.onChange(overCanvas ? { type: "drop", payload, pointer } : { type: "cancel" });
    },
    cancel() {
      const wasActive = active;
      reset();
      if (wasActive) options.onChange({ type: "cancel" });
    },
    isActive: () => active,
    destroy: reset,
  };
}
