import { useMemo } from "react";
import { clampMenuPosition } from "../../core/canvas/contextMenu";
import { rowFlagsText, structureMenu, structureRows, type StructureRow } from "../../core/canvas/structure";
import { useSession } from "../shell/services";
import { editorStore, useCanvasActions } from "./canvasEditor";
import { useEditor } from "./editorStore";

const EMPTY = { nodes: [], connections: [], submodules: [] };

export function StructurePanel() {
  const { state } = useSession();
  const actions = useCanvasActions();
  const expanded = useEditor(editorStore, (s) => s.expanded);
  const level = useEditor(editorStore, (s) => s.level);
  const selection = useEditor(editorStore, (s) => s.selection);
  const canvas = state.canvas ?? EMPTY;
  const rows = useMemo(() => structureRows(canvas, state, expanded), [canvas, state, expanded]);

  const toggle = (key: string) =>
    editorStore.set((s) => {
      const next = new Set(s.expanded);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return { expanded: next };
    });

  const choose = (row: StructureRow) => {
    if (row.kind === "group") return toggle(row.key);
    if (row.itemId) actions.navigate(row.level, row.itemId);
    else actions.navigate(row.level);
  };

  const openMenu = (row: StructureRow, e: React.MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const { level, selectId, target } = structureMenu(canvas, row);
    actions.navigate(level, selectId);
    const placement = target.kind === "canvas" ? "canvas" : row.kind === "port" ? "port" : "item";
    const pos = clampMenuPosition({ x: e.clientX, y: e.clientY }, placement, { width: window.innerWidth, height: window.innerHeight });
    editorStore.set({ menu: { target, x: pos.x, y: pos.y } });
  };

  return (
    <div className="structure" role="tree" aria-label="Structure">
      {rows.map((row) => {
        const active =
          (row.itemId !== null && level === row.level && selection.nodeIds.includes(row.itemId)) ||
          ((row.kind === "subsystem" || row.kind === "root") && row.level === level);
        const flags = rowFlagsText(row);
        return (
          <div
            key={row.key}
            role="treeitem"
            aria-expanded={row.expandable ? row.expanded : undefined}
            aria-selected={active}
            aria-level={row.depth + 1}
            className={`structure-row kind-${row.kind}${active ? " active" : ""}`}
            style={{ paddingLeft: row.indent }}
            onContextMenu={(e) => openMenu(row, e)}
          >
            {row.expandable ? (
              <button
                type="button"
                className={`disclosure-button${row.expanded ? " open" : ""}`}
                aria-label={row.expanded ? `Collapse ${row.label}` : `Expand ${row.label}`}
                onClick={() => toggle(row.key)}
              >
                ›
              </button>
            ) : (
              <span className="disclosure-space" />
            )}
            <button type="button" className="structure-label" onClick={() => choose(row)} title={flags || undefined}>
              <span className="structure-name">{row.label}</span>
              {row.detail && <span className="structure-detail">{row.detail}</span>}
              {row.count !== undefined && <span className="structure-count numeric">{row.count}</span>}
            </button>
            {flags && (
              <span className="structure-flags" title={flags} aria-label={flags}>
                {row.bypassed && <span className="flag bypassed">B</span>}
                {row.muted && <span className="flag muted">M</span>}
                {row.locked && <span className="flag locked">🔒︎</span>}
              </span>
            )}
            {row.kind === "subsystem" && (
              <button
                type="button"
                className="button quiet icon small structure-more"
                aria-label={`Rename ${row.label}`}
                title="Rename…"
                disabled={row.locked}
                onClick={() => editorStore.set({ renameId: row.key })}
              >
                •••
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}
