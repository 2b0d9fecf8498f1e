import { describe, expect, it } from "vitest";
import {
  canvasExtent, clampPosition, connectionCurve, curvePath, inputAnchor, outputAnchor, rectFromPoints, rectsOverlap,
  subsystemBoxHeight,
} from "./geometry";

describe("anchors", () => {
  const block = { x: 100, y: 200, height: 88 };
  it("sit on the right edge for outputs and the left edge for inputs, in the middle", () => {
    expect(outputAnchor(block)).toEqual({ x: 224, y: 244 });
    expect(inputAnchor(block)).toEqual({ x: 100, y: 244 });
  });
  it("put a two-input Block's a and b at 0.32 and 0.68 of its height", () => {
    const math = { ...block, twoInputs: true };
    expect(inputAnchor(math, "a").y).toBeCloseTo(200 + 0.32 * 88);
    expect(inputAnchor(math, "b").y).toBeCloseTo(200 + 0.68 * 88);
    expect(inputAnchor(math).y).toBeCloseTo(200 + 0.32 * 88);
  });
  it("space a box's ports at (k + 1)/(n + 1) of its height", () => {
    const box = { x: 0, y: 0, height: subsystemBoxHeight(3, 1), inputPortIds: ["i1", "i2", "i3"], outputPortIds: ["o1"] };
    expect(box.height).toBe(116);
    expect([inputAnchor(box, "i1").y, inputAnchor(box, "i2").y, inputAnchor(box, "i3").y]).toEqual([29, 58, 87]);
    expect(outputAnchor(box, "o1")).toEqual({ x: 124, y: 58 });
  });
});

describe("connection curves", () => {
  it.each([
    [{ x: 0, y: 0 }, { x: 400, y: 100 }, 180],
    [{ x: 0, y: 0 }, { x: 100, y: 0 }, 56],
    [{ x: 500, y: 0 }, { x: 100, y: 0 }, 180],
  ])("push both control points horizontally by max(56, 0.45 |dx|)", (from, to, push) => {
    const c = connectionCurve(from, to);
    expect(c.c1).toEqual({ x: from.x + push, y: from.y });
    expect(c.c2).toEqual({ x: to.x - push, y: to.y });
  });
  it("write an SVG cubic", () => {
    expect(curvePath(connectionCurve({ x: 0, y: 0 }, { x: 100, y: 10 }))).toBe("M 0 0 C 56 0, 44 10, 100 10");
  });
});

describe("sizes and rectangles", () => {
  it.each([[0, 0, 104], [2, 1, 104], [3, 0, 116], [1, 10, 284]])("a box with %i and %i ports is %i high", (i, o, h) => {
    expect(subsystemBoxHeight(i, o)).toBe(h);
  });
  it("keeps room beyond the furthest item", () => {
    expect(canvasExtent([])).toEqual({ width: 3600, height: 2000 });
    expect(canvasExtent([{ x: 3000, y: 100 }, { x: 10, y: 1500 }])).toEqual({ width: 3800, height: 2100 });
  });
  it("clamps positions to 16 and tests overlap", () => {
    expect(clampPosition({ x: -5, y: 20 })).toEqual({ x: 16, y: 20 });
    const r = rectFromPoints({ x: 10, y: 10 }, { x: 0, y: 0 });
    expect(r).toEqual({ x: 0, y: 0, width: 10, height: 10 });
    expect(rectsOverlap(r, { x: 9, y: 9, width: 5, height: 5 })).toBe(true);
    expect(rectsOverlap(r, { x: 10, y: 0, width: 5, height: 5 })).toBe(false);
  });
});
