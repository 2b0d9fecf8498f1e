import { describe, expect, it } from "vitest";
import {
  acousticCurveText,
  acousticRequest,
  addSum,
  chooseMember,
  clearDriverResponse,
  DRIVER_TOO_LARGE,
  driverFromFile,
  MAX_DRIVER_POINTS,
  MAX_WORKSPACE_BYTES,
  readAcousticAnswer,
  readSmoothAnswer,
  removeSum,
  renameSum,
  setDriverResponse,
  updateDriverResponse,
  workspaceBytes,
} from "./acoustic";
import { traceFileHasPhase } from "./traceFile";
import {
  addTransferFunction,
  createWorkspaceSync,
  emptyWorkspace,
  normaliseAnalyzerWorkspace,
  removeTransferFunction,
  sumGraph,
  updateSumGraph,
} from "./workspaceDocument";

const frd = "* woofer\n20 80 170\n100 88 90\n1000 87 -10\n5000 70 -120\n";

describe("driver files", () => {
  it.each([
    ["with a phase column", frd, [170, 90, -10, -120], false],
    ["without one (minimum phase)", "20 80\n100 88\n1000 87\n", null, true],
    ["with a phase column on some rows only", "20 80 1\n100 88\n1000 87 3\n", null, true],
  ])("reads a file %s", (_, text, phase, minimumPhase) => {
    const driver = driverFromFile(text, "/m/Woofer L.frd", "out-1");
    expect(driver).toMatchObject({ targetId: "out-1", name: "Woofer L.frd", delayUs: 0, inverted: false, minimumPhase });
    expect(driver.phaseDegrees).toEqual(phase);
    expect(driver.frequenciesHz[0]).toBe(20);
  });

  it("refuses files without data with the trace-file messages", () => {
    expect(() => driverFromFile("one line 1 2", "x", "o")).toThrow("The trace file must contain at least two numeric rows.");
    expect(() => driverFromFile("0 1\n-5 2\n", "x", "o")).toThrow("A frequency trace needs at least two positive frequency rows.");
  });

  it("reduces a long file by the trace rule and keeps its whole range", () => {
    const rows = Array.from({ length: 30000 }, (_, i) => `${10 + i} ${Math.sin(i) * 10} ${i % 360 - 180}`).join("\n");
    const driver = driverFromFile(rows, "long.txt", "o");
    expect(driver.frequenciesHz.length).toBeLessThanOrEqual(MAX_DRIVER_POINTS);
    expect(driver.frequenciesHz.length).toBeGreaterThan(7000);
    expect(driver.frequenciesHz[0]).toBe(10);
    expect(driver.frequenciesHz.at(-1)).toBe(30009);
    expect(driver.phaseDegrees).toHaveLength(driver.frequenciesHz.length);
  });

  it("tells whether a measurement file has a phase column", () => {
    expect(traceFileHasPhase(frd)).toBe(true);
    expect(traceFileHasPhase("20 80\n100 88\n")).toBe(false);
  });
});

