import { describe, expect, it } from "vitest";
import { peaking } from "./biquad";
import {
  PLOT_HEIGHT,
  createFrameSender,
  dragPeakingPoint,
  dragShelfPassHandle,
  frequencyGrid,
  frequencyLabel,
  peakingGuideFrequency,
  peakingPointKey,
  peakingScale,
  qFromPeakingGuide,
  qFromShelfHandle,
  shelfPassScale,
  shelfQHandleKey,
  shelfQHandles,
  signedDbLabel,
  xOfFrequency,
  yOfDb,
} from "./handles";
import { magnitudeDb } from "./response";

describe("peaking bandwidth guides", () => {
  it.each([
    [1000, 1, 48000],
    [200, 4.3, 44100],
    [8000, 0.5, 96000],
  ])("at %d Hz, Q %d, %d Hz sit where the +12 dB band crosses +6 dB, either side of the centre", (f, q, rate) => {
    const lower = peakingGuideFrequency("lower", f, q, rate);
    const upper = peakingGuideFrequency("upper", f, q, rate);
    expect(lower).toBeLessThan(f);
    expect(upper).toBeGreaterThan(f);
    for (const g of [lower, upper]) expect(magnitudeDb([peaking(rate, f, 12, q)], g, rate)).toBeCloseTo(6, 6);
  });

  it("stops at the plot edge when the band is wider than the plot", () => {
    expect(peakingGuideFrequency("lower", 30, 0.1, 48000)).toBeCloseTo(18, 6);
  });

  it.each([0.3, 1, 2.5, 12])("gives back Q %d from a guide dragged to where that Q puts it", (q) => {
    for (const side of ["lower", "upper"] as const) {
      const at = peakingGuideFrequency(side, 1000, q, 48000);
      expect(qFromPeakingGuide(side, at, 1000, 48000)).toBeCloseTo(q, 2);
    }
  });

  it("keeps each guide on its side of the centre: dragged across, the band is as narrow as it gets", () => {
    expect(qFromPeakingGuide("lower", 5000, 1000, 48000)).toBe(20);
    expect(qFromPeakingGuide("upper", 200, 1000, 48000)).toBe(20);
    // Far outside the plot the widest Q is the floor.
    expect(qFromPeakingGuide("lower", 1, 1000, 48000)).toBeLessThan(0.2);
  });
});

describe("peak point drag and keys", () => {
  const s = peakingScale(48000);
  it("maps the plot: 18 Hz left, the ceiling right, +24 dB top, -24 dB bottom", () => {
    expect(s.maxHz).toBe(22000);
    expect(peakingScale(44100).maxHz).toBe(22000);
    expect(peakingScale(32000).maxHz).toBeCloseTo(15968, 6);
    expect(xOfFrequency(18, s)).toBe(0);
    expect(yOfDb(0, s)).toBe(PLOT_HEIGHT / 2);
  });

  it("rounds to 0.1 Hz and 0.01 dB and clamps the gain to +-20 dB", () => {
    expect(dragPeakingPoint(0, 0, 48000)).toEqual({ frequencyHz: 18, gainDb: 20 });
    const mid = dragPeakingPoint(xOfFrequency(1234.56, s), yOfDb(-3.456, s), 48000);
    expect(mid).toEqual({ frequencyHz: 1234.6, gainDb: -3.46 });
  });

  it("steps 1/24 octave (Shift 1/96) and 0.1 dB (Shift 0.01)", () => {
    const v = { frequencyHz: 1000, gainDb: 19.95, q: 1 };
    expect(peakingPointKey("ArrowRight", false, v, 48000)?.frequencyHz).toBe(1029.3);
    expect(peakingPointKey("ArrowLeft", true, v, 48000)?.frequencyHz).toBe(992.8);
    expect(peakingPointKey("ArrowUp", false, v, 48000)?.gainDb).toBe(20);
    expect(peakingPointKey("ArrowDown", true, v, 48000)?.gainDb).toBe(19.94);
    expect(peakingPointKey("Enter", false, v, 48000)).toBeNull();
  });

  it("labels frequencies and gains as the plot shows them", () => {
    expect(frequencyGrid(s).map((g) => g.label)).toEqual(["20 Hz", "100 Hz", "1 kHz", "10 kHz"]);
    expect(frequencyGrid({ ...s, maxHz: 4000 }).map((g) => g.label)).toEqual(["20 Hz", "100 Hz", "1 kHz"]);
    expect([frequencyLabel(1059.5), frequencyLabel(2000), frequencyLabel(63.27), frequencyLabel(12500)]).toEqual([
      "1.1 kHz",
      "2 kHz",
      "63.3 Hz",
      "12.5 kHz",
    ]);
    expect([signedDbLabel(3.46), signedDbLabel(-2), signedDbLabel(0)]).toEqual(["+3.5 dB", "-2.0 dB", "0.0 dB"]);
  });
});

