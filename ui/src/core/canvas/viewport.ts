// Zoom and scroll of the Canvas area, fitting, and the view each level keeps.
import { ITEM_HEIGHT, ITEM_WIDTH, type Point } from "./geometry";
import { levelKey, type Level } from "./levels";

export const DEFAULT_ZOOM = 0.8;
export const MIN_ZOOM = 0.2;
export const MAX_ZOOM = 2.4;
export const ZOOM_STEP = 0.08;
export const FIT_MARGIN = 80;
/** A Subsystem seen for the first time is fitted, but never magnified past this. */
export const SUBSYSTEM_FIT_MAX_ZOOM = 0.8;

export interface View {
  zoom: number;
  scrollX: number;
  scrollY: number;
}

export interface Size {
  width: number;
  height: number;
}

export function normaliseZoom(zoom: number): number {
  const rounded = Math.round(zoom * 100) / 100;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, rounded));
}

/** The middle button's text: the default zoom reads as 100 %. */
export function zoomReadout(zoom: number): string {
  return `${Math.round((zoom / DEFAULT_ZOOM) * 100)}%`;
}

export const canZoomIn = (zoom: number) => zoom < MAX_ZOOM;
export const canZoomOut = (zoom: number) => zoom > MIN_ZOOM;

/**
 * The view at a new zoom that keeps the canvas point under `anchor` (a point of
 * the visible area, or its centre) where it is; null when the zoom does not change.
 */
export function zoomAbout(view: View, requested: number, viewport: Size, anchor?: Point): View | null {
  const zoom = normaliseZoom(requested);
  if (!Number.isFinite(requested) || zoom === view.zoom) return null;
  const at = anchor ?? { x: viewport.width / 2, y: viewport.height / 2 };
  const canvasX = (view.scrollX + at.x) / view.zoom;
  const canvasY = (view.scrollY + at.y) / view.zoom;
  return {
    zoom,
    scrollX: Math.max(0, canvasX * zoom - at.x),
    scrollY: Math.max(0, canvasY * zoom - at.y),
  };
}

/** Ctrl + wheel: e^(−0.01 × deltaY) times the current zoom. */
export function wheelZoom(zoom: number, deltaY: number): number {
  return zoom * Math.exp(-0.01 * deltaY);
}

export function steppedZoom(zoom: number, direction: 1 | -1): number {
  return zoom + direction * ZOOM_STEP;
}

/**
 * Fits the items' top-left corners, widened by one item size, with a margin:
 * the zoom is clamped to MIN_ZOOM…maxZoom; no items gives the default zoom.
 */
export function fitView(positions: readonly Point[], viewport: Size, maxZoom = MAX_ZOOM): View {
  if (positions.length === 0) return { zoom: DEFAULT_ZOOM, scrollX: 0, scrollY: 0 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of positions) {
    minX = Math.min(minX, p.x);
    minY = Math.min(minY, p.y);
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  const boxWidth = Math.max(ITEM_WIDTH, maxX - minX + ITEM_WIDTH);
  const boxHeight = Math.max(ITEM_HEIGHT, maxY - minY + ITEM_HEIGHT);
  const fit = Math.min(viewport.width / (boxWidth + 2 * FIT_MARGIN), viewport.height / (boxHeight + 2 * FIT_MARGIN));
  const zoom = Math.min(maxZoom, normaliseZoom(Math.min(maxZoom, Math.max(MIN_ZOOM, fit))));
  return {
    zoom,
    scrollX: Math.max(0, (minX - FIT_MARGIN) * zoom),
    scrollY: Math.max(0, (minY - FIT_MARGIN) * zoom),
  };
}

/** What to do with the view after switching level. */
export type ViewAfterNavigation = { kind: "restore"; view: View } | { kind: "fit"; maxZoom: number } | { kind: "keep" };

export interface Navigation {
  savedViews: Readonly<Record<string, View>>;
  after: ViewAfterNavigation;
}

/**
 * Leaving a level stores its view under its key ("root" or the Subsystem id);
 * arriving restores the stored view, or fits a Subsystem seen for the first time.
 */
export function navigateViews(savedViews: Readonly<Record<string, View>>, from: Level, current: View, to: Level): Navigation {
  const next = { ...savedViews, [levelKey(from)]: { ...current } };
  const stored = next[levelKey(to)];
  if (from !== to && stored) return { savedViews: next, after: { kind: "restore", view: { ...stored } } };
  if (to !== null && from !== to) return { savedViews: next, after: { kind: "fit", maxZoom: SUBSYSTEM_FIT_MAX_ZOOM } };
  return { savedViews: next, after: { kind: "keep" } };
}
