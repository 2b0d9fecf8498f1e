// The actions of the main window: project files, history, Run/Stop, master
// mute and the commands that reach the Canvas.
import type { CommandName } from "../../core/bridge/events";
import { runHistory } from "./WindowRoot";
import { saveProjectFile } from "../../core/shell/saveProject";
import { noteSaved } from "./savedNotice";
import { shellPlugins, type CanvasCommand } from "./registry";
import type { AppServices } from "./services";

export const AUDIO_SETUP_TIP_KEY = "corvana.audio-setup-hint-dismissed.v1";

export function tipDismissed(): boolean {
  try {
    return window.localStorage.getItem(AUDIO_SETUP_TIP_KEY) === "1";
  } catch {
    return false;
  }
}

export function dismissTip() {
  try {
    window.localStorage.setItem(AUDIO_SETUP_TIP_KEY, "1");
  } catch {
    // Without storage the tip simply shows again next time.
  }
}

export interface MainUi {
  /** Asks the user before a new project or opening another; resolves "save", "discard" or "cancel". */
  askUnsavedChanges(before: "new" | "open"): Promise<"save" | "discard" | "cancel">;
  /** Asks before running with Computer Audio as the input; resolves true to run. */
  confirmRunComputerAudio(): Promise<boolean>;
  onTipDismissed(): void;
}

const CANVAS_COMMANDS: ReadonlySet<string> = new Set<CanvasCommand>([
  "delete", "cut", "copy", "paste", "selectAll", "toggleLock", "createSubsystem", "bypass", "invert", "mute", "zoomIn", "zoomOut", "actualSize", "fitCanvas",
]);

export function createMainCommands(services: AppServices, ui: MainUi) {
  const { bridge, session } = services;
  const state = () => session.getSnapshot().state;
  const clearSelection = () => {
    shellPlugins.clearSelection?.();
    if (session.getSnapshot().workspace.selectedNodeId) session.updateWorkspace("selectedNodeId", "");
  };

  async function save(as: boolean): Promise<boolean> {
    const text = shellPlugins.analyzerWorkspaceText?.() ?? JSON.stringify(state().analyzerWorkspace ?? {});
    const ok = await saveProjectFile(bridge.invokeNative, text, as);
    await session.refresh();
    if (ok) noteSaved();
    return ok;
  }

  /** False when the user keeps the current project. */
  async function settleUnsavedChanges(before: "new" | "open"): Promise<boolean> {
    if ((await bridge.invokeNative("hasUnsavedChanges")) !== true) return true;
    const answer = await ui.askUnsavedChanges(before);
    if (answer === "cancel") return false;
    return answer === "discard" || (await save(false));
  }

  async function newProject() {
    if (state().running) return;
    if (!(await settleUnsavedChanges("new"))) return;
    if ((await bridge.invokeNative("resetProjectForCurrentDevice")) === true) {
      clearSelection();
      await session.refresh();
    }
  }

  async function open() {
    if (state().running) return;
    clearSelection();
    await bridge.invokeNative("openProject");
    await session.refresh();
  }

  async function openRecent(path: string) {
    if (state().running) return;
    clearSelection();
    if ((await bridge.invokeNative("openRecentProject", path)) === true) await session.refresh();
  }

  /**
   * A project a launch of the application named (the file manager). The
   * native side refuses it while DSP runs, with Open's message, so running
   * asks nothing first.
   */
  async function openLaunched(path: string) {
    if (!state().running && !(await settleUnsavedChanges("open"))) return;
    clearSelection();
    if ((await bridge.invokeNative("openRecentProject", path)) === true) await session.refresh();
  }

  async function setRunning(run: boolean) {
    if (await session.commitMutation("setRunning", run)) session.applyRootLocal("running", run);
  }

  async function runStop() {
    const s = state();
    const run = !s.running;
    if (run && (s.canvas?.nodes?.length ?? 0) === 0) return;
    if (run && s.inputDeviceName === "Computer Audio") {
      if (await ui.confirmRunComputerAudio()) await setRunning(true);
      return;
    }
    await setRunning(run);
  }

  async function toggleMasterMute() {
    const mute = !state().masterMute;
    session.applyRootLocal("masterMute", mute);
    await session.commitMutation("setMasterMute", mute);
  }

  function openAudioSetup() {
    dismissTip();
    ui.onTipDismissed();
    void bridge.invokeNative("openAudioSettings");
  }

  async function run(command: CommandName) {
    if (CANVAS_COMMANDS.has(command)) {
      shellPlugins.canvasCommand?.(command as CanvasCommand);
      return;
    }
    switch (command) {
      case "new": return newProject();
      case "open": return open();
      case "save": return void (await save(false));
      case "saveAs": return void (await save(true));
      case "undo":
      case "redo": return runHistory(services, command);
      case "refresh": return session.refresh();
      case "runStop": return runStop();
      case "masterMute": return toggleMasterMute();
      case "audioSetup": return openAudioSetup();
      case "settings": return void bridge.invokeNative("openModuleWindow", "system-settings");
      case "help": return void bridge.invokeNative("openModuleWindow", "help:overview");
      case "about": return shellPlugins.showAbout?.();
      case "quit": return void bridge.invokeNative("performCommand", "quit");
      default:
        // "insert" and "showMain" are accepted and left to the native side.
        return;
    }
  }

  return { run, save, newProject, open, openRecent, openLaunched, runStop, setRunning, openAudioSetup };
}

export type MainCommands = ReturnType<typeof createMainCommands>;