describe("shelving and pass handles", () => {
  it("puts the Q handles one octave out at Q 1 and reads Q back from them", () => {
    expect(shelfQHandles(1000, 1)).toEqual({ lower: 500, upper: 2000 });
    expect(qFromShelfHandle("lower", 500, 1000)).toBe(1);
    expect(qFromShelfHandle("upper", 16000, 1000)).toBe(0.25);
    expect(qFromShelfHandle("upper", 1000 * 2 ** (1 / 7.3), 1000)).toBe(7.3);
  });

  it("keeps Q handles on their side: on or past the centre gives Q 20", () => {
    expect(qFromShelfHandle("lower", 1000, 1000)).toBe(20);
    expect(qFromShelfHandle("lower", 3000, 1000)).toBe(20);
    expect(qFromShelfHandle("upper", 10, 1000)).toBe(20);
    expect(qFromShelfHandle("lower", 1000 / 2 ** 20, 1000)).toBe(0.1);
  });

  it("widens the band when a Q handle is moved outward by key", () => {
    expect(shelfQHandleKey("ArrowLeft", false, "lower", 1)).toBe(0.944);
    expect(shelfQHandleKey("ArrowRight", false, "lower", 1)).toBe(1.059);
    expect(shelfQHandleKey("ArrowRight", true, "upper", 1)).toBe(0.986);
    expect(shelfQHandleKey("ArrowUp", false, "upper", 1)).toBeNull();
  });

  it("reads gain as twice the pointed dB for shelves and Q from the height for second-order pass filters", () => {
    const shelf = shelfPassScale(48000, false);
    const pass = shelfPassScale(48000, true);
    const v = { frequencyHz: 1000, gainDb: 0, q: 0.707 };
    const x = xOfFrequency(1000, shelf);
    expect(dragShelfPassHandle(x, yOfDb(3, shelf), "shelf", 48000, v)).toEqual({ frequencyHz: 1000, gainDb: 6, q: 0.707 });
    expect(dragShelfPassHandle(x, yOfDb(15, shelf), "shelf", 48000, v).gainDb).toBe(20);
    expect(dragShelfPassHandle(xOfFrequency(1000, pass), yOfDb(6, pass), "pass2", 48000, v).q).toBe(1.995);
    expect(dragShelfPassHandle(xOfFrequency(1000, pass), yOfDb(-40, pass), "pass2", 48000, v).q).toBe(0.1);
    expect(dragShelfPassHandle(xOfFrequency(1000, pass), yOfDb(-40, pass), "pass", 48000, v)).toEqual(v);
    expect(pass.bottomDb).toBe(-60);
  });
});

describe("frame sender", () => {
  function fakeHost() {
    const frames = new Map<number, () => void>();
    let next = 1;
    return {
      requestFrame: (cb: () => void) => (frames.set(next, cb), next++),
      cancelFrame: (h: number) => void frames.delete(h),
      runFrame() {
        const due = [...frames.values()];
        frames.clear();
        due.forEach((cb) => cb());
      },
    };
  }

  it("sends at most once per frame, the newest value, and the final value on release", () => {
    const host = fakeHost();
    const sent: number[] = [];
    const sender = createFrameSender<number>((v) => sent.push(v), host);
    sender.push(1);
    sender.push(2);
    sender.push(3);
    host.runFrame();
    expect(sent).toEqual([3]);
    host.runFrame();
    expect(sent).toEqual([3]);
    sender.push(4);
    sender.release();
    host.runFrame();
    expect(sent).toEqual([3, 4]);
    // A release right after a frame still sends the last value once more.
    sender.push(5);
    host.runFrame();
    sender.release();
    expect(sent).toEqual([3, 4, 5, 5]);
  });
});