describe("the document's new keys", () => {
  const base = () => addTransferFunction(addTransferFunction(emptyWorkspace(), "out-1"), "out-2");

  it("normalises drivers, sums and hidden curves, keeping unknown keys of their records", () => {
    const doc = base();
    const [a, b] = doc.transferFunctions;
    const loaded = normaliseAnalyzerWorkspace({
      ...doc,
      driverResponses: [
        { targetId: "out-1", name: "W", frequenciesHz: [100, 20, 1000, NaN], magnitudeDb: [88, 80, 87, 1], phaseDegrees: [1, 2, 3, 4], delayUs: 9000, inverted: true, vendor: "x" },
        { targetId: "out-1", name: "duplicate", frequenciesHz: [1, 2], magnitudeDb: [0, 0] },
        { targetId: "out-2", frequenciesHz: [1, 2, 3], magnitudeDb: [0, 0, 0], phaseDegrees: [0] },
        { targetId: "out-3", frequenciesHz: [1], magnitudeDb: [0] },
        "junk",
      ],
      sums: [
        { id: "s", name: " ", memberIds: [a.id, "gone", a.id, b.id], live: true, smoothing: "1/5", colour: "red" },
        { id: "s", name: "again" },
        { name: "no id" },
      ],
      hiddenAcousticIds: [a.id, "gone", a.id],
      selectedSumId: "s",
    });
    expect(loaded.driverResponses).toEqual([
      { targetId: "out-1", name: "W", frequenciesHz: [20, 100, 1000], magnitudeDb: [80, 88, 87], phaseDegrees: [2, 1, 3], delayUs: 5000, inverted: true, minimumPhase: false, vendor: "x" },
      { targetId: "out-2", name: "Driver", frequenciesHz: [1, 2, 3], magnitudeDb: [0, 0, 0], phaseDegrees: null, delayUs: 0, inverted: false, minimumPhase: true },
    ]);
    const { graphs, ...sum } = loaded.sums[0];
    expect(loaded.sums.length).toBe(1);
    expect(sum).toEqual({ id: "s", name: "Sum", memberIds: [a.id, b.id], live: true, smoothing: "none", colour: "red" });
    expect(graphs.map((g) => [g.id, g.kind, g.liveLayer.name, g.rangeCustomized])).toEqual([
      ["s:magnitude", "magnitude", "Sum", false],
      ["s:phase", "phase", "Sum", false],
      ["s:groupDelay", "groupDelay", "Sum", false],
    ]);
    expect(loaded.hiddenAcousticIds).toEqual([a.id]);
    expect(loaded.selectedSumId).toBe("s");
    // A document without the keys (or an older one) loads with none.
    expect(normaliseAnalyzerWorkspace({ transferFunctions: [] })).toMatchObject({ driverResponses: [], sums: [], hiddenAcousticIds: [], selectedSumId: "" });
  });

  it("stores a sum's graph axes like any graph's, and renames a sum as a transfer function is renamed", () => {
    const doc = addSum(base(), "s", []);
    // A new sum's graphs start from the defaults of their kinds.
    expect(sumGraph(doc.sums[0], "groupDelay").settings.yAxis).toMatchObject({ name: "Group Delay", unit: "ms" });
    const axis = { name: "Level", unit: "dB", scale: "linear" as const, minimum: -30, maximum: 12 };
    let edited = updateSumGraph(doc, "s", "magnitude", { settings: { ...sumGraph(doc.sums[0], "magnitude").settings, yAxis: axis }, rangeCustomized: true });
    edited = { ...edited, selectedSumGraphId: "s:magnitude" };
    // Through the project and back: the edit stays, damage is repaired, unknown keys stay, the selection too.
    const text = JSON.parse(JSON.stringify(edited));
    text.sums[0].graphs[0].note = "kept";
    text.sums[0].graphs.push({ kind: "phase", settings: { yAxis: { minimum: 10, maximum: -10 } }, appearance: { legendTextSize: "big" } }, { kind: "impulse" });
    const loaded = normaliseAnalyzerWorkspace(text);
    const [magnitude, phase, groupDelay] = loaded.sums[0].graphs;
    expect(magnitude).toMatchObject({ id: "s:magnitude", rangeCustomized: true, note: "kept", settings: { yAxis: axis } });
    expect(phase.settings.yAxis).toMatchObject({ minimum: 10, maximum: 10.00001 });
    expect(phase.appearance.legendTextSize).toBe(11);
    expect(groupDelay).toEqual(sumGraph({ ...loaded.sums[0], graphs: [] }, "groupDelay"));
    expect(loaded.sums[0].graphs.length).toBe(3);
    expect(loaded.selectedSumGraphId).toBe("s:magnitude");
    expect(normaliseAnalyzerWorkspace({ ...text, selectedSumGraphId: "other:magnitude" }).selectedSumGraphId).toBe("");

    expect(renameSum(edited, "s", "  Left speaker  ").sums[0].name).toBe("Left speaker");
    expect(renameSum(edited, "s", "x".repeat(80)).sums[0].name).toBe("x".repeat(64));
    expect(renameSum(edited, "s", "   ")).toBe(edited);
    // Names need not be unique.
    const two = addSum(renameSum(edited, "s", "Pair"), "t", []);
    expect(renameSum(two, "t", "Pair").sums.map((x) => x.name)).toEqual(["Pair", "Pair"]);
    expect(removeSum(two, "t")).toMatchObject({ selectedSumId: "", selectedSumGraphId: "" });
  });

  it("keeps one member per Output and drops a deleted transfer function from sums", () => {
    let doc = addTransferFunction(base(), "out-1");
    const [a1, b, a2] = doc.transferFunctions;
    const targetOf = (id: string) => doc.transferFunctions.find((t) => t.id === id)?.targetId;
    expect(chooseMember([a1.id, b.id], a2.id, targetOf)).toEqual([b.id, a2.id]);
    expect(chooseMember([a1.id, b.id], b.id, targetOf)).toEqual([a1.id]);
    doc = addSum(doc, "sum-1", [a1.id, b.id, a2.id]);
    expect(doc.sums[0]).toMatchObject({ name: "Sum", memberIds: [b.id, a2.id], live: false, smoothing: "none" });
    expect(doc).toMatchObject({ selectedSumId: "sum-1", selectedTransferFunctionId: "" });
    expect(addSum(doc, "sum-2", []).sums[1].name).toBe("Sum 2");
    doc = removeTransferFunction(doc, b.id);
    expect(doc.sums[0].memberIds).toEqual([a2.id]);
  });

  it("clamps a driver's delay and keeps minimum phase on without a phase column; edits are sent", () => {
    const sync = createWorkspaceSync();
    const doc = setDriverResponse(base(), driverFromFile("20 80\n100 88\n", "w.txt", "out-1"));
    let next = updateDriverResponse(doc, "out-1", { delayUs: -7000, minimumPhase: false, inverted: true });
    expect(next.driverResponses[0]).toMatchObject({ delayUs: -5000, minimumPhase: true, inverted: true });
    expect(sync.changed(doc, next)).toBe(true);
    next = clearDriverResponse(next, "out-1");
    expect(next.driverResponses).toEqual([]);
  });

  it("refuses a driver that would take the document past its size limit", () => {
    const rows = Array.from({ length: 8000 }, (_, i) => `${1 + i * 1.123456789} ${-i / 7} ${i / 3}`).join("\n");
    const doc = base();
    const driver = driverFromFile(rows, "big.frd", "out-1");
    expect(workspaceBytes(setDriverResponse(doc, driver)) - workspaceBytes(doc)).toBeLessThan(400000);
    // A stored driver of nearly the whole limit leaves no room for a second one, but may be replaced.
    const n = 700000;
    const huge = { ...driver, frequenciesHz: Array.from({ length: n }, (_, i) => i + 1), magnitudeDb: new Array(n).fill(-1.5), phaseDegrees: null };
    const full = { ...doc, driverResponses: [huge] };
    expect(workspaceBytes(full)).toBeLessThan(MAX_WORKSPACE_BYTES);
    expect(() => setDriverResponse(full, { ...driver, targetId: "out-2" })).toThrow(DRIVER_TOO_LARGE);
    expect(setDriverResponse(full, driver).driverResponses).toEqual([driver]);
  });
});

