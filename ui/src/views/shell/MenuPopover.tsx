import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useDismiss } from "./useDismiss";
import { useMenuKeys } from "../controls/useMenuKeys";

const GAP = 7;
const MARGIN = 8;

/**
 * A menu below its button, right-aligned to it, kept inside the window and
 * flipped above the button when there is no room below. A press outside or
 * Escape closes it.
 */
export function MenuPopover(props: {
  anchor: RefObject<HTMLElement | null>;
  label: string;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  useDismiss([box, props.anchor], props.onClose);
  useMenuKeys(box, { onClose: props.onClose, autoFocus: true, returnFocus: props.anchor });

  useLayoutEffect(() => {
    const place = () => {
      const a = props.anchor.current?.getBoundingClientRect();
      const b = box.current?.getBoundingClientRect();
      if (!a || !b) return;
      const width = window.innerWidth;
      const height = window.innerHeight;
      let left = a.right - b.width;
      left = Math.min(Math.max(MARGIN, left), Math.max(MARGIN, width - MARGIN - b.width));
      let top = a.bottom + GAP;
      if (top + b.height > height - MARGIN && a.top - GAP - b.height >= MARGIN) top = a.top - GAP - b.height;
      top = Math.max(MARGIN, Math.min(top, height - MARGIN - b.height));
      setPosition((p) => (p && p.left === left && p.top === top ? p : { left, top }));
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  });

  return (
    <div
      ref={box}
      className={`menu-popover ${props.className ?? ""}`}
      role="menu"
      aria-label={props.label}
      style={position ? { left: position.left, top: position.top } : { left: 0, top: 0, visibility: "hidden" }}
    >
      {props.children}
    </div>
  );
}
