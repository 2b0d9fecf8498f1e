import { memo, useEffect, useMemo, useRef, useState, type PointerEvent } from "react";
import { axisPosition, fitAxesToData, sanitiseAxis } from "../../core/analyzer/axes";
import { decimateForDisplay } from "../../core/analyzer/decimate";
import { dashPattern } from "../../core/analyzer/graphLayers";
import { tickLabel, xTicks, yTicks } from "../../core/analyzer/ticks";
import { plotLeft, PLOT_LEFT } from "../../core/analyzer/plotMargin";
import type { Analysis, Axis, DrawableLayer, GraphSettings } from "../../core/analyzer/types";

export interface AnalyzerPlotProps {
  graph: Analysis;
  layers: readonly DrawableLayer[];
  selected?: boolean;
  detached?: boolean;
  emptyMessage?: string;
  onSelect?(): void;
  onActivate?(): void;
  onDetach?(): void;
  onFit?(settings: GraphSettings): void;
}

const fmt6 = (v: number) => String(Number(v.toPrecision(6)));

// Drawn point strings by curve data: a style change or a change of another
// curve redraws without decimating again. Entries go with their arrays.
const pointCache = new WeakMap<readonly number[], WeakMap<readonly number[], { key: string; points: string }>>();

function curvePoints(layer: DrawableLayer, xAxis: Axis, yAxis: Axis, left: number, top: number, width: number, height: number): string {
  const key = `${xAxis.scale} ${xAxis.minimum} ${xAxis.maximum} ${yAxis.scale} ${yAxis.minimum} ${yAxis.maximum} ${left} ${top} ${width} ${height}`;
  let byY = pointCache.get(layer.xValues);
  if (!byY) pointCache.set(layer.xValues, (byY = new WeakMap()));
  const cached = byY.get(layer.yValues);
  if (cached && cached.key === key) return cached.points;
  const indices = decimateForDisplay(layer.xValues, layer.yValues, (x) => axisPosition(xAxis, x), width);
  const points: string[] = [];
  for (const i of indices) {
    const y = top + (1 - axisPosition(yAxis, layer.yValues[i])) * height;
    if (!Number.isFinite(y)) continue;
    const x = left + axisPosition(xAxis, layer.xValues[i]) * width;
    points.push(`${x.toFixed(2)},${y.toFixed(2)}`);
  }
  const text = points.join(" ");
  byY.set(layer.yValues, { key, points: text });
  return text;
}

/** Redraw only for what is drawn; the callbacks are read when an event comes. */
function samePlot(a: AnalyzerPlotProps, b: AnalyzerPlotProps): boolean {
  return (
    a.graph === b.graph && a.layers === b.layers && a.selected === b.selected && a.detached === b.detached &&
    a.emptyMessage === b.emptyMessage && !a.onDetach === !b.onDetach && !a.onFit === !b.onFit
  );
}

