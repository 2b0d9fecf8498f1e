// What the Canvas's gestures, menus and commands do: each turns into the
// native call of its edit and then updates the view state.
import type { NativeFunctionArgs, NativeFunctionName } from "../../core/bridge/nativeFunctions";
import { shellPlugins, type CanvasCommand } from "../shell/registry";
import type { AppServices } from "../shell/services";
import {
  canCopy, canCut, deleteRequest, lockRequest, pasteCentre, selectAll as selectAllOf,
  selectionLockRequest, toggleRequest, type ToggleKind,
} from "../../core/canvas/actions";
import type { MenuAction } from "../../core/canvas/contextMenu";
import { groupingOf } from "../../core/canvas/grouping";
import type { Point } from "../../core/canvas/geometry";
import { computeLevel, levelExists, type CanvasItem, type Level, type LevelView } from "../../core/canvas/levels";
import { dropPosition, type LibraryPayload } from "../../core/canvas/library";
import { EMPTY_SELECTION, type Selection } from "../../core/canvas/marquee";
import {
  DEFAULT_ZOOM, fitView, MAX_ZOOM, navigateViews, normaliseZoom, steppedZoom, zoomAbout, type Size, type View,
} from "../../core/canvas/viewport";
import type { ConnectRequest } from "../../core/canvas/wiring";
import type { Canvas } from "../../core/project/types";
import type { EditorStore, OpenMenu } from "./editorStore";

export interface ViewportHandle {
  size(): Size;
  view(): View;
  /** Sets zoom and scroll; the scroll is applied once the new zoom is drawn. */
  apply(view: View): void;
}

const EMPTY_CANVAS: Canvas = { nodes: [], connections: [], submodules: [] };

export type CanvasActions = ReturnType<typeof createCanvasActions>;

