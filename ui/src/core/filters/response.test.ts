import { describe, expect, it } from "vitest";
import { blockCurve, blockSections, firCurve, logFrequencies, magnitudeDb, phaseDeg, wrapDegrees } from "./response";
import type { ProcessorSettings } from "../project/types";

interface FixtureCase {
  kind: string;
  order?: number;
  shape?: string;
  frequencyHz: number;
  pointsHz: number[];
  gainDb?: number;
  q?: number;
  sampleRate: number;
  magnitudeDb: number[];
  phaseDeg: number[];
  [key: string]: unknown;
}

// Written from the native designs by tests/tools/write_filter_responses.
import pass from "../../../../tests/fixtures/responses/pass.json";
import peakingFixture from "../../../../tests/fixtures/responses/peaking.json";
import shelving from "../../../../tests/fixtures/responses/shelving.json";

const fixtures = { "peaking.json": peakingFixture, "shelving.json": shelving, "pass.json": pass };
const load = (name: keyof typeof fixtures) => fixtures[name].cases as unknown as FixtureCase[];

// The parameters of a fixture case as the snapshot carries them for a Block.
function settingsOf(c: FixtureCase): ProcessorSettings {
  const band = { enabled: true, type: "Peaking", frequencyHz: c.frequencyHz, gainDb: c.gainDb ?? 0, q: c.q ?? 0.707 };
  const s: ProcessorSettings = { eq: [band], eqBandCount: 1 };
  if (c.kind.includes("Shelving")) s.shelfOrder = c.order;
  if (c.kind === "Low Pass Filter") Object.assign(s, { lowPassOrder: c.order, lowPassShape: c.shape });
  if (c.kind === "High Pass Filter") Object.assign(s, { highPassOrder: c.order, highPassShape: c.shape });
  return s;
}

describe("the page's filter curves agree with the native designs", () => {
  for (const file of ["peaking.json", "shelving.json", "pass.json"] as const) {
    it(`within 0.01 dB and 0.01 degrees for every case of ${file}`, () => {
      const cases = load(file);
      expect(cases.length).toBeGreaterThan(10);
      let compared = 0;
      for (const c of cases) {
        const sections = blockSections(c.kind, settingsOf(c), c.sampleRate);
        expect(sections, c.kind).not.toBeNull();
        c.pointsHz.forEach((f, i) => {
          const db = magnitudeDb(sections!, f, c.sampleRate);
          const label = `${c.kind} order ${c.order} ${c.shape ?? ""} at ${f} Hz, ${c.sampleRate} Hz`;
          expect(Math.abs(db - c.magnitudeDb[i]), label).toBeLessThan(0.01);
          // Phase is meaningless where the response vanishes.
          if (c.magnitudeDb[i] > -150) {
            const diff = Math.abs(wrapDegrees(phaseDeg(sections!, f, c.sampleRate) - c.phaseDeg[i]));
            expect(diff, label).toBeLessThan(0.01);
          }
          compared++;
        });
      }
      expect(compared).toBe(cases.length * cases[0].pointsHz.length);
    });
  }
});

describe("block curves", () => {
  const freqs = logFrequencies(20, 20000, 5);

  it("log-spaces the grid including both ends", () => {
    expect(freqs[0]).toBeCloseTo(20, 9);
    expect(freqs[4]).toBeCloseTo(20000, 6);
    expect(freqs[2]).toBeCloseTo(632.4555, 3);
  });

  it.each([
    ["Gain", { gainDb: -6, polarityInverted: true }, -6, 180],
    ["Gain", { gainDb: 40 }, 20, 0],
    ["Add", {}, 0, 0],
    ["Peaking Filter", { bypassed: true, eq: [{ enabled: true, type: "Peaking", frequencyHz: 1000, gainDb: 12, q: 1 }] }, 0, 0],
  ])("%s %j is flat at %d dB, %d degrees", (kind, settings, db, deg) => {
    const curve = blockCurve(kind, settings as ProcessorSettings, 48000, freqs)!;
    curve.magnitudeDb.forEach((v) => expect(v).toBeCloseTo(db, 9));
    curve.phaseDeg.forEach((v) => expect(v).toBeCloseTo(deg, 9));
  });

  it("gives a Delay linear phase of its whole samples", () => {
    // 1000 us at 48 kHz = 48 samples: at 500 Hz, -360 * 500 * 48 / 48000 = -180.
    const curve = blockCurve("Delay", { delayUs: 1000 }, 48000, [500, 250])!;
    expect(Math.abs(curve.phaseDeg[0])).toBeCloseTo(180, 9);
    expect(curve.phaseDeg[1]).toBeCloseTo(-90, 9);
  });

  it("draws a single FIR coefficient 1.0 as a flat 0 dB line", () => {
    const curve = firCurve([1], 48000, logFrequencies(20, 20000, 241));
    expect(curve.magnitudeDb.every((v) => Math.abs(v) < 1e-12)).toBe(true);
  });

  it("sums the enabled bands of a legacy IIR Filter", () => {
    const band = { enabled: true, type: "Peaking", frequencyHz: 1000, gainDb: 6, q: 1 };
    const two = blockCurve("IIR Filter", { eqBandCount: 2, eq: [band, band] }, 48000, [1000])!;
    const oneOff = blockCurve("IIR Filter", { eqBandCount: 2, eq: [band, { ...band, enabled: false }] }, 48000, [1000])!;
    expect(two.magnitudeDb[0]).toBeCloseTo(12, 6);
    expect(oneOff.magnitudeDb[0]).toBeCloseTo(6, 6);
  });
});
