import { describe, expect, it, vi } from "vitest";
import { createDisplayTick, createMeterStore } from "./meterStore";

describe("meter store", () => {
  it("notifies only when a figure differs and keeps unchanged parts identical", () => {
    const store = createMeterStore();
    const listener = vi.fn();
    store.subscribe(listener);
    const update = { dsp: { currentPercent: 4, callbackTimeMs: 0.1, deadlineMisses: 0 }, inputMeters: [{ peakDb: -10, rmsDb: -20, clip: false }], outputMeters: [] };
    expect(store.push(update)).toBe(true);
    const first = store.getSnapshot();
    expect(store.push(JSON.parse(JSON.stringify(update)))).toBe(false);
    expect(store.getSnapshot()).toBe(first);
    expect(listener).toHaveBeenCalledTimes(1);

    expect(store.push({ ...update, inputMeters: [{ peakDb: -10, rmsDb: -20, clip: true }] })).toBe(true);
    expect(store.getSnapshot().dsp).toBe(first.dsp);
    expect(store.getSnapshot().inputMeters).not.toBe(first.inputMeters);
    expect(store.push({ ...update, inputMeters: [{ peakDb: -10, rmsDb: -20, clip: true }], dsp: { ...update.dsp, deadlineMisses: 1 } })).toBe(true);
    expect(listener).toHaveBeenCalledTimes(3);
  });
});

describe("display tick", () => {
  function host() {
    let visible = true;
    let now = 0;
    const onChange = new Set<() => void>();
    const timers = new Map<number, { fn: () => void; ms: number; next: number }>();
    let nextId = 1;
    return {
      timers,
      advance(ms: number) {
        const end = now + ms;
        for (;;) {
          const due = [...timers.values()].filter((t) => t.next <= end).sort((a, b) => a.next - b.next)[0];
          if (!due) break;
          now = due.next;
          due.next += due.ms;
          due.fn();
        }
        now = end;
      },
      setVisible(v: boolean) {
        visible = v;
        onChange.forEach((fn) => fn());
      },
      tick: createDisplayTick({
        setInterval: (fn, ms) => {
          timers.set(nextId, { fn, ms, next: now + ms });
          return nextId++;
        },
        clearInterval: (h) => void timers.delete(h as number),
        isVisible: () => visible,
        onVisibilityChange: (fn) => {
          onChange.add(fn);
          return () => onChange.delete(fn);
        },
      }),
    };
  }

  it("ticks every 250 ms while someone listens and the document is visible", () => {
    const h = host();
    const listener = vi.fn();
    expect(h.timers.size).toBe(0);
    const off = h.tick.subscribe(listener);
    h.advance(1000);
    expect(listener).toHaveBeenCalledTimes(4);
    h.setVisible(false);
    h.advance(1000);
    expect(listener).toHaveBeenCalledTimes(4);
    h.setVisible(true);
    h.advance(260);
    expect(listener).toHaveBeenCalledTimes(5);
    off();
    expect(h.timers.size).toBe(0);
  });
});
