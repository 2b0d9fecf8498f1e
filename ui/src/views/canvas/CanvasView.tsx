import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { createItemDrag } from "../../core/canvas/drag";
import { connectionCurve, curvePath, canvasExtent, inputAnchor, outputAnchor, type Point, type Rect } from "../../core/canvas/geometry";
import { breadcrumb, computeLevel, type CanvasItem, type LevelConnection } from "../../core/canvas/levels";
import { dropPosition } from "../../core/canvas/library";
import { indexCanvas, itemProtected, subsystemProtected } from "../../core/canvas/locks";
import { clickSelection, createMarquee } from "../../core/canvas/marquee";
import { clampMenuPosition, menuPlacement, type MenuTarget } from "../../core/canvas/contextMenu";
import { pruneSelection } from "../../core/canvas/actions";
import { createGroupingReporter, groupingOf } from "../../core/canvas/grouping";
import { itemSummary, type SummaryRow } from "../../core/canvas/summary";
import { canZoomIn, canZoomOut, wheelZoom, zoomReadout } from "../../core/canvas/viewport";
import { createWiring, type PortPress } from "../../core/canvas/wiring";
import { expandedForLevel, INPUTS_KEY, OUTPUTS_KEY } from "../../core/canvas/structure";
import type { Canvas } from "../../core/project/types";
import { shellPlugins } from "../shell/registry";
import { useServices, useSession } from "../shell/services";
import { attachStage, editorStore, useCanvasActions } from "./canvasEditor";
import { CanvasItemView } from "./CanvasItemView";
import { CanvasMenu } from "./CanvasMenu";
import { RenameDialog } from "./RenameDialog";
import { useEditor } from "./editorStore";
import { createPositionStore, useDragging, usePosition, usePositionsVersion, type PositionStore } from "./positionStore";
import type { MeterStore } from "../../core/store/meterStore";
import "../../styles/canvas.css";

const EMPTY_CANVAS: Canvas = { nodes: [], connections: [], submodules: [] };
const NO_ROWS: readonly SummaryRow[] = [];

interface WireProps {
  wire: LevelConnection;
  from: CanvasItem;
  to: CanvasItem;
  selected: boolean;
  positions: PositionStore;
}

/** A wire follows the local positions of its two ends only. */
const Wire = memo(function Wire({ wire, from, to, selected, positions }: WireProps) {
  const a = usePosition(positions, from.id);
  const b = usePosition(positions, to.id);
  const d = useMemo(
    () => curvePath(connectionCurve(outputAnchor(shapeAt(from, a), wire.from.portId), inputAnchor(shapeAt(to, b), wire.to.portId))),
    [from, to, a, b, wire],
  );
  const id = wire.id;
  const selectable = wire.selectable;
  return (
    <g className={`canvas-wire${selected ? " selected" : ""}${selectable ? "" : " fixed"}`} data-connection={id}>
      <path className="canvas-wire-hit" d={d} />
      <path className="canvas-wire-line" d={d} />
    </g>
  );
});

function shapeAt(item: CanvasItem, p: Point | undefined) {
  return p ? { ...item, x: p.x, y: p.y } : item;
}

interface PositionedItemProps {
  item: CanvasItem;
  summary: readonly SummaryRow[];
  selected: boolean;
  meters: MeterStore | null;
  positions: PositionStore;
}

const PositionedItem = memo(function PositionedItem({ item, summary, selected, meters, positions }: PositionedItemProps) {
  const p = usePosition(positions, item.id);
  const dragging = useDragging(positions, item.id);
  return (
    <CanvasItemView item={item} x={p?.x ?? item.x} y={p?.y ?? item.y} summary={summary} selected={selected} dragging={dragging} meters={meters} />
  );
});

