import { useMemo, useRef } from "react";
import { createGestureId } from "../../core/controls/gestureId";
import {
  PLOT_HEIGHT,
  createFrameSender,
  dragPeakingPoint,
  dragShelfPassHandle,
  filterFrequencyCeiling,
  frequencyLabel,
  peakingGuideFrequency,
  peakingGuideKey,
  peakingPointKey,
  peakingScale,
  qFromPeakingGuide,
  qFromShelfHandle,
  qLabel,
  shelfPassKey,
  shelfPassScale,
  shelfQHandleKey,
  shelfQHandles,
  signedDbLabel,
  xOfFrequency,
  yOfDb,
  frequencyOfX,
  type FilterValues,
  type PlotScale,
  type ShelfPassMode,
} from "../../core/filters/handles";
import { PEAKING_FLOOR_HZ, blockSections, logFrequencies, magnitudeDb, peakingCeiling } from "../../core/filters/response";
import { ORDER_LABELS, passShapeOptions, type EditorTarget } from "../../core/inspector/editorTarget";
import { NumberField, SelectField } from "../controls";
import { ResponsePlot, curvePathOf, type PlotHandle } from "./ResponsePlot";
import { frameHost, useEditing } from "./useEditing";

const CURVE_POINTS = 321;

function bandValues(target: EditorTarget, defaultFrequency: number, defaultQ: number): FilterValues {
  const b = target.settings.eq?.[0];
  const n = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  return { frequencyHz: n(b?.frequencyHz, defaultFrequency), gainDb: n(b?.gainDb, 0), q: n(b?.q, defaultQ) };
}

/** One filter's band 0 edited through setPeakingParameters or setFilterParameters. */
function useFilterGesture(target: EditorTarget, fn: "setPeakingParameters" | "setFilterParameters") {
  const { session } = useEditing(target.locked);
  const gesture = useRef<{ id: string; sender: ReturnType<typeof createFrameSender<FilterValues>> } | null>(null);
  const applyLocal = (v: FilterValues) => {
    session.applyLocal(`${target.basePath}.eq.0.frequencyHz`, v.frequencyHz);
    session.applyLocal(`${target.basePath}.eq.0.gainDb`, v.gainDb);
    session.applyLocal(`${target.basePath}.eq.0.q`, v.q);
  };
  const send = (v: FilterValues, id: string) => void session.commitMutation(fn, target.basePath, v.frequencyHz, v.gainDb, v.q, id);
  return {
    start(name: string) {
      const id = createGestureId(name);
      gesture.current = { id, sender: createFrameSender<FilterValues>((v) => send(v, id), frameHost) };
    },
    drag(v: FilterValues) {
      if (target.locked || !gesture.current) return;
      applyLocal(v);
      gesture.current.sender.push(v);
    },
    end() {
      gesture.current?.sender.release();
      gesture.current = null;
    },
    key(v: FilterValues | null, name: string): boolean {
      if (!v || target.locked) return false;
      applyLocal(v);
      send(v, createGestureId(name));
      return true;
    },
  };
}

function curveOf(target: EditorTarget, rate: number, scale: PlotScale) {
  const sections = blockSections(target.kindText, target.settings, rate) ?? [];
  return curvePathOf(
    logFrequencies(scale.minHz, scale.maxHz, CURVE_POINTS).map((f) => ({ x: xOfFrequency(f, scale), db: magnitudeDb(sections, f, rate) })),
    scale,
  );
}

const PEAK_GRID = [-20, -10, 0, 10, 20];
const PEAK_LABELS = [
  { db: 20, text: "+20" },
  { db: 0, text: "0" },
  { db: -20, text: "−20" },
];

