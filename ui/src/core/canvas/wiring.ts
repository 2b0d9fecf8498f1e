// Drawing a wire from one port to another and what it asks the engine for.
import type { Canvas } from "../project/types";
import { portEndpoint, type PortSide } from "./endpoints";
import type { Point } from "./geometry";
import type { CanvasItem } from "./levels";
import { connectionLocked, indexCanvas } from "./locks";

export interface PortPress {
  item: CanvasItem;
  side: PortSide;
  /** A box's port id, or "a" / "b" on a two-input Block. */
  portId?: string;
}

export interface ConnectRequest {
  source: string;
  target: string;
  sourcePort: "output";
  targetPort: string;
}

/** Whether the item has a port on that side at all. */
export function hasPort(item: CanvasItem, side: PortSide): boolean {
  if (side === "input") return item.kind !== "input" && item.kind !== "boundaryInput";
  return item.kind !== "output" && item.kind !== "boundaryOutput";
}

/** What a wire leaving this port names as its source; null when there is none. */
export function sourceEndpoint(item: CanvasItem, portId?: string): string | null {
  if (!hasPort(item, "output")) return null;
  if (item.kind === "subsystem") return portId ? portEndpoint(item.id, "output", portId) : null;
  if (item.kind === "boundaryInput") return portEndpoint(item.ownerId!, "input", item.port!.id);
  return item.id;
}

export function targetEndpoint(item: CanvasItem, portId?: string): string | null {
  if (!hasPort(item, "input")) return null;
  if (item.kind === "subsystem") return portId ? portEndpoint(item.id, "input", portId) : null;
  if (item.kind === "boundaryOutput") return portEndpoint(item.ownerId!, "output", item.port!.id);
  return item.id;
}

export function targetPortName(item: CanvasItem, portId?: string): string {
  return item.twoInputs ? (portId === "b" ? "b" : "a") : "input";
}

/**
 * The connection a wire from `origin` released on `release` asks for, or null
 * when nothing is to be sent: same side, a missing endpoint, a wire onto its own
 * item, or a target port held by a locked connection.
 */
export function resolveWire(canvas: Canvas, origin: PortPress, release: PortPress | null): ConnectRequest | null {
  if (!release || origin.side === release.side) return null;
  const [from, to] = origin.side === "output" ? [origin, release] : [release, origin];
  const source = sourceEndpoint(from.item, from.portId);
  const target = targetEndpoint(to.item, to.portId);
  if (!source || !target || source === target) return null;
  const targetPort = targetPortName(to.item, to.portId);
  const index = indexCanvas(canvas);
  const targetIsMath = to.item.twoInputs === true;
  const occupied = canvas.connections.filter((c) => {
    if (c.target !== target) return false;
    const port = c.targetPort || (targetIsMath ? "a" : "input");
    return port === targetPort;
  });
  if (occupied.some((c) => connectionLocked(index, c))) return null;
  return { source, target, sourcePort: "output", targetPort };
}

export type WiringEvent =
  | { type: "start"; origin: PortPress; point: Point }
  | { type: "move"; point: Point }
  | { type: "end"; request: ConnectRequest | null };

export interface WiringOptions {
  getState(): { canvas: Canvas };
  onChange(event: WiringEvent): void;
}

export interface Wiring {
  pointerDown(origin: PortPress, point: Point): void;
  pointerMove(point: Point): void;
  /** `release` is the port under the pointer, if any. */
  pointerUp(release: PortPress | null): void;
  pointerCancel(): void;
  origin(): PortPress | null;
  destroy(): void;
}

export function createWiring(options: WiringOptions): Wiring {
  let origin: PortPress | null = null;
  return {
    pointerDown(press, point) {
      origin = press;
      options.onChange({ type: "start", origin: press, point });
    },
    pointerMove(point) {
      if (origin) options.onChange({ type: "move", point });
    },
    pointerUp(release) {
      if (!origin) return;
      const request = resolveWire(options.getState().canvas, origin, release);
      origin = null;
      options.onChange({ type: "end", request });
    },
    pointerCancel() {
      if (!origin) return;
      origin = null;
      options.onChange({ type: "end", request: null });
    },
    origin: () => origin,
    destroy() {
      origin = null;
    },
  };
}
