import { useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { PLOT_HEIGHT, PLOT_WIDTH, frequencyGrid, yOfDb, type PlotScale } from "../../core/filters/handles";

export interface PlotHandle {
  id: string;
  /** Accessible name, e.g. "Frequency and gain". */
  name: string;
  x: number;
  y: number;
  /** The value shown beside the handle while it is dragged, and its aria-valuetext. */
  valueText: string;
  kind?: "point" | "guide";
  onDragStart(): void;
  onDrag(x: number, y: number, shift: boolean): void;
  onDragEnd(): void;
  onKey(key: string, shift: boolean): boolean;
}

export interface PlotProps {
  title: string;
  subtitle: string;
  scale: PlotScale;
  /** y of the curve at each x unit column, as a ready path in plot units. */
  curvePath: string;
  gridDb: number[];
  yLabels: { db: number; text: string }[];
  handles: PlotHandle[];
  /** Extra lines in plot units (guides). */
  overlay?: ReactNode;
}

/** A 900 x 260 response plot: grid, curve and draggable, focusable handles. */
export function ResponsePlot(props: PlotProps) {
  const area = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const toPlot = (e: PointerEvent) => {
    const r = area.current!.getBoundingClientRect();
    return { x: ((e.clientX - r.left) / Math.max(1, r.width)) * PLOT_WIDTH, y: ((e.clientY - r.top) / Math.max(1, r.height)) * PLOT_HEIGHT };
  };
  const grid = frequencyGrid(props.scale);
  return (
    <figure className="response" aria-label={props.title}>
      <figcaption className="response-caption">
        <span className="response-title">{props.title}</span>
        <span className="response-subtitle">{props.subtitle}</span>
      </figcaption>
      <div className="response-frame">
        <div className="response-ylabels" aria-hidden="true">
          {props.yLabels.map((l) => (
            <span key={l.db} style={{ top: `${(yOfDb(l.db, props.scale) / PLOT_HEIGHT) * 100}%` }}>
              {l.text}
            </span>
          ))}
        </div>
        <div className="response-area" ref={area}>
          <svg className="response-svg" viewBox={`0 0 ${PLOT_WIDTH} ${PLOT_HEIGHT}`} preserveAspectRatio="none" aria-hidden="true">
            {props.gridDb.map((db) => (
              <line key={`d${db}`} className={db === 0 ? "grid grid-zero" : "grid"} x1={0} x2={PLOT_WIDTH} y1={yOfDb(db, props.scale)} y2={yOfDb(db, props.scale)} />
            ))}
            {grid.map((g) => (
              <line key={`f${g.hz}`} className="grid" x1={g.x} x2={g.x} y1={0} y2={PLOT_HEIGHT} />
            ))}
            {props.overlay}
            <path className="curve" d={props.curvePath} />
          </svg>
          {props.handles.map((h) => (
            <button
              key={h.id}
              type="button"
              role="slider"
              aria-label={h.name}
              aria-valuetext={h.valueText}
              className={`handle handle-${h.kind ?? "point"} ${dragging === h.id ? "is-dragging" : ""}`}
              style={{ left: `${(h.x / PLOT_WIDTH) * 100}%`, top: `${(h.y / PLOT_HEIGHT) * 100}%` }}
              onPointerDown={(e) => {
                if (e.button !== 0) return;
                e.preventDefault();
                e.currentTarget.setPointerCapture(e.pointerId);
                e.currentTarget.focus();
                setDragging(h.id);
                h.onDragStart();
              }}
              onPointerMove={(e) => {
                if (dragging !== h.id) return;
                const p = toPlot(e);
                h.onDrag(p.x, p.y, e.shiftKey);
              }}
              onPointerUp={() => {
                if (dragging !== h.id) return;
                setDragging(null);
                h.onDragEnd();
              }}
              onPointerCancel={() => {
                if (dragging !== h.id) return;
                setDragging(null);
                h.onDragEnd();
              }}
              onKeyDown={(e: KeyboardEvent) => {
                if (h.onKey(e.key, e.shiftKey)) e.preventDefault();
              }}
            >
              {dragging === h.id && <span className="handle-value numeric">{h.valueText}</span>}
            </button>
          ))}
        </div>
        <div className="response-xlabels" aria-hidden="true">
          {grid.map((g) => (
            <span key={g.hz} style={{ left: `${(g.x / PLOT_WIDTH) * 100}%` }}>
              {g.label}
            </span>
          ))}
        </div>
      </div>
    </figure>
  );
}

/** The curve as a path over 321 log-spaced points, clamped to the plot's range. */
export function curvePathOf(points: readonly { x: number; db: number }[], scale: PlotScale): string {
  return points
    .map((p, i) => {
      const db = Math.min(scale.topDb, Math.max(scale.bottomDb, Number.isFinite(p.db) ? p.db : scale.bottomDb));
      return `${i ? "L" : "M"}${p.x.toFixed(2)},${yOfDb(db, scale).toFixed(2)}`;
    })
    .join("");
}
