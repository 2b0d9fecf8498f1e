// Keyboard shortcuts: their labels, and the key combinations the page turns
// into command names itself.
import type { CommandName } from "../bridge/events";

/** "⌘ R" / "⌘ ⇧ S" except on Windows, where "Ctrl R" / "Ctrl Shift S". Linux shows "Ctrl" too. */
export function shortcutLabel(key: string, shift: boolean, userAgent: string): string {
  const usesCommandKey = /Mac|iPhone|iPad/i.test(userAgent) && !/Windows/i.test(userAgent);
  if (usesCommandKey) return shift ? `⌘ ⇧ ${key}` : `⌘ ${key}`;
  return shift ? `Ctrl Shift ${key}` : `Ctrl ${key}`;
}

export interface KeyPress {
  key: string;
  /** The physical key ("KeyS"): read only when the typed character is not Latin. */
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

// The command keys, then the menu bar's own keys: in the app the page holds
// the keyboard, so the native menu never sees them.
const PLAIN: Record<string, CommandName> = {
  x: "cut", c: "copy", v: "paste", a: "selectAll", l: "toggleLock", g: "createSubsystem", r: "runStop", b: "bypass",
  i: "invert", m: "mute", n: "new", o: "open", s: "save", q: "quit",
  "=": "zoomIn", "-": "zoomOut", "0": "actualSize", "1": "fitCanvas", ",": "settings",
};
// Shift turns "/" into "?" and "=" into "+" on most layouts.
const SHIFTED: Record<string, CommandName> = { i: "insert", m: "masterMute", s: "saveAs", "/": "help", "?": "help", "+": "zoomIn" };

export type ShortcutMatch = { command: CommandName } | { swallow: true } | null;

/**
 * The typed character, lower-cased. Under a non-Latin layout (Cyrillic,
 * Greek) Ctrl+S types "ы" or "σ": the key in the Latin position is meant.
 */
function typedKey(press: KeyPress): string {
  if (press.key.length !== 1) return "";
  const key = press.key.toLowerCase();
  if (key.charCodeAt(0) < 128) return key;
  const physical = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(press.code ?? "");
  return physical ? (physical[1] ?? physical[2]).toLowerCase() : key;
}

/**
 * The command of a key press with the primary modifier (Ctrl, or ⌘ on a Mac)
 * and neither Alt nor the other modifier. An auto-repeated press of a command
 * key is swallowed without acting, so holding Ctrl+R does not toggle DSP.
 */
export function commandForKey(press: KeyPress, commandKeyIsMeta: boolean): ShortcutMatch {
  const primary = commandKeyIsMeta ? press.metaKey : press.ctrlKey;
  const other = commandKeyIsMeta ? press.ctrlKey : press.metaKey;
  if (!primary || other || press.altKey) return null;
  const key = typedKey(press);
  const command = press.shiftKey ? SHIFTED[key] : PLAIN[key];
  if (!command) return null;
  return press.repeat ? { swallow: true } : { command };
}

export type UndoKey = "undo" | "redo" | null;

export function undoKey(press: KeyPress, commandKeyIsMeta: boolean): UndoKey {
  const primary = commandKeyIsMeta ? press.metaKey : press.ctrlKey;
  if (!primary || press.altKey || typedKey(press) !== "z") return null;
  return press.shiftKey ? "redo" : "undo";
}

/** Commands a text field keeps for its own editing. */
export const TEXT_FIELD_COMMANDS: ReadonlySet<CommandName> = new Set(["cut", "copy", "paste", "selectAll"]);
