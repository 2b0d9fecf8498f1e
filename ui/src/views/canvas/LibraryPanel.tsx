import { useEffect, useMemo, useRef } from "react";
import { createLibraryDrag, dragPreview, librarySections, type LibraryPayload } from "../../core/canvas/library";
import { useSession } from "../shell/services";
import { editorStore, stageHandle, useCanvasActions } from "./canvasEditor";
import { useEditor } from "./editorStore";

const EMPTY = { nodes: [], connections: [], submodules: [] };

/** The floating picture of what is being dragged. */
function DragPreview() {
  const drag = useEditor(editorStore, (s) => s.libraryDrag);
  const zoom = useEditor(editorStore, (s) => s.zoom);
  if (!drag) return null;
  const p = dragPreview(drag.payload);
  const scale = drag.overCanvas ? zoom : 0.92;
  return (
    <div
      className={`library-preview${drag.overCanvas ? " over-canvas" : ""}`}
      style={{ left: drag.pointer.x, top: drag.pointer.y, transform: `translate(-50%, -50%) scale(${scale})` }}
      aria-hidden="true"
    >
      <div className="item-head"><span className="item-title">{p.title}</span></div>
      <div className="item-summary"><div className="item-summary-row"><span className="item-summary-value">{p.subtitle}</span></div></div>
      {Array.from({ length: p.inputs }, (_, i) => (
        <span key={`i${i}`} className="item-port input" style={{ top: `${((i + 1) / (p.inputs + 1)) * 100}%` }} />
      ))}
      {Array.from({ length: p.outputs }, (_, i) => (
        <span key={`o${i}`} className="item-port output" style={{ top: `${((i + 1) / (p.outputs + 1)) * 100}%` }} />
      ))}
      {drag.overCanvas && <div className="library-preview-caption">Release to add</div>}
    </div>
  );
}

export function LibraryPanel() {
  const { state } = useSession();
  const actions = useCanvasActions();
  const level = useEditor(editorStore, (s) => s.level);
  const search = useEditor(editorStore, (s) => s.search);
  const open = useEditor(editorStore, (s) => s.openCategories);
  const canvas = state.canvas ?? EMPTY;
  const ownerLocked = level !== null && canvas.submodules.some((s) => s.id === level && s.locked);
  const sections = useMemo(() => librarySections(canvas, state, level, search, ownerLocked), [canvas, state, level, search, ownerLocked]);
  const querying = search.trim() !== "";

  const drag = useMemo(
    () =>
      createLibraryDrag({
        onChange: (e) => {
          if (e.type === "start" || e.type === "move") {
            const s = editorStore.get().libraryDrag;
            const payload = e.type === "start" ? e.payload : s?.payload;
            if (payload) editorStore.set({ libraryDrag: { payload, pointer: e.pointer, overCanvas: stageHandle.contains(e.pointer) } });
          } else if (e.type === "drop") {
            editorStore.set({ libraryDrag: null });
            void actions.addFromLibrary(e.payload, stageHandle.toCanvas(e.pointer));
          } else editorStore.set({ libraryDrag: null });
        },
      }),
    [actions],
  );
  const dragRef = useRef(drag);
  dragRef.current = drag;

  useEffect(() => {
    const move = (e: PointerEvent) => dragRef.current.pointerMove({ x: e.clientX, y: e.clientY });
    const up = (e: PointerEvent) => {
      const p = { x: e.clientX, y: e.clientY };
      dragRef.current.pointerUp(p, stageHandle.contains(p));
    };
    const cancel = () => dragRef.current.cancel();
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && dragRef.current.isActive()) {
        e.preventDefault();
        dragRef.current.cancel();
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("keydown", key);
      dragRef.current.destroy();
      editorStore.set({ libraryDrag: null });
    };
  }, []);

  const toggle = (id: string) =>
    editorStore.set((s) => {
      const next = new Set(s.openCategories);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return { openCategories: next };
    });

  const press = (payload: LibraryPayload | null, e: React.PointerEvent) => {
    if (!payload || e.button !== 0) return;
    e.preventDefault();
    drag.pointerDown(payload, { x: e.clientX, y: e.clientY });
  };

  return (
    <div className="library">
      <div className="library-search">
        <input
          type="search"
          className="text-input"
          placeholder="Search Blocks"
          aria-label="Search Blocks"
          value={search}
          onChange={(e) => editorStore.set({ search: e.target.value })}
        />
        {search !== "" && (
          <button type="button" className="button quiet icon small" aria-label="Clear Search" title="Clear Search" onClick={() => editorStore.set({ search: "" })}>
            ×
          </button>
        )}
      </div>
      {sections.length === 0 && <p className="library-none">No Blocks match “{search.trim()}”.</p>}
      {sections.map((s) => {
        const expanded = querying || open.has(s.id);
        return (
          <section key={s.id} className="library-category">
            <button type="button" className="library-category-head" aria-expanded={expanded} onClick={() => toggle(s.id)}>
              <span className={`disclosure${expanded ? " open" : ""}`} aria-hidden="true">›</span>
              <span className="library-category-name">{s.name}</span>
              <span className="library-category-count numeric">{s.entries.length}</span>
            </button>
            {expanded && (
              <ul className="library-items">
                {s.entries.map((e) => (
                  <li key={e.key}>
                    <button
                      type="button"
                      className="library-item"
                      disabled={!e.enabled}
                      title={e.enabled ? e.description : e.reason}
                      onPointerDown={(ev) => press(e.payload, ev)}
                    >
                      <span className="library-item-text">
                        <span className="library-item-name">{e.name}</span>
                        <span className="library-item-description">{e.description}</span>
                      </span>
                      {e.caption && <span className="library-item-caption">{e.caption}</span>}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        );
      })}
      <DragPreview />
    </div>
  );
}
