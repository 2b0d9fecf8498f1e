// Places where the views of later parts (Canvas, Analyzer, About) plug into the
// shell's commands. Until they register, their commands do nothing.
import type { CommandName } from "../../core/bridge/events";

export type CanvasCommand = Extract<
  CommandName,
  "delete" | "cut" | "copy" | "paste" | "selectAll" | "toggleLock" | "createSubsystem" | "bypass" | "invert" | "mute" | "zoomIn" | "zoomOut" | "actualSize" | "fitCanvas"
>;

export interface ShellPlugins {
  /** Runs a Canvas command on the Canvas selection. */
  canvasCommand?: (command: CanvasCommand) => void;
  /** Clears the Canvas selection (before open, undo and new project). */
  clearSelection?: () => void;
  /** The Analyzer workspace document as JSON text, sent before every save. */
  analyzerWorkspaceText?: () => string;
  /** Picks an Output in the Analyzer (the Canvas menu's "Analyze Output"). */
  analyzeOutput?: (outputId: string) => void;
  /** Shows the About dialog. */
  showAbout?: () => void;
}

export const shellPlugins: ShellPlugins = {};
