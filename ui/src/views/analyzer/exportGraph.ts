import type { BridgeClient } from "../../core/bridge/client";
import { exportFileBase, exportStyle, exportText, type ExportFormat } from "../../core/analyzer/exportText";
import type { Analysis, AnalysisResult, DrawableLayer } from "../../core/analyzer/types";

/** Exports one graph as a picture or as data text through the native save dialog. */
export async function exportGraph(
  invoke: BridgeClient["invokeNative"],
  reportError: ((text: string) => void) | null,
  graph: Analysis,
  layers: readonly DrawableLayer[],
  result: AnalysisResult | null | undefined,
  format: ExportFormat,
  nameParts: readonly string[],
  mainWindow: boolean,
) {
  const base = exportFileBase(nameParts);
  if (format === "csv" || format === "txt" || format === "frd") {
    const text = exportText(graph.kind, layers, result, format);
    if (text !== null) await invoke("exportAnalyzerData", `${base}.${format}`, text);
    return;
  }
  const svg = [...document.querySelectorAll<SVGSVGElement>("svg.analyzer-main-svg")].find(
    (el) => el.dataset.analysisId === graph.id,
  );
  if (!svg) return;
  const clone = svg.cloneNode(true) as SVGSVGElement;
  clone.setAttribute("xmlns", "http://www.w3.org/2000/svg");
  const style = document.createElementNS("http://www.w3.org/2000/svg", "style");
  style.textContent = exportStyle(mainWindow);
  clone.insertBefore(style, clone.firstChild);
  const view = svg.viewBox.baseVal;
  const height = Math.max(400, Math.round((1600 * view.height) / Math.max(1, view.width)));
  if (mainWindow) {
    clone.setAttribute("width", "1600");
    clone.setAttribute("height", String(height));
  }
  const text = new XMLSerializer().serializeToString(clone);
  if (format === "svg") {
    await invoke("exportAnalyzerData", `${base}.svg`, text);
    return;
  }
  const canvas = document.createElement("canvas");
  canvas.width = 3200;
  canvas.height = 2 * height;
  const context = canvas.getContext("2d");
  if (!context) return reportError?.("PNG export is unavailable.");
  const image = new Image();
  const loaded = await new Promise<boolean>((resolve) => {
    image.onload = () => resolve(true);
    image.onerror = () => resolve(false);
    image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`;
  });
  if (!loaded) return reportError?.("The graph could not be rendered as PNG.");
  context.fillStyle = "#fff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const url = canvas.toDataURL("image/png");
  await invoke("exportAnalyzerPng", `${base}.png`, url.slice(url.indexOf(",") + 1));
}
