// One Canvas editor per main window: the view state, the actions, and the
// stage's viewport as the Library and Structure tree reach them.
import { useMemo } from "react";
import type { Point } from "../../core/canvas/geometry";
import { DEFAULT_ZOOM, type Size, type View } from "../../core/canvas/viewport";
import { useServices } from "../shell/services";
import { createCanvasActions, type CanvasActions, type ViewportHandle } from "./canvasActions";
import { createEditorStore } from "./editorStore";

export const editorStore = createEditorStore();

export interface StageHandle extends ViewportHandle {
  /** Whether a window point lies over the visible Canvas area. */
  contains(client: Point): boolean;
  /** A window point in canvas units. */
  toCanvas(client: Point): Point;
}

let stage: StageHandle | null = null;

export function attachStage(handle: StageHandle | null) {
  stage = handle;
}

export const stageHandle: StageHandle = {
  size: (): Size => stage?.size() ?? { width: 800, height: 600 },
  view: (): View => stage?.view() ?? { zoom: editorStore.get().zoom ?? DEFAULT_ZOOM, scrollX: 0, scrollY: 0 },
  apply: (view) => (stage ? stage.apply(view) : editorStore.set({ zoom: view.zoom })),
  contains: (client) => stage?.contains(client) ?? false,
  toCanvas: (client) => stage?.toCanvas(client) ?? client,
};

export function useCanvasActions(): CanvasActions {
  const services = useServices();
  return useMemo(() => createCanvasActions(services, editorStore, stageHandle), [services]);
}
