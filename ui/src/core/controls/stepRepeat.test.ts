import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStepRepeat } from "./stepRepeat";

describe("createStepRepeat", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function holdFor(ms: number) {
    const steps: { at: number; steps: number }[] = [];
    const start = Date.now();
    const repeat = createStepRepeat({ onStep: (n) => steps.push({ at: Date.now() - start, steps: n }) });
    repeat.press();
    vi.advanceTimersByTime(ms);
    repeat.release();
    return { steps, repeat };
  }

  it("does nothing before 550 ms and lets the click step once", () => {
    const { steps, repeat } = holdFor(549);
    expect(steps).toEqual([]);
    expect(repeat.takeClick()).toBe(true);
  });

  it("repeats every 120 ms with one step, then every 90 ms with two, then every 70 ms with five", () => {
    const { steps } = holdFor(3000);
    expect(steps.slice(0, 3)).toEqual([
      { at: 550, steps: 1 },
      { at: 670, steps: 1 },
      { at: 790, steps: 1 },
    ]);
    const phaseOf = (at: number) => steps.filter((s) => s.at >= at);
    // The first repeat at or after 1500 ms takes two steps, 90 ms apart.
    const two = phaseOf(1500);
    expect(two[0]).toEqual({ at: 1510, steps: 2 });
    expect(two[1]).toEqual({ at: 1600, steps: 2 });
    // The end of a three-second hold: five steps every 70 ms.
    const five = phaseOf(2600);
    expect(five.map((s) => s.steps)).toEqual(five.map(() => 5));
    expect(five.slice(1).map((s, i) => s.at - five[i].at)).toEqual(five.slice(1).map(() => 70));
    expect(five.length).toBeGreaterThanOrEqual(4);
  });

  it("swallows the click that ends a repeating hold, but not the next plain click", () => {
    const { repeat } = holdFor(700);
    expect(repeat.takeClick()).toBe(false);
    repeat.press();
    vi.advanceTimersByTime(100);
    repeat.release();
    expect(repeat.takeClick()).toBe(true);
  });

  it("stops repeating on release", () => {
    const { steps } = holdFor(800);
    const count = steps.length;
    vi.advanceTimersByTime(2000);
    expect(steps.length).toBe(count);
  });
});
