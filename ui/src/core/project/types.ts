// Shapes of the state snapshot, the workspace and telemetry as the page reads them.
// The snapshot is kept loosely typed: the page only relies on the fields below and
// passes everything else through untouched.

export interface EqBand {
  enabled: boolean;
  type: string;
  frequencyHz: number;
  gainDb: number;
  q: number;
}

export interface ProcessorSettings {
  bypassed?: boolean;
  gainDb?: number;
  polarityInverted?: boolean;
  delayUs?: number;
  delaySamples?: number;
  actualDelayUs?: number;
  divideFloorDb?: number;
  divideLimitDb?: number;
  shelfOrder?: number;
  lowPassOrder?: number;
  lowPassShape?: string;
  highPassOrder?: number;
  highPassShape?: string;
  eqBandCount?: number;
  eq?: EqBand[];
  fir?: { enabled?: boolean; fileName?: string; sampleRateHz?: number; taps?: number };
  [key: string]: unknown;
}

export interface ChainModule extends ProcessorSettings {
  id: string;
  kind: string;
}

export interface CanvasNode {
  id: string;
  type: string;
  channelIndex: number;
  x: number;
  y: number;
  locked: boolean;
  processor?: ProcessorSettings;
  [key: string]: unknown;
}

export interface CanvasConnection {
  id: string;
  source: string;
  target: string;
  sourcePort?: string;
  targetPort?: string;
}

export interface SubsystemPort {
  id: string;
  name: string;
  x: number;
  y: number;
  nodeId: string;
}

export interface CanvasSubmodule {
  id: string;
  parentSubmoduleId: string;
  name: string;
  x: number;
  y: number;
  nodeIds: string[];
  locked: boolean;
  inputPorts: SubsystemPort[];
  outputPorts: SubsystemPort[];
  [key: string]: unknown;
}

export interface Canvas {
  version?: number;
  nodes: CanvasNode[];
  connections: CanvasConnection[];
  submodules: CanvasSubmodule[];
}

export interface MeterReading {
  peakDb: number;
  rmsDb: number;
  clip: boolean;
}

export interface DspLoad {
  currentPercent: number;
  callbackTimeMs: number;
  deadlineMisses: number;
}

export interface InputState {
  id: string;
  name: string;
  physicalChannel: number;
  volumeDb: number;
  mute: boolean;
  solo: boolean;
  outputs: string[];
  fir?: { enabled?: boolean; fileName?: string; sampleRateHz?: number };
  moduleOrder?: string[];
  insertedModules?: ChainModule[];
  meter?: MeterReading;
  [key: string]: unknown;
}

export interface OutputState extends ProcessorSettings {
  id: string;
  name: string;
  physicalChannel: number;
  inputIndex: number;
  inputId: string;
  volumeDb: number;
  mute: boolean;
  solo: boolean;
  moduleOrder?: string[];
  insertedModules?: ChainModule[];
  meter?: MeterReading;
}

export interface ProjectState {
  projectName?: string;
  running: boolean;
  masterMute: boolean;
  masterVolumeDb: number;
  sampleRateHz: number;
  bufferSize: number;
  deviceName?: string;
  inputDeviceName?: string;
  outputDeviceName?: string;
  inputChannelNames?: string[];
  outputChannelNames?: string[];
  settingsRevision: number;
  analysisRevision: number;
  /** What analyses read, as the native side fingerprints it. */
  analysisFingerprint?: string;
  /** Names the stored Analyzer document; getState leaves out a document the page holds. */
  analyzerWorkspaceTag?: string;
  analyzerWorkspaceRevision: number;
  canUndo: boolean;
  canRedo: boolean;
  hasUnsavedChanges: boolean;
  appVersion?: string;
  buildNumber?: string;
  speakerConfiguration?: string;
  inputCount?: number;
  outputCount?: number;
  inputs: InputState[];
  outputs: OutputState[];
  canvas?: Canvas;
  dsp: DspLoad;
  analyzerWorkspace?: unknown;
  [key: string]: unknown;
}

export type NavigationSection = "library" | "structure" | "monitor" | "analyzer";

export interface Workspace {
  navigationSection: NavigationSection;
  modulesVisible: boolean;
  inspectorVisible: boolean;
  inspectorDetached: boolean;
  ioMonitorVisible: boolean;
  ioMonitorDetached: boolean;
  modulesWidth: number;
  inspectorHeight: number;
  ioMonitorWidth: number;
  selectedNodeId: string;
}

export type WorkspaceKey = keyof Workspace;

/** The light fields of telemetry copied into the state when they change. */
export const TELEMETRY_LIGHT_FIELDS = [
  "running",
  "masterMute",
  "masterVolumeDb",
  "sampleRateHz",
  "bufferSize",
  "settingsRevision",
  "analysisRevision",
  "analyzerWorkspaceRevision",
  "canUndo",
  "canRedo",
  "hasUnsavedChanges",
] as const;

export type TelemetryLightField = (typeof TELEMETRY_LIGHT_FIELDS)[number];
export type TelemetrySummary = Partial<Pick<ProjectState, TelemetryLightField>>;

export interface Telemetry extends TelemetrySummary {
  dsp?: Partial<DspLoad>;
  inputMeters?: Partial<MeterReading>[];
  outputMeters?: Partial<MeterReading>[];
}

/** The state a window shows before the native side has answered. */
export function initialState(): ProjectState {
  return {
    projectName: "Untitled",
    running: false,
    masterMute: true,
    masterVolumeDb: 0,
    sampleRateHz: 0,
    bufferSize: 0,
    settingsRevision: 0,
    analysisRevision: 0,
    analyzerWorkspaceRevision: 0,
    canUndo: false,
    canRedo: false,
    hasUnsavedChanges: false,
    inputs: [],
    outputs: [],
    canvas: { nodes: [], connections: [], submodules: [] },
    dsp: { currentPercent: 0, callbackTimeMs: 0, deadlineMisses: 0 },
  };
}
