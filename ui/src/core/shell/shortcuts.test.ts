import { describe, expect, it } from "vitest";
import { commandForKey, shortcutLabel, undoKey } from "./shortcuts";

const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15";
const WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

describe("shortcut labels", () => {
  it.each([
    [LINUX, false, "Ctrl R"],
    [LINUX, true, "Ctrl Shift S"],
    [WINDOWS, true, "Ctrl Shift S"],
    [MAC, false, "⌘ R"],
    [MAC, true, "⌘ ⇧ S"],
  ])("%s shift %s", (ua, shift, label) => {
    expect(shortcutLabel(shift ? "S" : "R", shift, ua)).toBe(label);
  });
});

const press = (key: string, extra: Partial<{ code: string; shiftKey: boolean; altKey: boolean; metaKey: boolean; repeat: boolean; ctrlKey: boolean }> = {}) => ({
  key, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, repeat: false, ...extra,
});

describe("keys to commands", () => {
  it.each([
    ["x", {}, { command: "cut" }],
    ["C", {}, { command: "copy" }],
    ["v", {}, { command: "paste" }],
    ["a", {}, { command: "selectAll" }],
    ["l", {}, { command: "toggleLock" }],
    ["g", {}, { command: "createSubsystem" }],
    ["r", {}, { command: "runStop" }],
    ["b", {}, { command: "bypass" }],
    ["i", {}, { command: "invert" }],
    ["I", { shiftKey: true }, { command: "insert" }],
    ["m", {}, { command: "mute" }],
    ["M", { shiftKey: true }, { command: "masterMute" }],
    ["n", {}, { command: "new" }],
    ["o", {}, { command: "open" }],
    ["s", {}, { command: "save" }],
    ["S", { shiftKey: true }, { command: "saveAs" }],
    ["=", {}, { command: "zoomIn" }],
    ["+", { shiftKey: true }, { command: "zoomIn" }],
    ["-", {}, { command: "zoomOut" }],
    ["0", {}, { command: "actualSize" }],
    ["1", {}, { command: "fitCanvas" }],
    [",", {}, { command: "settings" }],
    ["?", { shiftKey: true }, { command: "help" }],
    ["/", { shiftKey: true }, { command: "help" }],
    ["/", {}, null],
    ["r", { repeat: true }, { swallow: true }],
    ["R", { shiftKey: true }, null],
    ["c", { altKey: true }, null],
    ["c", { metaKey: true }, null],
    ["q", {}, { command: "quit" }],
    ["Q", { shiftKey: true }, null],
    ["q", { repeat: true }, { swallow: true }],
    ["r", { ctrlKey: false }, null],
    // Non-Latin layouts: the Latin key in the same place; a Latin layout's own letter wins.
    ["ы", { code: "KeyS" }, { command: "save" }],
    ["Σ", { code: "KeyS", shiftKey: true }, { command: "saveAs" }],
    ["к", { code: "KeyR", repeat: true }, { swallow: true }],
    ["ы", {}, null],
    ["o", { code: "KeyS" }, { command: "open" }],
  ])("Ctrl+%s %o", (key, extra, expected) => {
    expect(commandForKey(press(key, extra), false)).toEqual(expected);
  });

  it("uses ⌘ as the command key on a Mac", () => {
    expect(commandForKey(press("r", { ctrlKey: false, metaKey: true }), true)).toEqual({ command: "runStop" });
    expect(commandForKey(press("r"), true)).toBeNull();
  });

  it("reads undo and redo", () => {
    expect(undoKey(press("z"), false)).toBe("undo");
    expect(undoKey(press("Z", { shiftKey: true }), false)).toBe("redo");
    expect(undoKey(press("z", { altKey: true }), false)).toBeNull();
    expect(undoKey(press("я", { code: "KeyZ" }), false)).toBe("undo");
  });
});
