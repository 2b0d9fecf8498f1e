import { useEffect, useRef } from "react";
import { contextMenu } from "../../core/canvas/contextMenu";
import type { LevelView } from "../../core/canvas/levels";
import { shortcut, useSession } from "../shell/services";
import type { CanvasActions } from "./canvasActions";
import { editorStore } from "./canvasEditor";
import { useEditor, type OpenMenu } from "./editorStore";
import { useMenuKeys } from "../controls/useMenuKeys";

/** The open Canvas context menu; a press elsewhere or Escape closes it. */
export function CanvasMenu({ menu, level, actions }: { menu: OpenMenu; level: LevelView; actions: CanvasActions }) {
  const { state } = useSession();
  const ed = useEditor(editorStore, (s) => s);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const close = (e: Event) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      editorStore.set({ menu: null });
    };
    window.addEventListener("pointerdown", close, true);
    return () => window.removeEventListener("pointerdown", close, true);
  }, []);
  useMenuKeys(ref, { onClose: () => editorStore.set({ menu: null }), autoFocus: true });

  const canvas = state.canvas ?? { nodes: [], connections: [], submodules: [] };
  const m = contextMenu(menu.target, {
    canvas, state, level, selection: ed.selection, zoom: ed.zoom, hasCopied: ed.hasCopied, shortcut: (k) => shortcut(k),
  });
  if (!m) return null;
  return (
    <div ref={ref} className="canvas-menu" role="menu" aria-label={m.heading} style={{ left: menu.x, top: menu.y }}>
      <div className="canvas-menu-heading" aria-hidden="true">{m.heading}</div>
      {m.entries.map((e) => (
        <button
          key={e.action}
          type="button"
          role="menuitem"
          className="canvas-menu-item"
          disabled={!e.enabled}
          title={e.reason}
          onClick={() => actions.menuAction(e.action, menu)}
        >
          <span className="canvas-menu-label">{e.label}</span>
          {e.caption && <span className="canvas-menu-caption">{e.caption}</span>}
        </button>
      ))}
    </div>
  );
}
