import { useEffect, useRef, type RefObject } from "react";

/** Calls onClose for a pointer press outside the given elements, or for Escape. */
export function useDismiss(inside: RefObject<HTMLElement | null>[], onClose: () => void) {
  const latest = useRef(onClose);
  latest.current = onClose;
  const refs = useRef(inside);
  refs.current = inside;
  useEffect(() => {
    const onPointer = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (refs.current.some((r) => r.current && target && r.current.contains(target))) return;
      latest.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        latest.current();
      }
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, []);
}
