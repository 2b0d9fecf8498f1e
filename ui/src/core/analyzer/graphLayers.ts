import type { Analysis, AnalysisResult, DrawableLayer, GraphKind, Layer, LineStyle, Trace } from "./types";

export const LINE_STYLES: readonly LineStyle[] = ["solid", "dashed", "dotted", "dashDot"];

export function normaliseLineStyle(value: unknown): LineStyle {
  return LINE_STYLES.includes(value as LineStyle) ? (value as LineStyle) : "solid";
}

export function defaultLiveLayer(kind: GraphKind): Layer {
  return {
    id: 0,
    name: kind === "distortion" ? "THD" : "Current Response",
    color: "#2563eb",
    lineWidth: 2.4,
    lineStyle: "solid",
    visible: true,
  };
}

export function defaultAuxiliaryLayers(kind: GraphKind): Layer[] {
  if (kind !== "distortion") return [];
  return [
    { id: -2, name: "H2", color: "#d97706", lineWidth: 1.8, lineStyle: "dashed", visible: true },
    { id: -3, name: "H3", color: "#16a06a", lineWidth: 1.8, lineStyle: "dotted", visible: true },
  ];
}

export function defaultLayerOrder(kind: GraphKind): number[] {
  return kind === "distortion" ? [0, -2, -3] : [0];
}

/** Dash text for a line style at a width, or null for a solid line. */
export function dashPattern(style: LineStyle | string, width: number): string | null {
  const w = Number.isFinite(width) ? Math.min(8, Math.max(0.5, width)) : 2;
  const parts =
    style === "dashed" ? [4, 2.5] : style === "dotted" ? [0.4, 2.2] : style === "dashDot" ? [4, 2, 0.4, 2] : null;
  if (!parts) return null;
  return parts.map((m) => String(Math.round(m * w * 100) / 100)).join(" ");
}

function arr(value: unknown): number[] {
  return Array.isArray(value) ? (value as number[]) : [];
}

/** The curves of one graph, in drawing order (later on top). */
export function graphLayers(
  result: AnalysisResult | null | undefined,
  traces: readonly Trace[],
  graph: Pick<Analysis, "id" | "kind" | "liveLayer" | "auxiliaryLayers" | "layerOrder">,
  derived: readonly DrawableLayer[] = [],
): DrawableLayer[] {
  const added: DrawableLayer[] = [...derived];
  const ok = result?.status === "ok";
  if (ok && result) {
    let xs: number[] = [];
    let ys: number[] = [];
    if (graph.kind === "magnitude") {
      xs = arr(result.frequenciesHz);
      ys = arr(result.magnitudeDb);
    } else if (graph.kind === "phase") {
      xs = arr(result.frequenciesHz);
      ys = arr(result.phaseDegrees);
    } else if (graph.kind === "distortion") {
      xs = arr(result.distortionFrequenciesHz);
      ys = arr(result.thdDb);
    } else if (graph.kind === "groupDelay") {
      xs = arr(result.frequenciesHz);
      ys = arr(result.groupDelayMs);
      if (ys.length !== xs.length) xs = [];
    } else {
      const fs = typeof result.sampleRateHz === "number" && result.sampleRateHz > 0 ? result.sampleRateHz : 48000;
      xs = arr(result.impulseSamples).map((s) => (s * 1000) / fs);
      ys = arr(result.impulseValues);
    }
    if (xs.length > 1) added.push({ ...graph.liveLayer, id: 0, live: true, xValues: xs, yValues: ys });
    if (graph.kind === "distortion") {
      const defaults = defaultAuxiliaryLayers("distortion");
      const style = (id: number) => graph.auxiliaryLayers.find((l) => l.id === id) ?? defaults.find((l) => l.id === id)!;
      const df = arr(result.distortionFrequenciesHz);
      const h2 = arr(result.h2Db);
      if (df.length > 1 && df.length === h2.length) added.push({ ...style(-2), live: true, xValues: df, yValues: h2 });
      const h3f = Array.isArray(result.h3FrequenciesHz) ? result.h3FrequenciesHz : df;
      const h3 = arr(result.h3Db);
      if (h3f.length > 1 && h3f.length === h3.length) added.push({ ...style(-3), live: true, xValues: h3f, yValues: h3 });
    }
  }
  for (const trace of traces) {
    if (trace.analysisId !== graph.id) continue;
    added.push({
      id: trace.id,
      name: trace.name,
      color: trace.color,
      lineWidth: trace.lineWidth,
      lineStyle: trace.lineStyle,
      visible: trace.visible,
      live: false,
      xValues: trace.xValues,
      yValues: trace.yValues,
    });
  }
  const ordered: DrawableLayer[] = [];
  const used = new Set<number>();
  for (const id of graph.layerOrder) {
    const layer = added.find((l) => l.id === id);
    if (layer && !used.has(id)) {
      ordered.push(layer);
      used.add(id);
    }
  }
  for (const layer of added) if (!used.has(layer.id)) ordered.push(layer);
  return ordered;
}
