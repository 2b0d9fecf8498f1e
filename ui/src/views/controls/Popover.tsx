import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { placePopover, type PopoverAlign, type PopoverPlacement } from "../../core/controls/popoverPlacement";
import { overlayContainer } from "./overlay";
import { openOverlays } from "../../core/controls/openOverlays";
import "../../styles/controls.css";

export interface PopoverProps {
  /** The button the popover belongs to: it opens below it (or above) and presses on it are not "outside". */
  anchor: HTMLElement | null;
  /** The accessible name, usually the visible title: "Master Volume", "DSP Performance". */
  label: string;
  /** A pointer press outside, or Escape (focus then returns to the anchor). */
  onClose(): void;
  children: ReactNode;
  /** Focused on open; otherwise the popover itself takes focus. */
  initialFocusRef?: RefObject<HTMLElement | null>;
  className?: string;
  /** Right-aligned to the anchor (the default) or left-aligned. */
  align?: PopoverAlign;
}

/** A non-modal panel attached to a button; render it only while open. */
export function Popover({ anchor, label, onClose, children, initialFocusRef, className, align = "right" }: PopoverProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [container] = useState(overlayContainer);
  const [place, setPlace] = useState<PopoverPlacement | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => openOverlays.opened(() => onCloseRef.current()), []);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !anchor) return;
    const update = () =>
      setPlace(
        placePopover(
          anchor.getBoundingClientRect(),
          { width: el.offsetWidth, height: el.offsetHeight },
          { width: window.innerWidth, height: window.innerHeight },
          align,
        ),
      );
    update();
    const observer = new ResizeObserver(update);
    observer.observe(el);
    window.addEventListener("resize", update);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [anchor, align]);

  // Focus once the popover is placed: a hidden element cannot take focus.
  const focused = useRef(false);
  useEffect(() => {
    if (!place || focused.current) return;
    focused.current = true;
    (initialFocusRef?.current ?? ref.current)?.focus({ preventScroll: true });
  }, [place, initialFocusRef]);

  useEffect(() => {
    const onPointerDown = (e: globalThis.PointerEvent) => {
      const target = e.target as Node | null;
      if (!target || ref.current?.contains(target) || anchor?.contains(target)) return;
      onCloseRef.current();
    };
    const onKeyDown = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      onCloseRef.current();
      anchor?.focus({ preventScroll: true });
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [anchor]);

  return createPortal(
    <div
      ref={ref}
      role="dialog"
      aria-label={label}
      tabIndex={-1}
      className={className ? `popover ${className}` : "popover"}
      data-side={place?.side}
      style={place ? { left: place.left, top: place.top } : { visibility: "hidden", left: 0, top: 0 }}
    >
      {children}
    </div>,
    container,
  );
}

export interface PopoverButtonProps {
  /** What the button shows; its text is the button's accessible name. */
  content: ReactNode;
  /** The popover's accessible name: "Master Volume". */
  label: string;
  /** The popover's content; `close` closes it. */
  children(close: () => void): ReactNode;
  /** Tooltip of the button. */
  title?: string;
  disabled?: boolean;
  /** Classes of the button, after "button". */
  className?: string;
  /** Classes of the popover, after "popover". */
  popoverClassName?: string;
  initialFocusRef?: RefObject<HTMLElement | null>;
  /** Told when the popover opens or closes, e.g. to sample only while open. */
  onOpenChange?(open: boolean): void;
  align?: PopoverAlign;
}

/** A button that opens a popover below it; pressing it again closes it. */
export function PopoverButton(props: PopoverButtonProps) {
  const [anchor, setAnchor] = useState<HTMLButtonElement | null>(null);
  const [open, setOpenState] = useState(false);
  const setOpen = (next: boolean) => {
    setOpenState(next);
    props.onOpenChange?.(next);
  };
  const close = () => setOpen(false);
  return (
    <>
      <button
        ref={setAnchor}
        type="button"
        className={props.className ? `button ${props.className}` : "button"}
        title={props.title}
        disabled={props.disabled}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {props.content}
      </button>
      {open && (
        <Popover
          anchor={anchor}
          label={props.label}
          onClose={close}
          initialFocusRef={props.initialFocusRef}
          className={props.popoverClassName}
          align={props.align}
        >
          {props.children(close)}
        </Popover>
      )}
    </>
  );
}