export function PeakingEditor({ target, rate }: { target: EditorTarget; rate: number }) {
  const { field } = useEditing(target.locked);
  const v = bandValues(target, 1000, 1);
  const ceiling = peakingCeiling(rate);
  const base = target.basePath;
  const scale = useMemo(() => peakingScale(rate), [rate]);
  const curve = useMemo(() => curveOf(target, rate, scale), [target, rate, scale]);
  const g = useFilterGesture(target, "setPeakingParameters");
  const lower = peakingGuideFrequency("lower", v.frequencyHz, v.q, rate);
  const upper = peakingGuideFrequency("upper", v.frequencyHz, v.q, rate);
  const halfY = yOfDb(v.gainDb / 2, scale);
  const handles: PlotHandle[] = target.locked
    ? []
    : [
        {
          id: "point",
          name: "Frequency and gain",
          x: xOfFrequency(v.frequencyHz, scale),
          y: yOfDb(v.gainDb, scale),
          valueText: `${frequencyLabel(v.frequencyHz)} · ${signedDbLabel(v.gainDb)}`,
          onDragStart: () => g.start("peaking"),
          onDrag: (x, y) => g.drag({ ...v, ...dragPeakingPoint(x, y, rate) }),
          onDragEnd: g.end,
          onKey: (key, shift) => g.key(peakingPointKey(key, shift, v, rate), "peaking"),
        },
        ...(["lower", "upper"] as const).map((side) => ({
          id: side,
          name: side === "lower" ? "Lower bandwidth" : "Upper bandwidth",
          kind: "guide" as const,
          x: xOfFrequency(side === "lower" ? lower : upper, scale),
          y: halfY,
          valueText: qLabel(v.q),
          onDragStart: () => g.start(`${side}-guide`),
          onDrag: (x: number) => g.drag({ ...v, q: qFromPeakingGuide(side, frequencyOfX(x, scale), v.frequencyHz, rate) }),
          onDragEnd: g.end,
          onKey: (key: string, shift: boolean) => g.key(peakingGuideKey(key, shift, v), `${side}-guide`),
        })),
      ];
  return (
    <>
      <NumberField label="Frequency" value={v.frequencyHz} min={PEAKING_FLOOR_HZ} max={ceiling} step={1} precision={1} unit="Hz" logarithmic {...field(`${base}.eq.0.frequencyHz`)} />
      <NumberField label="Gain" value={v.gainDb} min={-20} max={20} step={0.1} precision={2} unit="dB" {...field(`${base}.eq.0.gainDb`)} />
      <NumberField label="Q" value={v.q} min={0.1} max={20} step={0.01} precision={2} {...field(`${base}.eq.0.q`)} />
      <ResponsePlot
        title="Frequency Response"
        subtitle={target.locked ? "Unlock to edit" : "Drag the point or bandwidth guides"}
        scale={scale}
        curvePath={curve}
        gridDb={PEAK_GRID}
        yLabels={PEAK_LABELS}
        handles={handles}
        overlay={
          <line className="guide-line dashed" x1={xOfFrequency(lower, scale)} x2={xOfFrequency(upper, scale)} y1={halfY} y2={halfY} />
        }
      />
    </>
  );
}

const PASS_GRID = [-60, -40, -20, 0, 20];

