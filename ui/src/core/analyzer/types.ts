// Records of the Analyzer workspace document and of the analysis result.

import type { AcousticSum, DriverResponse } from "./acoustic";

export type GraphKind = "magnitude" | "phase" | "impulse" | "distortion" | "groupDelay";
export const GRAPH_KINDS: readonly GraphKind[] = ["magnitude", "phase", "impulse", "distortion", "groupDelay"];
export type AxisScale = "linear" | "logarithmic";
export type LineStyle = "solid" | "dashed" | "dotted" | "dashDot";
export type Excitation = "impulse" | "logSweep";

export interface Axis {
  name: string;
  unit: string;
  scale: AxisScale;
  minimum: number;
  maximum: number;
}

export interface GraphSettings {
  xAxis: Axis;
  yAxis: Axis;
}

export type LegendPosition = "top-right" | "top-left" | "bottom-right" | "bottom-left";

export interface Appearance {
  axisLabelSize: number;
  tickLabelSize: number;
  gridColor: string;
  gridLineWidth: number;
  showLegend: boolean;
  legendPosition: LegendPosition;
  legendTextSize: number;
  sizeMode: "auto" | "custom";
  graphWidth: number;
  graphHeight: number;
  lockAspectRatio: boolean;
}

export interface Layer {
  id: number;
  name: string;
  color: string;
  lineWidth: number;
  lineStyle: LineStyle;
  visible: boolean;
}

export interface TransferFunction {
  id: string;
  targetId: string;
  name: string;
  excitation: Excitation;
  sweepStartHz: number;
  sweepEndHz: number;
  durationSeconds: number;
  levelDb: number;
  excitationInputIds: string[];
}

export interface Analysis {
  id: string;
  transferFunctionId: string;
  targetId: string;
  kind: GraphKind;
  name: string;
  settings: GraphSettings;
  appearance: Appearance;
  liveLayer: Layer;
  auxiliaryLayers: Layer[];
  layerOrder: number[];
  rangeCustomized: boolean;
  [extra: string]: unknown;
}

export interface Trace {
  id: number;
  analysisId: string;
  name: string;
  color: string;
  lineWidth: number;
  lineStyle: LineStyle;
  source: "stored" | "imported";
  visible: boolean;
  xValues: number[];
  yValues: number[];
  [extra: string]: unknown;
}

/** The analysis result object as the native side returns it. */
export interface AnalysisResult {
  status: string;
  message?: string;
  sampleRateHz?: number;
  excitation?: string;
  frequenciesHz?: number[];
  magnitudeDb?: number[];
  phaseDegrees?: number[];
  distortionFrequenciesHz?: number[];
  thdDb?: number[];
  h2Db?: number[];
  h3FrequenciesHz?: number[];
  h3Db?: number[];
  impulseSamples?: number[];
  impulseValues?: number[];
  /** Only on results the page completes with the native group delay. */
  groupDelayMs?: number[];
  [extra: string]: unknown;
}

export interface ResultEntry {
  key: string;
  data: AnalysisResult;
}

export interface AnalyzerWorkspace {
  version: 3;
  transferFunctions: TransferFunction[];
  analyses: Analysis[];
  traces: Trace[];
  results: Record<string, ResultEntry>;
  selectedTargetId: string;
  selectedTransferFunctionId: string;
  selectedAnalysisId: string;
  nextTraceId: number;
  /** Measured drivers, one per Output. */
  driverResponses: DriverResponse[];
  sums: AcousticSum[];
  /** Transfer functions whose acoustic curve is hidden. */
  hiddenAcousticIds: string[];
  selectedSumId: string;
  /** The selected graph of the selected sum, or "". */
  selectedSumGraphId: string;
}

/** A curve ready to draw: a layer style with its values. */
export interface DrawableLayer extends Layer {
  live: boolean;
  xValues: readonly number[];
  yValues: readonly number[];
}
