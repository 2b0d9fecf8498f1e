import { describe, expect, it } from "vitest";
import woofer from "../../../../tests/fixtures/traces/woofer-nearfield.frd?raw";
import tweeter from "../../../../tests/fixtures/traces/tweeter-semicolon.csv?raw";
import mid from "../../../../tests/fixtures/traces/mid-commas.txt?raw";
import impulseMs from "../../../../tests/fixtures/traces/impulse-ms.txt?raw";
import impulseSamples from "../../../../tests/fixtures/traces/impulse-samples.txt?raw";
import { parseTraceFile, reduceRows, traceNameFromFile } from "./traceFile";
import { graphLayers } from "./graphLayers";
import { defaultAnalysis, defaultTransferFunction } from "./workspaceDocument";
import { exportText } from "./exportText";

describe("parseTraceFile", () => {
  it("reads measurement files with comments, tabs, semicolons and commas", () => {
    const w = parseTraceFile(woofer, "woofer-nearfield.frd", "magnitude", 48000);
    expect(w.frequenciesHz).toHaveLength(11);
    expect(w.magnitudeDb?.[0]).toBe(78.12);
    const p = parseTraceFile(woofer, "woofer-nearfield.frd", "phase", 48000);
    expect(p.phaseDegrees?.at(-1)).toBe(-151.2);
    const t = parseTraceFile(tweeter, "t.csv", "magnitude", 48000);
    expect(t.frequenciesHz).toEqual([1000, 2000, 4000, 8000, 16000]);
    const m = parseTraceFile(mid, "m.txt", "phase", 48000);
    expect(m.phaseDegrees).toEqual([0, 0, 0, 0, 0]);
    const d = parseTraceFile(mid, "m.txt", "distortion", 48000);
    expect(d.thdDb?.[2]).toBe(0);
  });

  it("sorts frequency rows and refuses files without enough data", () => {
    const r = parseTraceFile("1000 2\n-5 1\n100 1\n0 9", "x", "magnitude", 48000);
    expect(r.frequenciesHz).toEqual([100, 1000]);
    expect(() => parseTraceFile("# nothing\n1 2", "x", "magnitude", 48000)).toThrow(
      "The trace file must contain at least two numeric rows.",
    );
    expect(() => parseTraceFile("0 1\n-1 2\n5 3", "x", "magnitude", 48000)).toThrow(
      "A frequency trace needs at least two positive frequency rows.",
    );
  });

  it.each([
    ["a header naming samples", impulseSamples, [0, 1, 2, 3, 4, 5]],
    ["a header naming time in ms", impulseMs, [0, 1, 2, 3, 4, 5, 6]],
    ["no header at all (milliseconds)", "0 0\n0.5 1\n1 0.5", [0, 24, 48]],
    ["samples together with time", "time sample\n0 0\n2 1", [0, 96]],
  ])("impulse columns: %s", (_label, text, samples) => {
    const r = parseTraceFile(text, "i.txt", "impulse", 48000);
    expect(r.impulseSamples).toEqual(samples);
  });

  it("reduces 20000 rows to min/max buckets keeping the last row", () => {
    const lines = Array.from({ length: 20000 }, (_, i) => `${i + 1} ${Math.sin(i) * (i === 7777 ? 50 : 1)}`);
    const rows = lines.map((l) => l.split(" ").map(Number));
    const reduced = reduceRows(rows);
    expect(reduced.length).toBeLessThanOrEqual(16001);
    expect(reduced.at(-1)).toEqual(rows.at(-1));
    expect(reduced.some((r) => r[0] === 7778)).toBe(true); // the peak survives
    const parsed = parseTraceFile(lines.join("\r\n"), "big.txt", "magnitude", 48000);
    expect(parsed.frequenciesHz?.at(-1)).toBe(20000);
    expect(parsed.frequenciesHz?.length).toBe(reduced.length);
  });

  it("names a trace after the file without its last extension", () => {
    expect(traceNameFromFile("/home/me/woofer.near.frd")).toBe("woofer.near");
    expect(traceNameFromFile("plain")).toBe("plain");
  });
});

describe("FRD round trip", () => {
  it("an exported curve imports as the same curve", () => {
    const tf = defaultTransferFunction("out-1");
    const graph = defaultAnalysis(tf, "magnitude");
    const xs = Array.from({ length: 401 }, (_, i) => 18 * Math.pow(20000 / 18, i / 400));
    const ys = xs.map((f) => -10 * Math.log10(1 + Math.pow(f / 2000, 4)));
    const layers = graphLayers({ status: "ok", frequenciesHz: xs, magnitudeDb: ys, phaseDegrees: xs.map(() => 0) }, [], graph);
    const text = exportText("magnitude", layers, null, "frd")!;
    const back = parseTraceFile(text, "out.frd", "magnitude", 48000);
    expect(back.frequenciesHz).toEqual(xs);
    expect(back.magnitudeDb).toEqual(ys);
  });
});