function useMeasuredSize() {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 1000, h: 575 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(([entry]) => {
      const w = Math.round(entry.contentRect.width);
      const h = Math.round(entry.contentRect.height);
      if (w > 0 && h > 0) setSize((s) => (s.w === w && s.h === h ? s : { w, h }));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, size] as const;
}

interface LegendItem {
  layer: DrawableLayer;
  x: number;
  width: number;
}

/** One Analyzer graph as SVG: grid, ticks, curves, legend and a cursor read-out. */
export const AnalyzerPlot = memo(function AnalyzerPlot(props: AnalyzerPlotProps) {
  const { graph, layers } = props;
  const [box, { w, h }] = useMeasuredSize();
  const [cursor, setCursor] = useState<{ x: number; y: number; vx: number; vy: number } | null>(null);
  const ap = graph.appearance;
  const xAxis = useMemo(() => sanitiseAxis(graph.settings.xAxis), [graph.settings.xAxis]);
  const yAxis = useMemo(() => sanitiseAxis(graph.settings.yAxis), [graph.settings.yAxis]);
  const visible = useMemo(() => layers.filter((l) => l.visible), [layers]);

  const legend = useMemo(() => {
    if (!ap.showLegend) return { rows: [] as LegendItem[][], height: 0, rowHeight: 0 };
    const available = Math.max(160, w - 76);
    const rows: LegendItem[][] = [];
    let row: LegendItem[] = [];
    let x = 0;
    for (const layer of visible) {
      const width = Math.min(available, 38 + layer.name.length * ap.legendTextSize * 0.58);
      if (row.length && x + width > available) {
        rows.push(row);
        row = [];
        x = 0;
      }
      row.push({ layer, x, width });
      x += width + 18;
    }
    if (row.length) rows.push(row);
    const rowHeight = ap.legendTextSize + 8;
    return { rows, height: rows.length * rowHeight, rowHeight };
  }, [ap.showLegend, ap.legendTextSize, visible, w]);

  const bottomLegend = ap.legendPosition.startsWith("bottom");
  const yt = useMemo(() => yTicks(yAxis, graph.kind), [yAxis, graph.kind]);
  const left = useMemo(() => plotLeft(yt.map((v) => tickLabel(v, yAxis.unit)), ap.tickLabelSize, ap.axisLabelSize), [yt, yAxis.unit, ap.tickLabelSize, ap.axisLabelSize]);
  const top = 6 + (bottomLegend ? 0 : legend.height);
  const width = Math.max(220, w - 76 - (left - PLOT_LEFT));
  const height = Math.max(180, h - top - 44 - (bottomLegend ? legend.height : 0));
  const px = (v: number) => left + axisPosition(xAxis, v) * width;
  const py = (v: number) => top + (1 - axisPosition(yAxis, v)) * height;

  const curves = useMemo(
    () => visible.map((layer) => ({ layer, points: curvePoints(layer, xAxis, yAxis, left, top, width, height) })),
    [visible, xAxis, yAxis, left, width, height, top],
  );

  const xt = useMemo(() => xTicks(xAxis), [xAxis]);

  // Curves with no point inside the ranges: all of them get the overlay; some of them
  // (a measured SPL trace above a computed response) get a note, or they would vanish unseen.
  const { outside, unseen } = useMemo(() => {
    const unseen = visible.filter(
      (l) =>
        !l.xValues.some((x, i) => {
          const p = axisPosition(xAxis, x);
          const q = axisPosition(yAxis, l.yValues[i]);
          return p >= 0 && p <= 1 && q >= 0 && q <= 1;
        }),
    );
    return { outside: visible.length > 0 && unseen.length === visible.length, unseen };
  }, [visible, xAxis, yAxis]);

  const clipId = `clip-${graph.id.replace(/[^A-Za-z0-9_-]/g, "_")}`;
  const axisTitle = (a: { name: string; unit: string }) => (a.unit ? `${a.name} (${a.unit})` : a.name);

  const onMove = (e: PointerEvent<SVGSVGElement>) => {
    const layer = visible[visible.length - 1];
    if (!layer) return setCursor(null);
    const rect = e.currentTarget.getBoundingClientRect();
    const sx = ((e.clientX - rect.left) * w) / Math.max(1, rect.width);
    const target = Math.min(1, Math.max(0, (sx - left) / width));
    let best = -1;
    let bestDistance = Infinity;
    for (let i = 0; i < layer.xValues.length; i++) {
      const d = Math.abs(axisPosition(xAxis, layer.xValues[i]) - target);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    const vx = layer.xValues[best];
    const vy = layer.yValues[best];
    if (best < 0 || !Number.isFinite(vx) || !Number.isFinite(vy)) return setCursor(null);
    setCursor({ x: px(vx), y: py(vy), vx, vy });
  };

  const withUnit = (v: number, unit: string) => (unit ? `${fmt6(v)} ${unit}` : fmt6(v));
  // In its own window the graph's name heads the page.
  const Title = props.detached ? "h1" : "h3";

  return (
    <div className={`analyzer-plot ${props.selected ? "is-selected" : ""}`} data-kind={graph.kind}>
      <div className="analyzer-plot-header">
        <Title>{graph.name}</Title>
        {props.onDetach && (
          <button
            className="button quiet icon small"
            title="Open in Separate Window"
            aria-label={`Open ${graph.name} in a separate window`}
            onClick={(e) => {
              e.stopPropagation();
              props.onDetach?.();
            }}
            onDoubleClick={(e) => e.stopPropagation()}
          >
            <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
              <path d="M9 2.5h4.5V7M13.5 2.5 8 8M11.5 9.5v4h-9v-9h4" />
            </svg>
          </button>
        )}
      </div>
      <div
        className="analyzer-plot-box"
        ref={box}
        onClick={props.onSelect}
        onDoubleClick={props.onActivate}
      >
        <svg
          className="analyzer-main-svg"
          data-analysis-id={graph.id}
          width={w}
          height={h}
          viewBox={`0 0 ${w} ${h}`}
          preserveAspectRatio="xMinYMin meet"
          role="img"
          aria-label={`${graph.name} graph`}
          onPointerMove={onMove}
          onPointerLeave={() => setCursor(null)}
        >
          <defs>
            <clipPath id={clipId}>
              <rect x={left} y={top} width={width} height={height} />
            </clipPath>
          </defs>
          <rect className="analyzer-plot-background" x={left} y={top} width={width} height={height} fill="#fff" stroke={ap.gridColor} strokeWidth={ap.gridLineWidth} />
          <g className="analyzer-grid" stroke={ap.gridColor} strokeWidth={ap.gridLineWidth}>
            {xt.map((v) => (
              <line key={`x${v}`} x1={px(v)} x2={px(v)} y1={top} y2={top + height} />
            ))}
            {yt.map((v) => (
              <line key={`y${v}`} className={Math.abs(v) < 1e-12 ? "zero-grid" : undefined} x1={left} x2={left + width} y1={py(v)} y2={py(v)} />
            ))}
          </g>
          <g className="analyzer-ticks" fontSize={ap.tickLabelSize}>
            {xt.map((v) => (
              <text key={`x${v}`} x={px(v)} y={top + height + 21} textAnchor="middle">{tickLabel(v, xAxis.unit)}</text>
            ))}
            {yt.map((v) => (
              <text key={`y${v}`} x={left - 12} y={py(v) + 4} textAnchor="end">{tickLabel(v, yAxis.unit)}</text>
            ))}
          </g>
          <g className="analyzer-axis-titles" fontSize={ap.axisLabelSize}>
            <text x={left + width / 2} y={top + height + 40} textAnchor="middle">{axisTitle(xAxis)}</text>
            <text transform={`translate(14 ${top + height / 2}) rotate(-90)`} textAnchor="middle">{axisTitle(yAxis)}</text>
          </g>
          <g clipPath={`url(#${clipId})`}>
            {curves.map(({ layer, points }) => (
              <polyline
                key={`${layer.live ? "l" : "t"}${layer.id}`}
                className={layer.live ? "analyzer-live-response" : "analyzer-stored-response"}
                points={points}
                fill="none"
                stroke={layer.color}
                strokeWidth={layer.lineWidth}
                strokeDasharray={dashPattern(layer.lineStyle, layer.lineWidth) ?? undefined}
                strokeLinecap="round"
                strokeLinejoin="round"
              />
            ))}
          </g>
          {props.emptyMessage && visible.length === 0 && (
            <text className="analyzer-empty" x={left + width / 2} y={top + height / 2} textAnchor="middle">{props.emptyMessage}</text>
          )}
          {legend.rows.length > 0 && (
            <g className="analyzer-legend" pointerEvents="none" fontSize={ap.legendTextSize}>
              {legend.rows.map((row, r) => {
                const rowWidth = row.length ? row[row.length - 1].x + row[row.length - 1].width : 0;
                const x0 = ap.legendPosition.endsWith("-right") ? left + width - rowWidth : left;
                const y0 = (bottomLegend ? top + height + 42 : 2) + r * legend.rowHeight;
                return row.map(({ layer, x }) => (
                  <g key={`${layer.live ? "l" : "t"}${layer.id}`} transform={`translate(${x0 + x} ${y0})`}>
                    <line x1={0} x2={24} y1={ap.legendTextSize * 0.55} y2={ap.legendTextSize * 0.55} stroke={layer.color} strokeWidth={layer.lineWidth} strokeDasharray={dashPattern(layer.lineStyle, layer.lineWidth) ?? undefined} />
                    <text x={30} y={ap.legendTextSize * 0.82}>{layer.name}</text>
                  </g>
                ));
              })}
            </g>
          )}
          {cursor && (
            <g className="analyzer-cursor" pointerEvents="none">
              <line x1={cursor.x} x2={cursor.x} y1={top} y2={top + height} />
              <circle cx={cursor.x} cy={cursor.y} r={5} />
              <g transform={`translate(${Math.min(cursor.x + 10, w - 140)} ${Math.max(top + 18, cursor.y - 12)})`}>
                <rect width={130} height={42} rx={6} />
                <text x={8} y={17}>{withUnit(cursor.vx, xAxis.unit)}</text>
                <text x={8} y={34}>{withUnit(cursor.vy, yAxis.unit)}</text>
              </g>
            </g>
          )}
        </svg>
        {!outside && unseen.length > 0 && (
          <div className="analyzer-unseen" role="status">
            <span>{unseen.length === 1 ? `${unseen[0].name} is outside the axis range.` : `${unseen.length} curves are outside the axis range.`}</span>
            {props.onFit && (
              <button className="button small quiet" onClick={(e) => { e.stopPropagation(); props.onFit?.(fitAxesToData(layers, graph)); }}>
                Fit to Data
              </button>
            )}
          </div>
        )}
        {outside && (
          <div className="analyzer-outside" role="status">
            <p>Response is outside the current axis range.</p>
            {props.onFit && (
              <button className="button small" onClick={(e) => { e.stopPropagation(); props.onFit?.(fitAxesToData(layers, graph)); }}>
                Fit to Data
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}, samePlot);