export function createCanvasActions(services: Pick<AppServices, "bridge" | "session">, store: EditorStore, viewport: ViewportHandle) {
  const { bridge, session } = services;
  const canvas = () => session.getSnapshot().state.canvas ?? EMPTY_CANVAS;
  const state = () => session.getSnapshot().state;
  let cache: { canvas: Canvas; level: Level; view: LevelView } | null = null;
  const level = (): LevelView => {
    const c = canvas();
    const l = store.get().level;
    if (!cache || cache.canvas !== c || cache.level !== l) cache = { canvas: c, level: l, view: computeLevel(c, l) };
    return cache.view;
  };
  const activeId = () => store.get().level ?? "";
  const selection = () => store.get().selection;

  const select = (nodeIds: readonly string[], connectionIds: readonly string[] = []) =>
    store.set({ selection: { nodeIds: [...nodeIds], connectionIds: [...connectionIds] } });
  const clearSelection = () => store.set({ selection: EMPTY_SELECTION, menu: null });

  /** Calls an edit that answers a new id (or list), false on failure. */
  async function create<N extends NativeFunctionName>(name: N, ...params: NativeFunctionArgs[N]): Promise<unknown> {
    const result = await bridge.invokeNative(name, ...params);
    if (result === false || result === null || result === undefined) {
      await session.refresh();
      return null;
    }
    return result;
  }

  function setZoom(zoom: number, anchor?: Point) {
    const next = zoomAbout(viewport.view(), zoom, viewport.size(), anchor);
    if (next) viewport.apply(next);
  }

  function fit(maxZoom = MAX_ZOOM) {
    viewport.apply(fitView(level().items.map((i) => ({ x: i.x, y: i.y })), viewport.size(), maxZoom));
  }

  function navigate(to: Level, selectId?: string) {
    if (to !== null && !levelExists(canvas(), to)) return;
    const s = store.get();
    const nav = navigateViews(s.savedViews, s.level, viewport.view(), to);
    store.set({
      level: to,
      savedViews: nav.savedViews,
      selection: selectId ? { nodeIds: [selectId], connectionIds: [] } : EMPTY_SELECTION,
      menu: null,
    });
    if (nav.after.kind === "restore") viewport.apply(nav.after.view);
    else if (nav.after.kind === "fit") {
      const maxZoom = nav.after.maxZoom;
      requestAnimationFrame(() => fit(maxZoom));
    }
  }

  async function addFromLibrary(payload: LibraryPayload, pointer: Point) {
    const at = dropPosition(pointer);
    if (payload.kind === "block") {
      const id = await create("addCanvasModule", payload.blockKind, at.x, at.y, activeId());
      if (typeof id === "string") select([id]);
    } else if (payload.kind === "terminal") {
      if (store.get().level !== null) return;
      const id = await create("addCanvasTerminal", payload.terminal, payload.channelIndex, at.x, at.y);
      if (typeof id === "string") select([id]);
    } else {
      const owner = store.get().level;
      if (owner === null) return;
      if ((await create("addCanvasSubmodulePort", owner, payload.isInput, at.x, at.y)) !== null) clearSelection();
    }
    await session.refresh();
  }

  async function move(item: CanvasItem, p: Point) {
    if (item.kind === "subsystem") await session.commitMutation("moveCanvasSubmodule", item.id, p.x, p.y);
    else if (item.virtual) await session.commitMutation("moveCanvasSubmodulePort", item.ownerId ?? "", item.port!.id, p.x, p.y);
    else await session.commitMutation("moveCanvasNode", item.id, p.x, p.y);
  }

  async function connect(request: ConnectRequest) {
    const id = await create("connectCanvasNodes", request.source, request.target, request.sourcePort, request.targetPort);
    if (typeof id === "string") select([], [id]);
    await session.refresh();
  }

  async function remove(nodeIds: string[], connectionIds: string[]) {
    if ((await bridge.invokeNative("removeCanvasSelection", nodeIds, connectionIds)) === true) clearSelection();
    await session.refresh();
  }

  async function deleteSelection() {
    const request = deleteRequest(canvas(), selection());
    if (request) await remove(request.nodeIds, request.connectionIds);
  }

  async function copy(): Promise<boolean> {
    if (!canCopy(selection())) return false;
    const ok = (await bridge.invokeNative("copyCanvasSelection", [...selection().nodeIds])) === true;
    if (ok) store.set({ hasCopied: true });
    return ok;
  }

  async function cut() {
    if (!canCut(canvas(), selection())) return;
    if (await copy()) await deleteSelection();
  }

  async function paste(at?: Point) {
    const centre = pasteCentre(viewport.view(), viewport.size(), at);
    const ids = await create("pasteCanvasSelection", centre.x, centre.y, activeId());
    if (Array.isArray(ids)) select(ids.map(String));
    await session.refresh();
  }

  async function setLocked(request: { ids: string[]; locked: boolean } | null) {
    if (!request) return;
    session.applyCanvasItemsLockedLocal(request.ids, request.locked);
    await session.commitMutation("setCanvasItemsLocked", request.ids, request.locked);
  }

  async function createSubsystem() {
    const grouping = groupingOf(canvas(), level(), selection());
    // Asked for by key or menu bar: say why nothing happens.
    if ("reason" in grouping) return void store.set({ notice: grouping.reason });
    const { request } = grouping;
    const id = await create("createCanvasSubmodule", request.ids, request.x, request.y, activeId());
    if (typeof id === "string") select([id]);
    await session.refresh();
  }

  async function newSubsystem(at: Point) {
    const id = await create("createCanvasSubmodule", [], at.x, at.y, activeId());
    if (typeof id === "string") select([id]);
    await session.refresh();
  }

  async function dissolve(id: string) {
    const sub = canvas().submodules.find((s) => s.id === id);
    if (!sub) return;
    const members = [...sub.nodeIds, ...canvas().submodules.filter((s) => s.parentSubmoduleId === id).map((s) => s.id)];
    if ((await bridge.invokeNative("ungroupCanvasSubmodule", id)) === true) {
      if (store.get().level === id) navigate(sub.parentSubmoduleId || null);
      select(members);
    }
    await session.refresh();
  }

  async function rename(id: string, name: string) {
    if ((await bridge.invokeNative("renameCanvasSubmodule", id, name)) === true) store.set({ renameId: null });
    await session.refresh();
  }

  async function removePort(item: CanvasItem) {
    if (!item.virtual) return;
    await bridge.invokeNative("removeCanvasSubmodulePort", item.ownerId ?? "", item.port!.id);
    await session.refresh();
  }

  async function toggle(kind: ToggleKind, item?: CanvasItem) {
    const target = item ?? (selection().nodeIds.length === 1 ? level().byId.get(selection().nodeIds[0]) : undefined);
    const request = toggleRequest(state(), target, kind);
    if (!request) return;
    session.applyLocal(request.path, request.value);
    await session.commitMutation("setParameter", request.path, request.value);
  }

  function selectAll() {
    const active = document.activeElement;
    if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) {
      active.select();
      return;
    }
    if (active instanceof HTMLElement && active.isContentEditable) {
      const range = document.createRange();
      range.selectNodeContents(active);
      const sel = window.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(range);
      return;
    }
    store.set({ selection: selectAllOf(level()), menu: null });
  }

  function command(name: CanvasCommand) {
    switch (name) {
      case "delete": return void deleteSelection();
      case "copy": return void copy();
      case "cut": return void cut();
      case "paste": return void paste();
      case "selectAll": return selectAll();
      case "toggleLock": return void setLocked(selectionLockRequest(canvas(), selection()));
      case "createSubsystem": return void createSubsystem();
      case "bypass":
      case "invert":
      case "mute":
        return void toggle(name);
      case "zoomIn": return setZoom(steppedZoom(store.get().zoom, 1));
      case "zoomOut": return setZoom(steppedZoom(store.get().zoom, -1));
      case "actualSize": return setZoom(DEFAULT_ZOOM);
      case "fitCanvas": return fit();
    }
  }

  function menuAction(action: MenuAction, menu: OpenMenu) {
    store.set({ menu: null });
    const item = menu.target.kind === "item" ? level().byId.get(menu.target.itemId) : undefined;
    switch (action) {
      case "paste": return void paste(menu.dropPosition);
      case "selectAll": return selectAll();
      case "newSubsystem": return void newSubsystem(menu.dropPosition ?? { x: 16, y: 16 });
      case "fit": return fit();
      case "actualSize": return setZoom(DEFAULT_ZOOM);
      case "createSubsystem": return void createSubsystem();
      case "analyzeOutput":
        if (item) {
          select([item.id]);
          session.updateWorkspace("selectedNodeId", item.id);
          session.updateWorkspace("navigationSection", "analyzer");
          session.updateWorkspace("modulesVisible", true);
          session.updateWorkspace("inspectorVisible", true);
          shellPlugins.analyzeOutput?.(item.id);
        }
        return;
      case "lock": return void (item && setLocked(lockRequest(canvas(), item, selection())));
      case "bypass":
      case "invert":
      case "mute":
        return void toggle(action, item);
      case "delete": return void deleteSelection();
      case "enterSubsystem": return item ? navigate(item.id) : undefined;
      case "rename": return item ? store.set({ renameId: item.id }) : undefined;
      case "dissolve": return void (item && dissolve(item.id));
      case "disconnect":
        if (menu.target.kind === "connection") void remove([], [menu.target.connectionId]);
        return;
      case "removePort": return void (item && removePort(item));
    }
  }

  return {
    level, select, clearSelection, navigate, setZoom, fit, addFromLibrary, move, connect, deleteSelection, copy, cut,
    paste, createSubsystem, dissolve, rename, command, menuAction, selectAll,
    zoomBy: (direction: 1 | -1) => setZoom(steppedZoom(store.get().zoom, direction)),
    resetZoom: () => setZoom(DEFAULT_ZOOM),
    normaliseZoom,
  };
}

export type { Selection };
