import { describe, expect, it } from "vitest";
import { menuKey, type MenuEntryView } from "./menuKeys";

// A Block's menu with Bypass disabled (a locked Block).
const entries: MenuEntryView[] = [
  { label: "Lock", enabled: true },
  { label: "Bypass ON", enabled: false },
  { label: "Invert ON", enabled: true },
  { label: "Delete", enabled: true },
];

describe("menuKey", () => {
  it.each([
    ["ArrowDown from outside the menu: the first entry", "ArrowDown", -1, { kind: "focus", index: 0 }],
    ["ArrowUp from outside the menu: the last entry", "ArrowUp", -1, { kind: "focus", index: 3 }],
    ["ArrowDown skips a disabled entry", "ArrowDown", 0, { kind: "focus", index: 2 }],
    ["ArrowUp skips a disabled entry", "ArrowUp", 2, { kind: "focus", index: 0 }],
    ["ArrowDown wraps to the top", "ArrowDown", 3, { kind: "focus", index: 0 }],
    ["ArrowUp wraps to the bottom", "ArrowUp", 0, { kind: "focus", index: 3 }],
    ["Home", "Home", 3, { kind: "focus", index: 0 }],
    ["End", "End", 0, { kind: "focus", index: 3 }],
    ["Enter chooses the focused entry", "Enter", 2, { kind: "choose", index: 2 }],
    ["Space chooses the focused entry", " ", 3, { kind: "choose", index: 3 }],
    ["Enter with the focus outside the menu is the field's", "Enter", -1, { kind: "none" }],
    ["Escape closes", "Escape", 2, { kind: "close" }],
    ["Tab closes", "Tab", -1, { kind: "close" }],
    ["a letter jumps to the entry starting with it", "d", 0, { kind: "focus", index: 3 }],
    ["letters ignore case", "I", -1, { kind: "focus", index: 2 }],
    ["a letter of a disabled entry only", "b", 0, { kind: "none" }],
    ["other keys do nothing", "F5", 0, { kind: "none" }],
  ] as const)("%s", (_case, key, current, action) => {
    expect(menuKey(key, current, entries)).toEqual(action);
  });

  it("a repeated letter moves on to the next entry with it, and wraps", () => {
    const same: MenuEntryView[] = [
      { label: "Save As…", enabled: true },
      { label: "Select All", enabled: true },
      { label: "Cut", enabled: true },
    ];
    expect(menuKey("s", 0, same)).toEqual({ kind: "focus", index: 1 });
    expect(menuKey("s", 1, same)).toEqual({ kind: "focus", index: 0 });
  });

  it("a menu with every entry disabled keeps the focus where it is", () => {
    const none = entries.map((e) => ({ ...e, enabled: false }));
    for (const key of ["ArrowDown", "ArrowUp", "Home", "End", "l"]) expect(menuKey(key, -1, none)).toEqual({ kind: "none" });
  });
});
