import type { AnalysisResult, DrawableLayer, GraphKind } from "./types";

export type ExportFormat = "png" | "svg" | "csv" | "txt" | "frd";
export type TextFormat = "csv" | "txt" | "frd";

export function exportFormats(kind: GraphKind): { id: ExportFormat; label: string }[] {
  const all: { id: ExportFormat; label: string }[] = [
    { id: "png", label: "PNG Image" },
    { id: "svg", label: "SVG Graph" },
    { id: "csv", label: "CSV Data" },
    { id: "txt", label: "TXT Data" },
    { id: "frd", label: "FRD Data" },
  ];
  return kind === "impulse" ? all.filter((f) => f.id !== "frd") : all;
}

/**
 * The parts of an exported file's name: in the main window the target's label
 * ("Analyzer" once its node is gone, null here) and the graph's name; in a
 * graph window the graph's name alone.
 */
export function exportNameParts(targetLabel: string | null, graphName: string, mainWindow: boolean): string[] {
  return mainWindow ? [targetLabel ?? "Analyzer", graphName] : [graphName];
}

/** The style element's rules of an exported picture; the legend's only from the main window. */
export function exportStyle(mainWindow: boolean): string {
  const rules = [
    "text{font-family:system-ui,sans-serif;fill:#74849a}",
    ".analyzer-plot-background{fill:#fff}",
    "polyline{fill:none;stroke-linecap:round;stroke-linejoin:round}",
  ];
  if (mainWindow) rules.push(".analyzer-legend rect{fill:#fffffff0;stroke:#cbd6e4}", ".analyzer-legend text{fill:#34455b}");
  rules.push(".analyzer-cursor{display:none}");
  return rules.join("");
}

/** Every run of characters other than ASCII letters, digits, "_" and "-" becomes one "-". */
export function exportFileBase(parts: readonly string[]): string {
  return parts.join("-").replace(/[^A-Za-z0-9_-]+/g, "-");
}

// JavaScript's own number text is the shortest that reads back to the same value.
const n = (v: number) => String(v);

/** The live layer when visible, else the topmost visible layer. */
export function exportSource(layers: readonly DrawableLayer[]): DrawableLayer | null {
  const live = layers.find((l) => l.live && l.id === 0 && l.visible);
  if (live) return live;
  const visible = layers.filter((l) => l.visible);
  return visible.length ? visible[visible.length - 1] : null;
}

function distortionTable(result: AnalysisResult, format: TextFormat): string {
  const freqs = result.distortionFrequenciesHz ?? [];
  const thd = result.thdDb ?? [];
  const h2 = result.h2Db ?? [];
  const h3f = result.h3FrequenciesHz ?? [];
  const h3 = result.h3Db ?? [];
  const sep = format === "csv" ? "," : " ";
  const header =
    format === "frd"
      ? "* Frequency(Hz) THD(dB) H2(dB) H3(dB)"
      : format === "txt"
        ? "# frequency_hz thd_db h2_db h3_db"
        : "frequency_hz,thd_db,h2_db,h3_db";
  const lines = [header];
  freqs.forEach((f, i) => {
    const row = [n(f), n(typeof thd[i] === "number" ? thd[i] : -180)];
    if (typeof h2[i] === "number") row.push(n(h2[i]));
    const j = h3f.indexOf(f);
    if (j >= 0 && typeof h3[j] === "number") row.push(n(h3[j]));
    lines.push(row.join(sep));
  });
  return lines.join("\n");
}

/** Data text of a graph, or null when there is nothing to export. */
export function exportText(
  kind: GraphKind,
  layers: readonly DrawableLayer[],
  result: AnalysisResult | null | undefined,
  format: TextFormat,
): string | null {
  const source = exportSource(layers);
  if (!source) return null;
  if (kind === "distortion" && result?.status === "ok") return distortionTable(result, format);
  const { xValues: xs, yValues: ys } = source;
  if (format === "frd") {
    return xs.map((x, i) => `${n(x)}\t${Number.isFinite(ys[i]) ? n(ys[i]) : "0"}\t0`).join("\n");
  }
  const sep = format === "csv" ? "," : " ";
  let text = format === "csv" ? "x,y\n" : "# x y\n";
  xs.forEach((x, i) => {
    if (Number.isFinite(x) && Number.isFinite(ys[i])) text += `${n(x)}${sep}${n(ys[i])}\n`;
  });
  return text;
}
