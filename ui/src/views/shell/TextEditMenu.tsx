import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { overlayContainer } from "../controls/overlay";
import { useServices } from "./services";
import { useDismiss } from "./useDismiss";
import { useMenuKeys } from "../controls/useMenuKeys";

type Field = HTMLInputElement | HTMLTextAreaElement;

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "email", "password", "number", ""]);

function editableField(target: EventTarget | null): Field | null {
  if (target instanceof HTMLTextAreaElement) return target.disabled ? null : target;
  if (target instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(target.type) && !target.disabled) return target;
  return null;
}

/** Puts text in place of the field's selection, as if typed, so the field's own logic sees it. */
function replaceSelection(field: Field, text: string) {
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  field.focus();
  field.setRangeText(text, start, end, "end");
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

/**
 * Cut, Copy, Paste and Select All for text fields through the native
 * clipboard; every other context menu of the web view is suppressed.
 */
export function TextEditMenu() {
  const { bridge } = useServices();
  const [menu, setMenu] = useState<{ field: Field; x: number; y: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      const field = editableField(e.target);
      if (!field) return;
      setMenu({
        field,
        x: Math.min(Math.max(6, e.clientX), window.innerWidth - 174),
        y: Math.min(Math.max(6, e.clientY), window.innerHeight - 154),
      });
    };
    document.addEventListener("contextmenu", onContext);
    return () => document.removeEventListener("contextmenu", onContext);
  }, []);

  if (!menu) return null;
  const { field } = menu;
  const readOnly = field.readOnly;
  const selected = () => field.value.slice(field.selectionStart ?? 0, field.selectionEnd ?? 0);
  const run = async (action: "cut" | "copy" | "paste" | "selectAll") => {
    setMenu(null);
    if (action === "selectAll") {
      field.focus();
      field.select();
    } else if (action === "paste") {
      const text = await bridge.invokeNative("getClipboardText");
      replaceSelection(field, typeof text === "string" ? text : "");
    } else {
      await bridge.invokeNative("setClipboardText", selected());
      if (action === "cut") replaceSelection(field, "");
      else field.focus();
    }
  };
  // Inside an open modal dialog, or it would sit inert beneath it.
  return createPortal(
    <MenuBox box={box} x={menu.x} y={menu.y} onClose={() => setMenu(null)} readOnly={readOnly} run={run} />,
    overlayContainer(),
  );
}

function MenuBox(props: {
  box: React.RefObject<HTMLDivElement | null>;
  x: number;
  y: number;
  readOnly: boolean;
  onClose: () => void;
  run: (action: "cut" | "copy" | "paste" | "selectAll") => void;
}) {
  useDismiss([props.box], props.onClose);
  useMenuKeys(props.box, { onClose: props.onClose });
  // Keep the field's selection: pressing a menu item must not move the focus first.
  const keep = (e: React.PointerEvent | React.MouseEvent) => e.preventDefault();
  return (
    <div ref={props.box} className="menu context-menu" role="menu" aria-label="Edit" style={{ left: props.x, top: props.y }}>
      <button role="menuitem" className="menu-item" disabled={props.readOnly} onMouseDown={keep} onClick={() => props.run("cut")}>Cut</button>
      <button role="menuitem" className="menu-item" onMouseDown={keep} onClick={() => props.run("copy")}>Copy</button>
      <button role="menuitem" className="menu-item" disabled={props.readOnly} onMouseDown={keep} onClick={() => props.run("paste")}>Paste</button>
      <div role="separator" className="menu-separator" />
      <button role="menuitem" className="menu-item" onMouseDown={keep} onClick={() => props.run("selectAll")}>Select All</button>
    </div>
  );
}
