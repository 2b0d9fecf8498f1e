import { describe, expect, it } from "vitest";
import { createFaderGesture, faderDb, faderKeyValue, faderPosition, faderTicks, fittingTickLabels, type FaderRange } from "./fader";

const full: FaderRange = { minDb: -100, maxDb: 20 };
const channel: FaderRange = { minDb: -100, maxDb: 12 };
const master: FaderRange = { minDb: -100, maxDb: 0 };

describe("fader scale", () => {
  it.each([
    [-100, 0],
    [-60, 0.1],
    [-30, 0.25],
    [-12, 0.45],
    [-6, 0.57],
    [0, 0.7],
    [6, 0.8],
    [12, 0.89],
    [20, 1],
    [-45, 0.175],
    [-3, 0.635],
  ])("places %d dB at %d on the full range and reads it back", (db, position) => {
    expect(faderPosition(db, full)).toBeCloseTo(position, 12);
    expect(faderDb(position, full)).toBe(db);
  });

  it("rescales a sub-range so its ends fill the travel", () => {
    expect([faderPosition(-100, master), faderPosition(0, master)]).toEqual([0, 1]);
    expect(faderPosition(-30, master)).toBeCloseTo(0.25 / 0.7, 12);
    expect(faderPosition(0, channel)).toBeCloseTo(0.7 / 0.89, 12);
    expect(faderDb(0.25 / 0.7, master)).toBe(-30);
    expect(faderDb(1, channel)).toBe(12);
  });

  it("clamps outside the range and rounds to 0.1 dB", () => {
    expect([faderPosition(6, master), faderPosition(-140, master)]).toEqual([1, 0]);
    expect([faderDb(1.5, master), faderDb(-1, master)]).toEqual([0, -100]);
    expect(faderDb(0.5, full)).toBe(-9.5); // −12 + (0.05 / 0.12) × 6
    expect(faderDb(0.1234, full)).toBe(-55.3); // −60 + (0.0234 / 0.15) × 30 = −55.32
  });

  it("round-trips every 0.1 dB step through a position", () => {
    for (let tenth = -1000; tenth <= 120; tenth++) {
      const db = tenth / 10;
      expect(faderDb(faderPosition(db, channel), channel)).toBe(db);
    }
  });
});

describe("faderTicks", () => {
  it("labels the scale points inside the range with a true minus sign and marks unity", () => {
    expect(faderTicks(master).map((t) => t.label)).toEqual(["\u2212100", "\u221260", "\u221230", "\u221212", "\u22126", "0"]);
    expect(faderTicks(full).map((t) => t.label).slice(5)).toEqual(["0", "+6", "+12", "+20"]);
    expect(faderTicks(channel).filter((t) => t.unity).map((t) => t.db)).toEqual([0]);
    expect(faderTicks({ minDb: -20, maxDb: 20 }).map((t) => t.db)).toEqual([-12, -6, 0, 6, 12, 20]);
  });
});

describe("fittingTickLabels", () => {
  const labels = (range: FaderRange, width: number) =>
    faderTicks(range)
      .filter((_, i, all) => fittingTickLabels(all, width)[i])
      .map((t) => t.label);

  it("shows every label on a wide fader and drops crowded ones on a narrow one, never the ends or unity", () => {
    expect(labels(full, 600)).toHaveLength(9);
    const narrow = labels(full, 240);
    expect(narrow).toEqual(expect.arrayContaining(["\u2212100", "0", "+20"]));
    expect(narrow).not.toContain("\u221260");
    expect(narrow.length).toBeLessThan(9);
    expect(labels(master, 0)).toHaveLength(6);
  });
});

describe("fader keys", () => {
  it.each([
    ["ArrowLeft", -6, -6.1],
    ["ArrowDown", -6, -6.1],
    ["ArrowRight", -6, -5.9],
    ["ArrowUp", -6, -5.9],
    ["PageDown", -6, -7],
    ["PageUp", -6, -5],
    ["Home", -6, -100],
    ["End", -6, 0],
    ["PageUp", -0.5, 0],
    ["ArrowDown", -100, -100],
  ])("%s from %d dB sets %d dB", (key, from, to) => {
    expect(faderKeyValue(key, from, master)).toBe(to);
  });

  it("leaves other keys alone", () => {
    expect(faderKeyValue("Enter", 0, master)).toBeNull();
  });
});

describe("createFaderGesture", () => {
  function setup(initial: number) {
    let value = initial;
    let ids = 0;
    const sent: [number, string][] = [];
    const gesture = createFaderGesture({
      getRange: () => master,
      getValue: () => value,
      onChange: (db, id) => {
        value = db;
        sent.push([db, id]);
      },
      createGestureId: () => `volume-${++ids}`,
    });
    return { gesture, sent };
  }

  it("sends a whole drag under one gesture id and skips repeated values", () => {
    const { gesture, sent } = setup(0);
    gesture.pointerDown(1); // on the current value: nothing to send
    gesture.pointerMove(0.5);
    gesture.pointerMove(0.5);
    gesture.pointerMove(0.25 / 0.7);
    gesture.pointerUp();
    gesture.pointerMove(0);
    expect(sent.map(([, id]) => id)).toEqual(["volume-1", "volume-1"]);
    expect(sent.map(([db]) => db)).toEqual([faderDb(0.5, master), -30]);
  });

  it("gives every key press its own gesture id and ignores keys that change nothing", () => {
    const { gesture, sent } = setup(-0.1);
    expect(gesture.keyDown("ArrowUp")).toBe(true);
    expect(gesture.keyDown("ArrowUp")).toBe(true);
    expect(gesture.keyDown("PageDown")).toBe(true);
    expect(gesture.keyDown("a")).toBe(false);
    expect(sent).toEqual([
      [0, "volume-1"],
      [-1, "volume-2"],
    ]);
  });
});
