import { describe, expect, it } from "vitest";
import {
  canZoomIn, canZoomOut, DEFAULT_ZOOM, fitView, MAX_ZOOM, MIN_ZOOM, navigateViews, normaliseZoom, steppedZoom, wheelZoom,
  zoomAbout, zoomReadout,
} from "./viewport";

const viewport = { width: 1000, height: 600 };

describe("zoom", () => {
  it.each([[0.8, "100%"], [2.4, "300%"], [0.2, "25%"], [0.88, "110%"]])("reads %f as %s", (zoom, text) => {
    expect(zoomReadout(zoom)).toBe(text);
  });
  it("rounds to 0.01 and clamps to 0.2…2.4; buttons stop at the limits", () => {
    expect([normaliseZoom(0.8449), normaliseZoom(9), normaliseZoom(0.01)]).toEqual([0.84, MAX_ZOOM, MIN_ZOOM]);
    expect(normaliseZoom(steppedZoom(0.8, 1))).toBe(0.88);
    expect([canZoomIn(MAX_ZOOM), canZoomOut(MIN_ZOOM), canZoomIn(DEFAULT_ZOOM)]).toEqual([false, false, true]);
    expect(wheelZoom(1, -100)).toBeCloseTo(Math.E);
  });
  it("keeps the canvas point under the pointer fixed", () => {
    const view = { zoom: 0.8, scrollX: 200, scrollY: 100 };
    const anchor = { x: 300, y: 150 };
    const next = zoomAbout(view, 1.6, viewport, anchor)!;
    expect(next.zoom).toBe(1.6);
    expect((next.scrollX + anchor.x) / next.zoom).toBeCloseTo((view.scrollX + anchor.x) / view.zoom);
    expect((next.scrollY + anchor.y) / next.zoom).toBeCloseTo((view.scrollY + anchor.y) / view.zoom);
  });
  it("zooms about the centre without a pointer, never scrolls below 0, and ignores an unchanged value", () => {
    const next = zoomAbout({ zoom: 0.8, scrollX: 0, scrollY: 0 }, 0.4, viewport)!;
    expect(next).toEqual({ zoom: 0.4, scrollX: 0, scrollY: 0 });
    expect(zoomAbout({ zoom: 0.8, scrollX: 0, scrollY: 0 }, 0.801, viewport)).toBeNull();
    expect(zoomAbout({ zoom: 2.4, scrollX: 0, scrollY: 0 }, 3, viewport)).toBeNull();
  });
});

describe("fit", () => {
  it("fits the corners widened by one item with an 80-unit margin", () => {
    const view = fitView([{ x: 100, y: 100 }, { x: 1000, y: 400 }], viewport);
    // box 1024 × 388: min(1000 / 1184, 600 / 548) = 0.8446…
    expect(view).toEqual({ zoom: 0.84, scrollX: 20 * 0.84, scrollY: 20 * 0.84 });
  });
  it("caps the zoom and answers the default without items", () => {
    expect(fitView([{ x: 300, y: 300 }], viewport).zoom).toBe(MAX_ZOOM);
    expect(fitView([{ x: 300, y: 300 }], { width: 600, height: 600 }).zoom).toBe(2.11);
    expect(fitView([{ x: 300, y: 300 }], viewport, 0.8).zoom).toBe(0.8);
    expect(fitView([], viewport)).toEqual({ zoom: DEFAULT_ZOOM, scrollX: 0, scrollY: 0 });
    expect(fitView([{ x: 0, y: 0 }, { x: 90000, y: 0 }], viewport).zoom).toBe(MIN_ZOOM);
  });
});

describe("saved views per level", () => {
  it("fits a Subsystem entered for the first time at no more than 0.8 and restores the top level exactly", () => {
    const top = { zoom: 1.37, scrollX: 412, scrollY: 96 };
    const enter = navigateViews({}, null, top, "submodule1");
    expect(enter.after).toEqual({ kind: "fit", maxZoom: 0.8 });
    const inside = { zoom: 0.62, scrollX: 10, scrollY: 20 };
    const back = navigateViews(enter.savedViews, "submodule1", inside, null);
    expect(back.after).toEqual({ kind: "restore", view: top });
    const again = navigateViews(back.savedViews, null, top, "submodule1");
    expect(again.after).toEqual({ kind: "restore", view: inside });
  });
  it("keeps the view when the top level has nothing saved", () => {
    expect(navigateViews({}, null, { zoom: 1, scrollX: 0, scrollY: 0 }, null).after).toEqual({ kind: "keep" });
  });
});
