// Undo and redo: a step only when the engine has one, never while DSP runs.
import type { ProjectState } from "./types";

export type HistoryDirection = "undo" | "redo";

type HistoryFlags = Pick<ProjectState, "running" | "canUndo" | "canRedo">;

export const hasHistoryStep = (state: HistoryFlags, which: HistoryDirection) =>
  !state.running && (which === "undo" ? state.canUndo : state.canRedo);

export interface HistoryDeps {
  state(): HistoryFlags;
  refresh(): Promise<void>;
  /** Before a step: the selection may name items the step removes. */
  clearSelection(): void;
  step(which: HistoryDirection): Promise<unknown>;
}

/**
 * Takes one step, answering whether it did. The flags may lag an edit just
 * made (they arrive with the next snapshot), so an empty history is read
 * again before the key is refused.
 */
export async function takeHistoryStep(deps: HistoryDeps, which: HistoryDirection): Promise<boolean> {
  if (deps.state().running) return false;
  if (!hasHistoryStep(deps.state(), which)) {
    await deps.refresh();
    if (!hasHistoryStep(deps.state(), which)) return false;
  }
  deps.clearSelection();
  await deps.step(which);
  await deps.refresh();
  return true;
}
