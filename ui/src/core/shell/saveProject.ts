// Save and Save As from the page: the Analyzer workspace goes first, and the
// project is written only when it was taken, so that a save never reports
// success for a file without the Analyzer's latest edits.

import type { BridgeClient } from "../bridge/client";

export type SaveInvoke = BridgeClient["invokeNative"];

/**
 * True only when the native side answered true to the save itself. A refused
 * workspace (too large, invalid: the native side has said why) or a failed
 * call stops the save; the project keeps its unsaved mark.
 */
export async function saveProjectFile(invoke: SaveInvoke, workspaceText: string, as: boolean): Promise<boolean> {
  try {
    if ((await invoke("setAnalyzerWorkspace", workspaceText)) !== true) return false;
    return (await invoke(as ? "saveProjectAs" : "saveProject")) === true;
  } catch {
    return false;
  }
}