/** The scrollable extent grows while an item is dragged towards its edge. */
function Extent(props: { items: readonly CanvasItem[]; zoom: number; positions: PositionStore; wires: ReactNode; children: ReactNode }) {
  const { items, zoom, positions } = props;
  const version = usePositionsVersion(positions);
  const extent = useMemo(
    () => canvasExtent(items.map((i) => positions.get(i.id) ?? i)),
    // The version stands for the positions it reads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [items, version],
  );
  return (
    <div className="canvas-extent" style={{ width: extent.width * zoom, height: extent.height * zoom }}>
      <div className="canvas-layer" style={{ width: extent.width, height: extent.height, transform: `scale(${zoom})` }}>
        <svg className="canvas-wires" width={extent.width} height={extent.height} aria-hidden="true">
          {props.wires}
        </svg>
        {props.children}
      </div>
    </div>
  );
}

export interface CanvasViewProps {
  /** False while the Canvas is hidden under the Analyzer: its terminal meters stop listening. */
  metersActive?: boolean;
}

export function CanvasView({ metersActive = true }: CanvasViewProps) {
  const services = useServices();
  const { session, meters } = services;
  const { state, workspace } = useSession();
  const actions = useCanvasActions();
  const ed = useEditor(editorStore, (s) => s);
  const canvas = state.canvas ?? EMPTY_CANVAS;
  const level = useMemo(() => computeLevel(canvas, ed.level), [canvas, ed.level]);
  const positions = useMemo(createPositionStore, []);
  const [wire, setWire] = useState<{ origin: PortPress; point: Point } | null>(null);
  const [marqueeRect, setMarqueeRect] = useState<Rect | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const pendingScroll = useRef<Point | null>(null);
  const levelRef = useRef(level);
  levelRef.current = level;

  // The stage's viewport, as the actions and the Library reach it.
  useEffect(() => {
    const el = () => scrollRef.current;
    attachStage({
      size: () => ({ width: el()?.clientWidth ?? 800, height: el()?.clientHeight ?? 600 }),
      view: () => ({ zoom: editorStore.get().zoom, scrollX: el()?.scrollLeft ?? 0, scrollY: el()?.scrollTop ?? 0 }),
      apply: (view) => {
        pendingScroll.current = { x: view.scrollX, y: view.scrollY };
        if (view.zoom === editorStore.get().zoom) {
          el()?.scrollTo(view.scrollX, view.scrollY);
          pendingScroll.current = null;
        } else editorStore.set({ zoom: view.zoom });
      },
      contains: (p) => {
        const r = el()?.getBoundingClientRect();
        return !!r && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
      },
      toCanvas: (p) => {
        const e = el();
        if (!e) return p;
        const r = e.getBoundingClientRect();
        const zoom = editorStore.get().zoom;
        return { x: (p.x - r.left + e.scrollLeft) / zoom, y: (p.y - r.top + e.scrollTop) / zoom };
      },
    });
    return () => attachStage(null);
  }, []);

  // A new zoom is drawn first, then scrolled so the fixed point stays put.
  useLayoutEffect(() => {
    const p = pendingScroll.current;
    if (p && scrollRef.current) scrollRef.current.scrollTo(p.x, p.y);
    pendingScroll.current = null;
  }, [ed.zoom]);

  // Commands from the menus, shortcuts and keys of the shell.
  useEffect(() => {
    shellPlugins.canvasCommand = actions.command;
    shellPlugins.clearSelection = actions.clearSelection;
    return () => {
      if (shellPlugins.canvasCommand === actions.command) shellPlugins.canvasCommand = undefined;
      if (shellPlugins.clearSelection === actions.clearSelection) shellPlugins.clearSelection = undefined;
    };
  }, [actions]);

  // Each snapshot: leave a Subsystem that went, drop what is no longer shown,
  // and let the snapshot's positions replace local ones.
  useEffect(() => {
    const s = editorStore.get();
    if (s.level !== null && !canvas.submodules.some((m) => m.id === s.level)) {
      actions.navigate(null);
      return;
    }
    const pruned = pruneSelection(s.selection, level);
    if (pruned !== s.selection) editorStore.set({ selection: pruned });
    positions.clear(positions.dragging());
  }, [canvas, level, actions, positions]);

  // The desktop menu bar greys Edit › Create Subsystem by the same rule; told
  // only when the answer changes.
  const reportGrouping = useMemo(
    () => createGroupingReporter((groupable, reason) => void services.bridge.invokeNative("setCanvasGrouping", groupable, reason)),
    [services],
  );
  useEffect(() => reportGrouping(groupingOf(canvas, level, ed.selection)), [reportGrouping, canvas, level, ed.selection]);

  // A notice about the selection is stale once the selection changes.
  useEffect(() => {
    if (editorStore.get().notice) editorStore.set({ notice: null });
  }, [ed.selection]);

  // One selected item is the Inspector's.
  const lastWritten = useRef<string | null>(null);
  useEffect(() => {
    const ids = ed.selection.nodeIds;
    if (ids.length !== 1 || ids[0] === workspace.selectedNodeId) return;
    lastWritten.current = ids[0];
    session.updateWorkspace("selectedNodeId", ids[0]);
  }, [ed.selection, session, workspace.selectedNodeId]);

  // Another window chose an Input or Output: show it on the top level.
  useEffect(() => {
    const id = workspace.selectedNodeId;
    if (!id || id === lastWritten.current) return;
    lastWritten.current = id;
    const node = indexCanvas(canvas).nodes.get(id);
    if (!node || (node.type !== "Input" && node.type !== "Output")) return;
    const s = editorStore.get();
    if (s.level === null && s.selection.nodeIds.length === 1 && s.selection.nodeIds[0] === id) return;
    actions.navigate(null, id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspace.selectedNodeId]);

  // The Structure tree shows where the Canvas is.
  useEffect(() => {
    const keys = expandedForLevel(canvas, ed.level);
    const ids = ed.selection.nodeIds;
    const single = ids.length === 1 ? indexCanvas(canvas).nodes.get(ids[0]) : undefined;
    if (single?.type === "Input") keys.push(INPUTS_KEY);
    if (single?.type === "Output") keys.push(OUTPUTS_KEY);
    editorStore.set((s) => (keys.every((k) => s.expanded.has(k)) ? {} : { expanded: new Set([...s.expanded, ...keys]) }));
  }, [canvas, ed.level, ed.selection]);

  const summaries = useMemo(() => {
    const map = new Map<string, SummaryRow[]>();
    for (const item of level.items) map.set(item.id, itemSummary(item, state, canvas));
    return map;
    // Summaries read only these parts of the snapshot.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [level, state.inputs, state.outputs, state.inputChannelNames, state.outputChannelNames, state.sampleRateHz]);

  // Gesture controllers.
  const controllers = useMemo(() => {
    const drag = createItemDrag({
      getState: () => ({ zoom: editorStore.get().zoom }),
      onChange: (e) => {
        if (e.type === "cancel") {
          positions.remove(e.id);
          positions.setDragging(null);
          return;
        }
        positions.set(e.id, e.position);
        if (e.type === "move") positions.setDragging(e.id);
        else {
          positions.setDragging(null);
          const item = levelRef.current.byId.get(e.id);
          if (item) void actions.move(item, e.position);
        }
      },
    });
    const marquee = createMarquee({
      getState: () => ({ selection: editorStore.get().selection, items: levelRef.current.items, connections: levelRef.current.connections }),
      onChange: (e) => {
        if (e.type === "update") setMarqueeRect(e.rect);
        else {
          editorStore.set({ selection: e.selection });
          if (e.type === "end") setMarqueeRect(null);
        }
      },
    });
    const wiring = createWiring({
      getState: () => ({ canvas: session.getSnapshot().state.canvas ?? EMPTY_CANVAS }),
      onChange: (e) => {
        if (e.type === "start") setWire({ origin: e.origin, point: e.point });
        else if (e.type === "move") setWire((w) => (w ? { ...w, point: e.point } : w));
        else {
          setWire(null);
          if (e.request) void actions.connect(e.request);
        }
      },
    });
    return { drag, marquee, wiring };
  }, [actions, session, positions]);

  useEffect(() => () => {
    controllers.drag.destroy();
    controllers.marquee.destroy();
    controllers.wiring.destroy();
  }, [controllers]);

  const toCanvas = (e: { clientX: number; clientY: number }): Point => {
    const el = scrollRef.current!;
    const r = el.getBoundingClientRect();
    const zoom = editorStore.get().zoom;
    return { x: (e.clientX - r.left + el.scrollLeft) / zoom, y: (e.clientY - r.top + el.scrollTop) / zoom };
  };

  const portAt = (el: Element | null): PortPress | null => {
    const port = el?.closest<HTMLElement>("[data-port-side]");
    const item = port ? levelRef.current.byId.get(port.dataset.item ?? "") : undefined;
    if (!port || !item) return null;
    return { item, side: port.dataset.portSide as "input" | "output", portId: port.dataset.portId || undefined };
  };

  const gesture = useRef<"drag" | "marquee" | "wire" | null>(null);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    editorStore.set({ menu: null, notice: null });
    const target = e.target as Element;
    const idx = indexCanvas(canvas);
    const press = portAt(target);
    if (press) {
      e.preventDefault();
      actions.select(press.item.virtual ? [] : [press.item.id]);
      controllers.wiring.pointerDown(press, toCanvas(e));
      gesture.current = "wire";
      e.currentTarget.setPointerCapture(e.pointerId);
      return;
    }
    const itemEl = target.closest<HTMLElement>(".canvas-item");
    const item = itemEl ? level.byId.get(itemEl.dataset.item ?? "") : undefined;
    if (item) {
      e.preventDefault();
      // Shift or Ctrl (⌘ on a Mac) adds or removes the item; such a press never drags.
      const toggle = e.shiftKey || e.ctrlKey || e.metaKey;
      const sel = clickSelection(editorStore.get().selection, item, toggle, level.connections);
      actions.select(sel.nodeIds, sel.connectionIds);
      if (toggle) return;
      const blocked = item.virtual ? item.locked : item.kind === "subsystem" ? subsystemProtected(idx, item.id) : itemProtected(idx, item.id);
      if (blocked) return;
      const start = positions.get(item.id) ?? { x: item.x, y: item.y };
      controllers.drag.pointerDown(item.id, start, { x: e.clientX, y: e.clientY });
      gesture.current = "drag";
      // Nothing under a captured pointer needs hit testing while it moves.
      e.currentTarget.classList.add("moving");
      e.currentTarget.setPointerCapture(e.pointerId);
      return;
    }
    const wireEl = target.closest<SVGGElement>("[data-connection]");
    if (wireEl) {
      const c = level.connections.find((x) => x.id === wireEl.dataset.connection);
      if (c?.selectable) actions.select([], [c.id]);
      return;
    }
    if (wire) return;
    controllers.marquee.pointerDown(toCanvas(e), e.shiftKey);
    gesture.current = "marquee";
    e.currentTarget.classList.add("moving");
    e.currentTarget.setPointerCapture(e.pointerId);
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (gesture.current === "drag") controllers.drag.pointerMove({ x: e.clientX, y: e.clientY });
    else if (gesture.current === "marquee") controllers.marquee.pointerMove(toCanvas(e));
    else if (gesture.current === "wire") controllers.wiring.pointerMove(toCanvas(e));
  };

  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.currentTarget.classList.remove("moving");
    const g = gesture.current;
    gesture.current = null;
    if (g === "drag") controllers.drag.pointerUp({ x: e.clientX, y: e.clientY });
    else if (g === "marquee") controllers.marquee.pointerUp(toCanvas(e));
    else if (g === "wire") controllers.wiring.pointerUp(portAt(document.elementFromPoint(e.clientX, e.clientY)));
  };

  const onPointerCancel = () => {
    scrollRef.current?.classList.remove("moving");
    const g = gesture.current;
    gesture.current = null;
    if (g === "drag") controllers.drag.pointerCancel();
    else if (g === "marquee") controllers.marquee.pointerCancel();
    else if (g === "wire") controllers.wiring.pointerCancel();
  };

  const onDoubleClick = (e: React.MouseEvent) => {
    // With the pointer captured by the stage, the event names the stage: look under the pointer.
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const itemEl = under?.closest<HTMLElement>(".canvas-item");
    const item = itemEl ? level.byId.get(itemEl.dataset.item ?? "") : undefined;
    if (!item || under?.closest("[data-port-side]")) return;
    session.updateWorkspace("inspectorVisible", true);
    if (item.kind === "subsystem") actions.navigate(item.id);
    else actions.select(item.virtual ? [] : [item.id]);
  };

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const t = e.target as Element;
    const itemEl = t.closest<HTMLElement>(".canvas-item");
    const wireEl = t.closest<SVGGElement>("[data-connection]");
    let target: MenuTarget;
    const sel = editorStore.get().selection;
    if (itemEl) {
      const item = level.byId.get(itemEl.dataset.item ?? "");
      if (!item) return;
      target = { kind: "item", itemId: item.id };
      if (!sel.nodeIds.includes(item.id)) actions.select(item.virtual ? [] : [item.id]);
    } else if (wireEl) {
      const c = level.connections.find((x) => x.id === wireEl.dataset.connection);
      if (!c) return;
      target = { kind: "connection", connectionId: c.id };
      if (c.selectable && !sel.connectionIds.includes(c.id)) actions.select([], [c.id]);
    } else {
      target = { kind: "canvas", point: toCanvas(e) };
    }
    const pos = clampMenuPosition({ x: e.clientX, y: e.clientY }, menuPlacement(target, level), { width: window.innerWidth, height: window.innerHeight });
    editorStore.set({
      menu: { target, x: pos.x, y: pos.y, dropPosition: target.kind === "canvas" ? dropPosition(target.point) : undefined },
    });
  };

  // Ctrl + wheel and pinch zoom about the pointer; Shift + wheel scrolls sideways.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const anchor = (e: { clientX: number; clientY: number }) => {
      const r = el.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        actions.setZoom(wheelZoom(editorStore.get().zoom, e.deltaY), anchor(e));
      } else if (e.shiftKey && e.deltaX === 0 && e.deltaY !== 0) {
        e.preventDefault();
        el.scrollLeft += e.deltaY;
      }
    };
    let pinchStart = editorStore.get().zoom;
    const onGestureStart = (e: Event) => {
      e.preventDefault();
      pinchStart = editorStore.get().zoom;
    };
    const onGestureChange = (e: Event) => {
      e.preventDefault();
      const g = e as Event & { scale: number; clientX: number; clientY: number };
      actions.setZoom(pinchStart * g.scale, anchor(g));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    el.addEventListener("gesturestart", onGestureStart);
    el.addEventListener("gesturechange", onGestureChange);
    return () => {
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("gesturestart", onGestureStart);
      el.removeEventListener("gesturechange", onGestureChange);
    };
  }, [actions]);

  const selectedNodes = useMemo(() => new Set(ed.selection.nodeIds), [ed.selection]);
  const selectedWires = useMemo(() => new Set(ed.selection.connectionIds), [ed.selection]);
  const crumbs = useMemo(() => breadcrumb(canvas, ed.level), [canvas, ed.level]);
  const visibleCount = level.items.filter((i) => !i.virtual).length;
  const zoom = ed.zoom;
  const activeSub = ed.level !== null ? canvas.submodules.find((s) => s.id === ed.level) : undefined;
  const activeProtected = ed.level !== null && subsystemProtected(indexCanvas(canvas), ed.level);

  let provisional: string | null = null;
  if (wire) {
    const o = wire.origin;
    const shape = shapeAt(o.item, positions.get(o.item.id));
    provisional = o.side === "output"
      ? curvePath(connectionCurve(outputAnchor(shape, o.portId), wire.point))
      : curvePath(connectionCurve(wire.point, inputAnchor(shape, o.portId)));
  }

  return (
    <section className="canvas-view" aria-label="Canvas">
      <div className="canvas-bar">
        <nav className="canvas-breadcrumb" aria-label="Canvas level">
          {crumbs.map((c, i) => (
            <span key={c.level ?? "root"} className="crumb">
              {i > 0 && <span className="crumb-separator" aria-hidden="true">/</span>}
              <button
                type="button"
                className={`crumb-button${c.current ? " current" : ""}`}
                aria-current={c.current ? "page" : undefined}
                onClick={() => actions.navigate(c.level)}
              >
                {c.name}
              </button>
            </span>
          ))}
        </nav>
        <span className="canvas-count numeric">{visibleCount} Blocks</span>
        <span className="canvas-bar-spacer" />
        {activeSub && (
          <button type="button" className="button small" disabled={activeProtected} onClick={() => void actions.dissolve(activeSub.id)}>
            Dissolve Subsystem
          </button>
        )}
      </div>
      <div
        ref={scrollRef}
        role="listbox"
        aria-label="Canvas items"
        aria-multiselectable="true"
        tabIndex={0}
        className={`canvas-scroll${wire ? " wiring" : ""}${ed.libraryDrag?.overCanvas ? " drop-target" : ""}`}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onDoubleClick={onDoubleClick}
        onContextMenu={onContextMenu}
      >
        <Extent
          items={level.items}
          zoom={zoom}
          positions={positions}
          wires={
            <>
              {level.connections.map((c) => (
                <Wire
                  key={c.id}
                  wire={c}
                  from={level.byId.get(c.from.itemId)!}
                  to={level.byId.get(c.to.itemId)!}
                  selected={selectedWires.has(c.id)}
                  positions={positions}
                />
              ))}
              {provisional && <path className="canvas-wire-provisional" d={provisional} />}
            </>
          }
        >
          {level.items.map((item) => (
            <PositionedItem
              key={item.id}
              item={item}
              summary={summaries.get(item.id) ?? NO_ROWS}
              selected={selectedNodes.has(item.id)}
              meters={metersActive ? meters : null}
              positions={positions}
            />
          ))}
          {marqueeRect && (
            <div
              className="canvas-marquee"
              style={{ left: marqueeRect.x, top: marqueeRect.y, width: marqueeRect.width, height: marqueeRect.height }}
            />
          )}
        </Extent>
        {level.items.length === 0 && (
          <div className="canvas-empty">
            <span>{ed.level === null ? "Drag Inputs, Blocks and Outputs from the Library onto the Canvas." : "Drag Blocks and ports from the Library into this Subsystem."}</span>
          </div>
        )}
      </div>
      {ed.notice && !ed.libraryDrag?.overCanvas && (
        <div className="canvas-drop-hint" role="status">
          {ed.notice}
        </div>
      )}
      {ed.libraryDrag?.overCanvas && (
        <div className="canvas-drop-hint" role="status">
          Release to add to {activeSub ? activeSub.name : "Main"}
        </div>
      )}
      {level.items.length > 0 && (
        <div className="canvas-zoom" role="toolbar" aria-label="Zoom">
          <button type="button" className="button small icon" aria-label="Zoom Out" title="Zoom Out" disabled={!canZoomOut(zoom)} onClick={() => actions.zoomBy(-1)}>
            −
          </button>
          <button type="button" className="button small zoom-readout numeric" title="Actual Size" onClick={actions.resetZoom}>
            {zoomReadout(zoom)}
          </button>
          <button type="button" className="button small icon" aria-label="Zoom In" title="Zoom In" disabled={!canZoomIn(zoom)} onClick={() => actions.zoomBy(1)}>
            {/* The full-width plus is missing from common Linux fonts; draw it. */}
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M5 1v8M1 5h8" stroke="currentColor" strokeWidth="1.5" /></svg>
          </button>
          <button type="button" className="button small" title="Fit to Content" onClick={() => actions.fit()}>
            Fit
          </button>
        </div>
      )}
      {ed.menu && <CanvasMenu menu={ed.menu} level={level} actions={actions} />}
      {ed.renameId && <RenameDialog id={ed.renameId} actions={actions} />}
    </section>
  );
}
