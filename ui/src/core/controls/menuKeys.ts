// Keys in an open menu, as desktop menus take them: the arrows move through
// the enabled entries and wrap, Home and End jump to the ends, a letter jumps
// to the next entry starting with it, Enter and Space choose, Escape and Tab
// close.

export interface MenuEntryView {
  label: string;
  enabled: boolean;
}

export type MenuKeyAction =
  | { kind: "focus"; index: number }
  | { kind: "choose"; index: number }
  | { kind: "close" }
  | { kind: "none" };

const NONE: MenuKeyAction = { kind: "none" };

function step(entries: readonly MenuEntryView[], from: number, direction: 1 | -1): number {
  const n = entries.length;
  for (let k = 1; k <= n; ++k) {
    const i = (((from + direction * k) % n) + n) % n;
    if (entries[i].enabled) return i;
  }
  return -1;
}

/**
 * What a key does in a menu whose entry `current` has the focus (-1 when the
 * focus is elsewhere, for example still in the text field the menu edits).
 */
export function menuKey(key: string, current: number, entries: readonly MenuEntryView[]): MenuKeyAction {
  const focus = (index: number): MenuKeyAction => (index < 0 ? NONE : { kind: "focus", index });
  switch (key) {
    case "ArrowDown":
      return focus(step(entries, current < 0 ? -1 : current, 1));
    case "ArrowUp":
      return focus(step(entries, current < 0 ? 0 : current, -1));
    case "Home":
      return focus(step(entries, -1, 1));
    case "End":
      return focus(step(entries, 0, -1));
    case "Enter":
    case " ":
      return current >= 0 && entries[current]?.enabled ? { kind: "choose", index: current } : NONE;
    case "Escape":
    case "Tab":
      return { kind: "close" };
  }
  // Type-ahead by the first letter, continuing after the focused entry.
  if (key.length === 1 && key.trim() !== "") {
    const letter = key.toLocaleLowerCase();
    const n = entries.length;
    for (let k = 1; k <= n; ++k) {
      const i = (((current < 0 ? -1 : current) + k) % n + n) % n;
      if (entries[i].enabled && entries[i].label.trim().toLocaleLowerCase().startsWith(letter)) return { kind: "focus", index: i };
    }
  }
  return NONE;
}
