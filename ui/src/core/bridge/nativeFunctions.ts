// The native functions the page may call, with their arguments, in the native
// side's registration order. Trailing arguments the native side defaults are
// optional here too.

type Side = "input" | "output" | string;
type FirScope = "node" | "input" | "output" | string;

export interface NativeFunctionArgs {
  getState: [heldWorkspaceTag?: string];
  getWorkspaceState: [];
  setWorkspaceState: [key: string, value: unknown];
  setAnalyzerWorkspace: [workspaceJson: string, answerRevision?: boolean];
  getAudioSetup: [];
  getAnalyzerData: [
    targetNodeId?: string,
    includePath?: boolean,
    sampleRateHz?: number,
    excitation?: string,
    sweepStartHz?: number,
    sweepEndHz?: number,
    durationSeconds?: number,
    levelDb?: number,
    excitationInputIds?: string[],
    broadcast?: boolean,
    detached?: boolean,
  ];
  getClipboardText: [];
  setClipboardText: [text: string];
  confirmQuit: [];
  setAudioSetup: [setupJson: string];
  getFirData: [scope: FirScope, channel: number, id: string];
  setRunning: [run: boolean];
  setMasterMute: [mute: boolean];
  setParameter: [path: string, value: unknown, controlId?: string];
  setPeakingParameters: [path: string, frequencyHz: number, gainDb: number, q: number, controlId?: string];
  setFilterParameters: [path: string, frequencyHz: number, gainDb: number, q: number, controlId?: string];
  setAllOutputMute: [mute: boolean];
  addCanvasModule: [kind: string, x: number, y: number, parentSubsystemId?: string];
  addCanvasTerminal: [kind: "Input" | "Output", channel: number, x: number, y: number];
  copyCanvasModule: [nodeId: string];
  pasteCanvasModule: [x: number, y: number];
  copyCanvasSelection: [ids: string[]];
  pasteCanvasSelection: [x: number, y: number, parentSubsystemId?: string];
  createCanvasSubmodule: [memberIds: string[], x: number, y: number, parentSubsystemId?: string];
  ungroupCanvasSubmodule: [subsystemId: string];
  moveCanvasSubmodule: [subsystemId: string, x: number, y: number];
  renameCanvasSubmodule: [subsystemId: string, name: string];
  addCanvasSubmodulePort: [subsystemId: string, inputSide: boolean, x: number, y: number];
  moveCanvasSubmodulePort: [subsystemId: string, portId: string, x: number, y: number];
  connectCanvasSubmodulePort: [subsystemId: string, portId: string, innerEndpointId: string];
  removeCanvasSubmodulePort: [subsystemId: string, portId: string];
  removeCanvasSelection: [ids: string[], connectionIds?: string[]];
  setCanvasItemsLocked: [ids: string[], locked: boolean];
  moveCanvasNode: [nodeId: string, x: number, y: number];
  removeCanvasNode: [nodeId: string];
  connectCanvasNodes: [source: string, target: string, sourcePort?: string, targetPort?: string];
  disconnectCanvasConnection: [connectionId: string];
  insertModule: [side: Side, channel: number, anchor: string, placement: string];
  configureModule: [side: Side, channel: number, moduleId: string, kind: string];
  deleteModule: [side: Side, channel: number, moduleId: string];
  copyModule: [side: Side, channel: number, moduleId: string, append?: boolean];
  pasteModule: [side: Side, channel: number, anchor: string, placement: string, replace: boolean];
  deleteEqBand: [scope: FirScope, channel: number, band: number, id: string];
  openModuleWindow: [moduleId: string];
  openAudioSettings: [];
  getMinimizeToTray: [];
  setMinimizeToTray: [enabled: boolean];
  loadFir: [scope: FirScope, channel: number, id: string];
  importAnalyzerTrace: [];
  exportAnalyzerData: [suggestedName: string, content: string];
  exportAnalyzerPng: [suggestedName: string, pngBase64: string];
  openProject: [];
  getRecentProjects: [];
  openRecentProject: [path: string];
  clearRecentProjects: [];
  saveProject: [];
  saveProjectAs: [];
  undo: [];
  redo: [];
  hasUnsavedChanges: [];
  resetProject: [speakerConfiguration: string, waysPerChannel: number[]];
  resetProjectForCurrentDevice: [];
  clearClip: [channelId: string];
  isSystemTrayAvailable: [];
  performCommand: [command: string];
  analyzeAcoustic: [requestJson: string];
  /** serve's file browser: a path, {path, replace}, {upload: {name, base64}}, {download: true}, or null to cancel. */
  answerFileDialog: [id: number, answer: unknown];
  listFolder: [path: string, patterns: string];
  createFolder: [path: string];
  /** Whether the Canvas selection can become a Subsystem, and why not ("" when it can). */
  setCanvasGrouping: [groupable: boolean, reason: string];
}

export type NativeFunctionName = keyof NativeFunctionArgs;

/** Every name once, in registration order (the keys above, as a value). */
export const NATIVE_FUNCTION_NAMES = [
  "getState", "getWorkspaceState", "setWorkspaceState", "setAnalyzerWorkspace", "getAudioSetup", "getAnalyzerData",
  "getClipboardText", "setClipboardText", "confirmQuit", "setAudioSetup", "getFirData", "setRunning", "setMasterMute",
  "setParameter", "setPeakingParameters", "setFilterParameters", "setAllOutputMute",
  "addCanvasModule", "addCanvasTerminal", "copyCanvasModule", "pasteCanvasModule", "copyCanvasSelection",
  "pasteCanvasSelection", "createCanvasSubmodule", "ungroupCanvasSubmodule", "moveCanvasSubmodule",
  "renameCanvasSubmodule", "addCanvasSubmodulePort", "moveCanvasSubmodulePort", "connectCanvasSubmodulePort",
  "removeCanvasSubmodulePort", "removeCanvasSelection", "setCanvasItemsLocked", "moveCanvasNode", "removeCanvasNode",
  "connectCanvasNodes", "disconnectCanvasConnection",
  "insertModule", "configureModule", "deleteModule", "copyModule", "pasteModule", "deleteEqBand",
  "openModuleWindow", "openAudioSettings", "getMinimizeToTray", "setMinimizeToTray",
  "loadFir", "importAnalyzerTrace", "exportAnalyzerData", "exportAnalyzerPng", "openProject", "getRecentProjects",
  "openRecentProject", "clearRecentProjects", "saveProject", "saveProjectAs",
  "undo", "redo", "hasUnsavedChanges", "resetProject", "resetProjectForCurrentDevice", "clearClip",
  "isSystemTrayAvailable",
  "performCommand",
  "analyzeAcoustic",
  "answerFileDialog", "listFolder", "createFolder",
  "setCanvasGrouping",
] as const satisfies readonly NativeFunctionName[];

// Compile-time: the list above names every declared function.
type Unlisted = Exclude<NativeFunctionName, (typeof NATIVE_FUNCTION_NAMES)[number]>;
const everyFunctionListed: [Unlisted] extends [never] ? true : Unlisted = true;
void everyFunctionListed;
