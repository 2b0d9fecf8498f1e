// The Canvas context menus: heading, entries, captions, enabled state, and a
// position that keeps the menu inside the window.
import type { Canvas, ProjectState } from "../project/types";
import { deleteRequest, lockRequest, toggleRequest } from "./actions";
import { groupingOf } from "./grouping";
import type { Point } from "./geometry";
import type { CanvasItem, LevelView } from "./levels";
import { connectionLocked, indexCanvas, subsystemProtected } from "./locks";
import type { Selection } from "./marquee";
import { DEFAULT_ZOOM } from "./viewport";

export type MenuTarget =
  | { kind: "canvas"; point: Point }
  | { kind: "item"; itemId: string }
  | { kind: "connection"; connectionId: string };

export type MenuAction =
  | "paste" | "selectAll" | "newSubsystem" | "fit" | "actualSize"
  | "createSubsystem" | "analyzeOutput" | "lock" | "bypass" | "invert" | "mute" | "delete"
  | "enterSubsystem" | "rename" | "dissolve" | "disconnect" | "removePort";

export interface MenuEntry {
  action: MenuAction;
  label: string;
  caption: string;
  enabled: boolean;
  /** Why a disabled entry cannot be used, shown as its tooltip. */
  reason?: string;
}

export interface Menu {
  heading: string;
  entries: MenuEntry[];
}

export interface MenuContext {
  canvas: Canvas;
  state: ProjectState;
  level: LevelView;
  selection: Selection;
  zoom: number;
  /** This window has copied a canvas selection. */
  hasCopied: boolean;
  /** Shortcut labels, for example "Ctrl V". */
  shortcut(key: string): string;
}

const entry = (action: MenuAction, label: string, caption: string, enabled = true): MenuEntry => ({
  action, label, caption, enabled,
});

function itemMenu(item: CanvasItem, ctx: MenuContext): Menu {
  const index = indexCanvas(ctx.canvas);
  const entries: MenuEntry[] = [];
  // Offered for every selection of several items; one that cannot be grouped says why.
  const grouping = groupingOf(ctx.canvas, ctx.level, ctx.selection);
  if ("request" in grouping || ctx.selection.nodeIds.length >= 2) {
    const create = entry("createSubsystem", "Create Subsystem", `${ctx.selection.nodeIds.length} Blocks`, "request" in grouping);
    if ("reason" in grouping) create.reason = grouping.reason;
    entries.push(create);
  }
  const lock = lockRequest(ctx.canvas, item, ctx.selection);
  const lockEntry = entry("lock", lock.locked ? "Lock" : "Unlock", "L");

  if (item.kind === "subsystem") {
    const sub = item.submodule!;
    const protectedBox = subsystemProtected(index, sub.id);
    entries.push(
      entry("enterSubsystem", "Enter Subsystem", "Open Canvas"),
      lockEntry,
      entry("rename", "Rename…", "Set label", !sub.locked),
      entry("dissolve", "Dissolve Subsystem", "Restore Blocks", !protectedBox),
      entry("delete", "Delete Subsystem", "Del", !protectedBox && deleteRequest(ctx.canvas, ctx.selection) !== null),
    );
    return { heading: sub.name.toUpperCase(), entries };
  }

  const node = item.node!;
  if (item.kind === "output") entries.push(entry("analyzeOutput", "Analyze Output", "Complete path"));
  entries.push(lockEntry);
  if (item.kind === "block") {
    entries.push(entry("bypass", node.processor?.bypassed ? "Bypass OFF" : "Bypass ON", "B", toggleRequest(ctx.state, item, "bypass") !== null));
    if (node.type === "Gain") {
      entries.push(entry("invert", node.processor?.polarityInverted ? "Invert OFF" : "Invert ON", "I", toggleRequest(ctx.state, item, "invert") !== null));
    }
  }
  if (item.kind === "output") {
    const muted = ctx.state.outputs?.[node.channelIndex]?.mute === true;
    entries.push(entry("mute", muted ? "Mute OFF" : "Mute ON", "M", toggleRequest(ctx.state, item, "mute") !== null));
  }
  const terminal = item.kind === "input" || item.kind === "output";
  entries.push(entry("delete", terminal ? "Remove" : "Delete", "Del", deleteRequest(ctx.canvas, ctx.selection) !== null));
  const heading = terminal ? `${item.kind === "input" ? "Input" : "Output"} ${node.channelIndex + 1}` : node.type;
  return { heading, entries };
}

export function contextMenu(target: MenuTarget, ctx: MenuContext): Menu | null {
  if (target.kind === "canvas") {
    const hasItems = ctx.level.items.length > 0;
    return {
      heading: "CANVAS",
      entries: [
        entry("paste", "Paste Here", ctx.shortcut("V"), ctx.hasCopied),
        entry("selectAll", "Select All", ctx.shortcut("A")),
        entry("newSubsystem", "New Subsystem", ""),
        entry("fit", "Fit to Content", "", hasItems),
        entry("actualSize", "Actual Size", "100%", ctx.zoom !== DEFAULT_ZOOM),
      ],
    };
  }
  if (target.kind === "connection") {
    const c = ctx.canvas.connections.find((x) => x.id === target.connectionId);
    if (!c) return null;
    const locked = connectionLocked(indexCanvas(ctx.canvas), c);
    return { heading: "SIGNAL CONNECTION", entries: [entry("disconnect", "Disconnect", locked ? "Locked" : "Del", !locked)] };
  }
  const item = ctx.level.byId.get(target.itemId);
  if (!item) return null;
  if (item.virtual) {
    return {
      heading: "SUBSYSTEM PORT",
      entries: [entry("removePort", "Remove Port", item.locked ? "Locked" : "Delete", !item.locked)],
    };
  }
  return itemMenu(item, ctx);
}

export type MenuPlacement = "canvas" | "item" | "connection" | "port";

const BOTTOM_ROOM: Record<MenuPlacement, number> = { canvas: 285, item: 410, connection: 120, port: 130 };

/** Keeps the menu inside the window: the Canvas menu is wider and each kind has its own height. */
export function clampMenuPosition(point: Point, placement: MenuPlacement, window: { width: number; height: number }): Point {
  const maxX = window.width - (placement === "canvas" ? 240 : 220);
  const maxY = window.height - BOTTOM_ROOM[placement];
  return { x: Math.max(0, Math.min(point.x, maxX)), y: Math.max(0, Math.min(point.y, maxY)) };
}

export function menuPlacement(target: MenuTarget, level: LevelView): MenuPlacement {
  if (target.kind === "canvas") return "canvas";
  if (target.kind === "connection") return "connection";
  return level.byId.get(target.itemId)?.virtual ? "port" : "item";
}