describe("requests and answers", () => {
  it("sends the electrical arrays and the driver as the native side expects", () => {
    const result = { status: "ok", frequenciesHz: [10, 20], magnitudeDb: [0, -1], phaseDegrees: [0, 5] };
    const driver = driverFromFile("20 80\n100 88\n", "w.txt", "out-1");
    const request = acousticRequest([{ id: "a", result, driver }, { id: "b", result: { ...result, peakSample: 96, sampleRateHz: 48000 }, driver: null }], "1/3", true);
    expect(request).toEqual({
      kind: "acoustic",
      smoothing: "1/3",
      sum: true,
      members: [
        { id: "a", electrical: { frequenciesHz: [10, 20], magnitudeDb: [0, -1], phaseDegrees: [0, 5] },
          driver: { frequenciesHz: [20, 100], magnitudeDb: [80, 88], phaseDegrees: null, delayUs: 0, inverted: false, minimumPhase: true } },
        { id: "b", electrical: { frequenciesHz: [10, 20], magnitudeDb: [0, -1], phaseDegrees: [0, 5], latencyMs: 2 }, driver: null },
      ],
    });
  });

  it("reads answers, and turns anything unusable into one sentence", () => {
    const curve = { frequenciesHz: [1, 2], magnitudeDb: [0, 1], phaseDegrees: [0, 0], groupDelayMs: [0.1, 0.1] };
    const ok = readAcousticAnswer(JSON.stringify({ status: "ok", members: [{ id: "a", ...curve }, { id: "bad", frequenciesHz: [1] }], sum: null, sumMessage: "The members differ." }));
    expect(ok).toEqual({ members: { a: curve }, sum: null, sumMessage: "The members differ.", error: "" });
    expect(readAcousticAnswer({ status: "error", message: "Bad request." }).error).toBe("Bad request.");
    expect(readAcousticAnswer(true).error).toBe("The acoustic prediction could not be calculated.");
    expect(readAcousticAnswer("{").error).toBe("The acoustic prediction could not be calculated.");
    expect(readSmoothAnswer({ status: "ok", magnitudeDb: [1, 2] }, 2)).toEqual([1, 2]);
    expect(readSmoothAnswer({ status: "ok", magnitudeDb: [1] }, 2)).toBeNull();
  });

  it("writes a curve as CSV, TXT and FRD", () => {
    const curve = { frequenciesHz: [100, 200], magnitudeDb: [0.5, -1], phaseDegrees: [10, -20], groupDelayMs: [0.25, NaN] };
    expect(acousticCurveText(curve, "csv")).toBe("frequency_hz,magnitude_db,phase_degrees,group_delay_ms\n100,0.5,10,0.25\n200,-1,-20,0\n");
    expect(acousticCurveText(curve, "txt")).toBe("# frequency_hz magnitude_db phase_degrees group_delay_ms\n100 0.5 10 0.25\n200 -1 -20 0\n");
    expect(acousticCurveText(curve, "frd")).toBe("100\t0.5\t10\n200\t-1\t-20");
  });
});
