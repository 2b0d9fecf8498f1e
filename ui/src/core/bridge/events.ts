// Names the native side and the page exchange.

export const EVENTS = {
  telemetry: "telemetryChanged",
  workspace: "workspaceChanged",
  error: "nativeError",
  shortcut: "nativeShortcut",
  confirmation: "nativeConfirmation",
  helpPage: "helpPageChanged",
  analyzerResult: "analyzerResultChanged",
  openProject: "openProjectRequested",
  fileDialog: "fileDialogRequested",
  fileDialogClosed: "fileDialogClosed",
} as const;

export const COMMAND_NAMES = [
  "cut", "copy", "paste", "selectAll", "toggleLock", "createSubsystem", "bypass", "invert", "mute", "insert", "delete",
  "new", "open", "save", "saveAs", "undo", "redo", "refresh", "runStop", "masterMute",
  "zoomIn", "zoomOut", "actualSize", "fitCanvas", "audioSetup", "settings", "showMain", "help", "about", "quit",
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];

const commandSet: ReadonlySet<string> = new Set(COMMAND_NAMES);

export function isCommandName(value: unknown): value is CommandName {
  return typeof value === "string" && commandSet.has(value);
}

export type ConfirmationKind = "quitComputerAudio" | "runComputerAudio";

export function isConfirmationKind(value: unknown): value is ConfirmationKind {
  return value === "quitComputerAudio" || value === "runComputerAudio";
}

/** Event payloads arrive as JSON text or as objects. */
export function parsePayload(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}
