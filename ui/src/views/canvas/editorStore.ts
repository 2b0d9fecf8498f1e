// The Canvas's view state, shared by the stage, the Library and the Structure
// tree of one main window.
import { useSyncExternalStore } from "react";
import type { Point } from "../../core/canvas/geometry";
import type { LibraryPayload } from "../../core/canvas/library";
import type { Level } from "../../core/canvas/levels";
import type { MenuTarget } from "../../core/canvas/contextMenu";
import { EMPTY_SELECTION, type Selection } from "../../core/canvas/marquee";
import { DEFAULT_ZOOM, type View } from "../../core/canvas/viewport";
import { ROOT_KEY } from "../../core/canvas/structure";

export interface OpenMenu {
  target: MenuTarget;
  /** Window position of the menu's top-left corner (already clamped). */
  x: number;
  y: number;
  /** Canvas point of a background click: "Paste Here" and "New Subsystem" use it. */
  dropPosition?: Point;
}

export interface LibraryDragState {
  payload: LibraryPayload;
  pointer: Point;
  overCanvas: boolean;
}

export interface EditorState {
  level: Level;
  zoom: number;
  savedViews: Readonly<Record<string, View>>;
  selection: Selection;
  menu: OpenMenu | null;
  /** A short status line over the Canvas: why a command did nothing. */
  notice: string | null;
  renameId: string | null;
  hasCopied: boolean;
  libraryDrag: LibraryDragState | null;
  expanded: ReadonlySet<string>;
  openCategories: ReadonlySet<string>;
  search: string;
}

export interface EditorStore {
  get(): EditorState;
  set(patch: Partial<EditorState> | ((s: EditorState) => Partial<EditorState>)): void;
  subscribe(listener: () => void): () => void;
}

export function createEditorStore(): EditorStore {
  let state: EditorState = {
    level: null,
    zoom: DEFAULT_ZOOM,
    savedViews: {},
    selection: EMPTY_SELECTION,
    menu: null,
    notice: null,
    renameId: null,
    hasCopied: false,
    libraryDrag: null,
    expanded: new Set([ROOT_KEY]),
    openCategories: new Set(["io", "level", "filters", "time", "math"]),
    search: "",
  };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const p = typeof patch === "function" ? patch(state) : patch;
      let changed = false;
      for (const key of Object.keys(p) as (keyof EditorState)[]) if (p[key] !== state[key]) changed = true;
      if (!changed) return;
      state = { ...state, ...p };
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useEditor<T>(store: EditorStore, select: (s: EditorState) => T): T {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