export function ShelfPassEditor({ target, rate }: { target: EditorTarget; rate: number }) {
  const { set, field } = useEditing(target.locked);
  const base = target.basePath;
  const kind = target.kindText;
  const shelf = kind.includes("Shelving");
  const low = kind.startsWith("Low");
  const s = target.settings;
  const orderKey = shelf ? "shelfOrder" : low ? "lowPassOrder" : "highPassOrder";
  const shapeKey = low ? "lowPassShape" : "highPassShape";
  const order = shelf ? (s.shelfOrder === 1 ? 1 : 2) : Math.min(8, Math.max(1, Math.round(Number(s[orderKey] ?? 2))));
  const shapes = shelf ? [] : passShapeOptions(order);
  const shape = shapes.includes(String(s[shapeKey])) ? String(s[shapeKey]) : "Butterworth";
  const v = bandValues(target, shelf ? (low ? 100 : 1000) : 1000, 0.707);
  const ceiling = filterFrequencyCeiling(rate);
  const mode: ShelfPassMode = shelf ? "shelf" : order === 2 ? "pass2" : "pass";
  const scale = useMemo(() => shelfPassScale(rate, !shelf), [rate, shelf]);
  const curve = useMemo(() => curveOf(target, rate, scale), [target, rate, scale]);
  const g = useFilterGesture(target, "setFilterParameters");
  const sections = blockSections(kind, s, rate) ?? [];
  const handleDb = magnitudeDb(sections, v.frequencyHz, rate);
  const clampedY = (db: number) => yOfDb(Math.min(scale.topDb, Math.max(scale.bottomDb, db)), scale);
  const mainText =
    mode === "shelf" ? `${frequencyLabel(v.frequencyHz)} · ${signedDbLabel(v.gainDb)}` : mode === "pass2" ? `${frequencyLabel(v.frequencyHz)} · ${qLabel(v.q)}` : frequencyLabel(v.frequencyHz);
  const qHandles = shelf && order === 2 ? shelfQHandles(v.frequencyHz, v.q) : null;
  const handles: PlotHandle[] = [];
  if (!target.locked) {
    handles.push({
      id: "main",
      name: mode === "shelf" ? "Frequency and gain" : mode === "pass2" ? "Frequency and Q" : "Frequency",
      x: xOfFrequency(v.frequencyHz, scale),
      y: clampedY(handleDb),
      valueText: mainText,
      onDragStart: () => g.start(shelf ? "shelf" : "pass"),
      onDrag: (x, y) => g.drag(dragShelfPassHandle(x, y, mode, rate, v)),
      onDragEnd: g.end,
      onKey: (key, shift) => g.key(shelfPassKey(key, shift, mode, v, rate), shelf ? "shelf" : "pass"),
    });
    if (qHandles) {
      for (const side of ["lower", "upper"] as const) {
        const hz = qHandles[side];
        handles.push({
          id: side,
          name: side === "lower" ? "Lower Q" : "Upper Q",
          kind: "guide",
          x: xOfFrequency(hz, scale),
          y: clampedY(magnitudeDb(sections, hz, rate)),
          valueText: qLabel(v.q),
          onDragStart: () => g.start(`${side}-q`),
          onDrag: (x) => g.drag({ ...v, q: qFromShelfHandle(side, frequencyOfX(x, scale), v.frequencyHz) }),
          onDragEnd: g.end,
          onKey: (key, shift) => {
            const q = shelfQHandleKey(key, shift, side, v.q);
            return g.key(q === null ? null : { ...v, q }, `${side}-q`);
          },
        });
      }
    }
  }
  const subtitle = target.locked
    ? "Unlock to edit"
    : shelf
      ? order === 2
        ? "Drag points for F, G and Q"
        : "Drag for Frequency and Gain"
      : order === 2
        ? "Drag for Frequency and Q"
        : "Drag for Frequency";
  return (
    <>
      <SelectField
        label="Order"
        value={String(order)}
        options={(shelf ? ORDER_LABELS.slice(0, 2) : ORDER_LABELS).map((label, i) => ({ value: String(i + 1), label }))}
        onChange={(x) => set(`${base}.${orderKey}`, Number(x))}
      />
      {shapes.length > 0 && (
        <SelectField label="Shape" value={shape} options={shapes.map((x) => ({ value: x, label: x }))} onChange={(x) => set(`${base}.${shapeKey}`, x)} />
      )}
      <NumberField label="Frequency" value={v.frequencyHz} min={PEAKING_FLOOR_HZ} max={ceiling} step={1} precision={1} unit="Hz" logarithmic {...field(`${base}.eq.0.frequencyHz`)} />
      {shelf && <NumberField label="Gain" value={v.gainDb} min={-20} max={20} step={0.1} precision={2} unit="dB" {...field(`${base}.eq.0.gainDb`)} />}
      {((shelf && order === 2) || (!shelf && order === 2)) && (
        <NumberField label="Q" value={v.q} min={0.1} max={20} step={0.01} precision={shelf ? 2 : 3} {...field(`${base}.eq.0.q`)} />
      )}
      <ResponsePlot
        title="Frequency Response"
        subtitle={subtitle}
        scale={scale}
        curvePath={curve}
        gridDb={shelf ? PEAK_GRID : PASS_GRID}
        yLabels={[
          { db: 20, text: "+20" },
          { db: 0, text: "0" },
          shelf ? { db: -20, text: "−20" } : { db: -60, text: "−60" },
        ]}
        handles={handles}
        overlay={
          qHandles && (
            <>
              <line className="guide-line" x1={xOfFrequency(qHandles.lower, scale)} x2={xOfFrequency(qHandles.lower, scale)} y1={0} y2={PLOT_HEIGHT} />
              <line className="guide-line" x1={xOfFrequency(qHandles.upper, scale)} x2={xOfFrequency(qHandles.upper, scale)} y1={0} y2={PLOT_HEIGHT} />
            </>
          )
        }
      />
    </>
  );
}
