import { useEffect, useRef, type RefObject } from "react";
import { menuKey } from "../../core/controls/menuKeys";
import { openOverlays } from "../../core/controls/openOverlays";

export interface MenuKeysOptions {
  /** Called for Escape and Tab; the menu is then closed by its owner. */
  onClose(): void;
  /**
   * Puts the focus on the first entry at once and lets the pointer move it
   * (a menu opened from a button or a right click). Without it the focus stays
   * where it is until an arrow key moves it into the menu (the text-field
   * menu, whose field keeps its selection meanwhile).
   */
  autoFocus?: boolean;
  /** Where Escape returns the focus; by default where it was when the menu opened. */
  returnFocus?: RefObject<HTMLElement | null>;
}

const ENTRY = '[role="menuitem"]';

/** Keyboard navigation of an open menu (role "menu" holding "menuitem" buttons). */
export function useMenuKeys(menu: RefObject<HTMLElement | null>, options: MenuKeysOptions) {
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => openOverlays.opened(() => latest.current.onClose()), []);

  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const entries = () => [...(menu.current?.querySelectorAll<HTMLElement>(ENTRY) ?? [])];
    const enabled = (el: HTMLElement) => !(el as HTMLButtonElement).disabled && el.getAttribute("aria-disabled") !== "true";
    const focus = (el: HTMLElement | undefined) => el?.focus({ preventScroll: true });
    const restore = () => {
      const target = latest.current.returnFocus?.current ?? opener;
      if (target?.isConnected) target.focus({ preventScroll: true });
    };

    // A menu that places itself after its first frame cannot take the focus before.
    let frame = 0;
    if (latest.current.autoFocus) {
      const first = () => entries().find(enabled);
      focus(first());
      if (document.activeElement !== first()) frame = requestAnimationFrame(() => focus(first()));
    }

    const onKey = (e: KeyboardEvent) => {
      if (!menu.current || e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return;
      const list = entries();
      const current = list.findIndex((el) => el === document.activeElement);
      const action = menuKey(
        e.key,
        current,
        list.map((el) => ({ label: el.textContent ?? "", enabled: enabled(el) })),
      );
      // With the focus outside the menu, letters and Space still belong to the field.
      if (current < 0 && action.kind === "focus" && e.key.length === 1) return;
      if (action.kind === "none") return;
      // The menu has the key: nothing beneath (a dialog's Escape, the Canvas's Delete) sees it.
      e.preventDefault();
      e.stopPropagation();
      if (action.kind === "focus") focus(list[action.index]);
      else if (action.kind === "choose") list[action.index].click();
      else {
        latest.current.onClose();
        restore();
      }
    };
    // The pointer and the keys share one highlight: the entry under the pointer takes the focus.
    const onPointer = (e: PointerEvent) => {
      if (!latest.current.autoFocus) return;
      const el = (e.target as Element | null)?.closest<HTMLElement>(ENTRY);
      if (el && enabled(el) && el !== document.activeElement) focus(el);
    };
    window.addEventListener("keydown", onKey, true);
    const box = menu.current;
    box?.addEventListener("pointerover", onPointer);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKey, true);
      box?.removeEventListener("pointerover", onPointer);
    };
  }, [menu]);
}
