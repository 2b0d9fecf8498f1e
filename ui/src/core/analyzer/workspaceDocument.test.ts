import { describe, expect, it } from "vitest";
import {
  addTrace,
  addTransferFunction,
  analysisResultKey,
  analysisStatus,
  resultIsCurrent,
  createWorkspaceSync,
  emptyWorkspace,
  normaliseAnalyzerWorkspace,
  removeTrace,
  removeTransferFunction,
  STATUS_WORDS,
  uniqueTransferFunctionName,
} from "./workspaceDocument";

const okResult = { key: "k", data: { status: "ok", frequenciesHz: [1, 2] } };

describe("normaliseAnalyzerWorkspace", () => {
  it("gives an empty document for missing or damaged input", () => {
    for (const raw of [undefined, null, 3, "text", [], { transferFunctions: "x", analyses: [1, null] }]) {
      expect(normaliseAnalyzerWorkspace(raw)).toEqual(emptyWorkspace());
    }
  });

  it("rebuilds transfer functions with defaults, clamps and legacy keys, dropping unknown keys", () => {
    const doc = normaliseAnalyzerWorkspace({
      transferFunctions: [
        { targetId: "out-1", sweepStartHz: 5, sweepEndHz: 50, sweepDurationMs: 2500, sweepLevelDb: -80, excitationInputIds: ["in-1", "", "in-1", 4], colourHint: "x" },
        { targetId: "out-2", excitation: "logSweep", sweepStartHz: 30000, sweepEndHz: 25000 },
        { targetId: "out-3", sweepStartHz: 900, sweepEndHz: 500 },
        { targetId: "out-4", durationSeconds: 99, levelDb: 3 },
        { name: "no target" },
      ],
    });
    expect(doc.transferFunctions).toHaveLength(4);
    expect(doc.transferFunctions[0]).toEqual({
      id: "out-1:transfer-function", targetId: "out-1", name: "Transfer Function", excitation: "impulse",
      sweepStartHz: 18, sweepEndHz: 100, durationSeconds: 2.5, levelDb: -60, excitationInputIds: ["in-1"],
    });
    expect(doc.transferFunctions[1]).toMatchObject({ excitation: "logSweep", sweepStartHz: 20000, sweepEndHz: 22000 });
    expect(doc.transferFunctions[2]).toMatchObject({ sweepStartHz: 900, sweepEndHz: 901 });
    expect(doc.transferFunctions[3]).toMatchObject({ durationSeconds: 10, levelDb: 0 });
    expect(doc.analyses).toHaveLength(20);
  });

  it("gives older per-Output graphs one default transfer function and adds missing kinds", () => {
    const doc = normaliseAnalyzerWorkspace({
      analyses: [
        { id: "old-mag", targetId: "out-3", kind: "magnitude", settings: { yAxis: { minimum: -40, maximum: 10 } } },
        { id: "bad", targetId: "out-3", kind: "waterfall" },
      ],
    });
    expect(doc.transferFunctions.map((tf) => [tf.id, tf.name])).toEqual([["out-3:transfer-function", "Transfer Function"]]);
    expect(doc.analyses.map((a) => a.kind).sort()).toEqual(["distortion", "groupDelay", "impulse", "magnitude", "phase"]);
    const mag = doc.analyses.find((a) => a.kind === "magnitude")!;
    expect(mag).toMatchObject({ id: "old-mag", transferFunctionId: "out-3:transfer-function", name: "Magnitude" });
    expect(mag.settings.yAxis).toMatchObject({ name: "Magnitude", unit: "dB", minimum: -40, maximum: 10, scale: "linear" });
  });

  it("keeps extra keys of graphs and traces, renames DSP Response and repairs layers", () => {
    const raw = {
      version: 3,
      transferFunctions: [{ id: "tf", targetId: "out" }],
      analyses: [
        {
          id: "g", transferFunctionId: "tf", targetId: "elsewhere", kind: "distortion", pinned: true,
          liveLayer: { name: "DSP Response", color: "red", lineWidth: 40, lineStyle: "zigzag" },
          auxiliaryLayers: [{ id: -2, name: "renamed", color: "#000000" }],
          layerOrder: [0, "x", 9, -2],
          appearance: { graphWidth: 10, lockAspectRatio: true, sizeMode: "weird", legendTextSize: 15 },
          rangeCustomized: "yes",
        },
      ],
      traces: [{ id: 9, analysisId: "g", xValues: [1, 2], yValues: [3, 4], note: "mic A" }],
    };
    const doc = normaliseAnalyzerWorkspace(raw);
    const g = doc.analyses.find((a) => a.id === "g")!;
    expect(g.pinned).toBe(true);
    expect(g.targetId).toBe("out");
    expect(g.liveLayer).toMatchObject({ name: "Current Response", color: "#2563eb", lineWidth: 8, lineStyle: "solid" });
    expect(g.auxiliaryLayers.map((l) => [l.id, l.name, l.color])).toEqual([[-2, "H2", "#000000"], [-3, "H3", "#16a06a"]]);
    expect(g.layerOrder).toEqual([0, 9, -2]);
    expect(g.appearance).toMatchObject({ graphWidth: 320, lockAspectRatio: false, sizeMode: "auto", legendTextSize: 15 });
    expect(g.rangeCustomized).toBe(false);
    expect(doc.traces[0]).toMatchObject({ note: "mic A", name: "Trace", color: "#e25555", lineWidth: 2, source: "stored", visible: true });
    expect(doc.nextTraceId).toBe(10);
    // A normalised document is a fixed point, so a load and save keeps it as it is.
    expect(normaliseAnalyzerWorkspace(JSON.parse(JSON.stringify(doc)))).toEqual(doc);
  });

  it("loads a duplicate transfer-function id under a made id; its results stay with the first", () => {
    const doc = normaliseAnalyzerWorkspace({
      transferFunctions: [{ id: "tf", targetId: "out", name: "A" }, { id: "tf", targetId: "out", name: "B" }],
      results: { tf: okResult, gone: okResult, tf2: { key: "x", data: { status: "weird" } } },
    });
    const [a, b] = doc.transferFunctions;
    expect(a.id).toBe("tf");
    expect(b.id).toMatch(/^out:transfer-function-[0-9a-z]+-[0-9a-z]+$/);
    expect(Object.keys(doc.results)).toEqual(["tf"]);
    expect(doc.analyses.filter((g) => g.transferFunctionId === b.id)).toHaveLength(5);
    expect(new Set(doc.analyses.map((g) => g.id)).size).toBe(10);
  });

  it.each([
    ["3 finite of 8 kept", [1, 2, NaN, 4, null, 6, 7, 8], [1, 1, 1, Infinity, 1, 1, "x", null], 3],
    ["1 finite dropped", [1, NaN], [1, 1], 0],
  ])("traces: %s", (_label, xs, ys, count) => {
    const doc = normaliseAnalyzerWorkspace({
      transferFunctions: [{ id: "tf", targetId: "out" }],
      traces: [
        { id: 1, analysisId: "tf:magnitude", xValues: xs, yValues: ys },
        { id: 2, analysisId: "missing", xValues: [1, 2], yValues: [1, 2] },
        { id: "3", analysisId: "tf:magnitude", xValues: [1, 2], yValues: [1, 2] },
      ],
    });
    expect(doc.traces.length ? doc.traces[0].xValues.length : 0).toBe(count);
    expect(doc.traces.length).toBe(count ? 1 : 0);
  });

  it("repairs the selection", () => {
    const base = { transferFunctions: [{ id: "tf", targetId: "out" }] };
    expect(normaliseAnalyzerWorkspace({ ...base, selectedAnalysisId: "tf:phase" })).toMatchObject({
      selectedAnalysisId: "tf:phase", selectedTransferFunctionId: "tf", selectedTargetId: "out",
    });
    expect(normaliseAnalyzerWorkspace({ ...base, selectedAnalysisId: "nope", selectedTransferFunctionId: "nope", selectedTargetId: "out-9" })).toMatchObject({
      selectedAnalysisId: "", selectedTransferFunctionId: "", selectedTargetId: "out-9",
    });
  });
});

describe("editing the document", () => {
  it("names transfer functions per Output, ignoring case and spaces", () => {
    let doc = emptyWorkspace();
    for (let i = 0; i < 3; i++) doc = addTransferFunction(doc, "out-1");
    doc = addTransferFunction(doc, "out-2");
    expect(doc.transferFunctions.map((tf) => tf.name)).toEqual(
      ["Transfer Function", "Transfer Function 2", "Transfer Function 3", "Transfer Function"],
    );
    expect(new Set(doc.transferFunctions.map((tf) => tf.id)).size).toBe(4);
    expect(doc.analyses).toHaveLength(20);
    expect(doc.selectedTransferFunctionId).toBe(doc.transferFunctions[3].id);
    doc.transferFunctions[1].name = "  transfer function 2 ";
    expect(uniqueTransferFunctionName(doc, "out-1", "Transfer Function 2")).toBe("Transfer Function 2 2");
  });

  it("adds traces with cycling colours and layer order, and removes them and their owners", () => {
    let doc = addTransferFunction(emptyWorkspace(), "out");
    const tfId = doc.transferFunctions[0].id;
    const g = `${tfId}:magnitude`;
    const xs = Array.from({ length: 9000 }, (_, i) => i + 1);
    for (let i = 0; i < 6; i++) doc = addTrace(doc, g, `Snapshot ${i + 1}`, "stored", xs, xs);
    expect(doc.traces.map((t) => t.color)).toEqual(["#e25555", "#16a06a", "#8b5cf6", "#d58900", "#0891b2", "#e25555"]);
    expect(doc.traces[0].xValues).toHaveLength(8192);
    expect(doc.analyses.find((a) => a.id === g)!.layerOrder).toEqual([0, 1, 2, 3, 4, 5, 6]);
    doc = removeTrace(doc, 3);
    expect(doc.analyses.find((a) => a.id === g)!.layerOrder).toEqual([0, 1, 2, 4, 5, 6]);
    doc.results[tfId] = okResult;
    doc = removeTransferFunction(doc, tfId);
    expect(doc).toMatchObject({ transferFunctions: [], analyses: [], traces: [], results: {}, selectedTargetId: "out", selectedTransferFunctionId: "" });
  });
});

describe("result key and status", () => {
  const tf = { ...addTransferFunction(emptyWorkspace(), "out").transferFunctions[0], excitationInputIds: ["in-2", "in-1"] };
  const state = { analysisRevision: 7, sampleRateHz: 48000 };
  const key = analysisResultKey(state, tf);

  it("joins the ten values with sorted inputs", () => {
    expect(key).toBe("7|out|path|48000|impulse|20|20000|1|-12|in-1,in-2");
  });

  it("takes the native fingerprint over the revision, which a save and a reopen move on", () => {
    const saved = analysisResultKey({ ...state, analysisFingerprint: "3fa9c" }, tf);
    expect(saved).toBe("3fa9c|out|path|48000|impulse|20|20000|1|-12|in-1,in-2");
    const reopened = { analysisRevision: 12, analysisFingerprint: "3fa9c", sampleRateHz: 48000 };
    expect(analysisStatus(tf, { key: saved, data: { status: "ok" } }, analysisResultKey(reopened, tf), "")).toBe("ready");
    expect(analysisResultKey({ ...reopened, analysisFingerprint: "77e01" }, tf)).not.toBe(saved);
  });

  it.each([
    ["running wins", { key, data: { status: "ok" } }, key, tf.id, "running", "Analyzing"],
    ["ok with another key", { key: "old", data: { status: "ok" } }, key, "", "stale", "Out of date"],
    ["ok with this key", { key, data: { status: "ok" } }, key, "", "ready", "Analyzed"],
    ["error result", { key, data: { status: "error" } }, key, "", "error", "Analysis failed"],
    ["no result", undefined, key, "other", "empty", "Not analyzed"],
  ] as const)("%s", (_label, entry, current, running, status, word) => {
    const s = analysisStatus(tf, entry, current, running);
    expect(s).toBe(status);
    expect(STATUS_WORDS[s]).toBe(word);
  });

  it.each([
    ["current ok result", { key, data: { status: "ok" } }, true],
    ["current ok result for this target", { key, data: { status: "ok", targetId: "out" } }, true],
    ["another target's result", { key, data: { status: "ok", targetId: "out-2" } }, false],
    ["out of date", { key: "old", data: { status: "ok" } }, false],
    ["failed", { key, data: { status: "error" } }, false],
    ["nothing", undefined, false],
  ] as const)("a graph opens in its own window with a %s: %s", (_label, entry, current) => {
    expect(resultIsCurrent(tf, entry, key)).toBe(current);
  });
});

describe("createWorkspaceSync", () => {
  it("sends stored edits whole, ignores their echo and selection-only changes", () => {
    const sync = createWorkspaceSync();
    const first = sync.receive({ transferFunctions: [{ id: "tf", targetId: "out" }] })!;
    expect(first.transferFunctions).toHaveLength(1);
    expect(sync.receive({ transferFunctions: [{ id: "tf", targetId: "out" }] })).toBeNull();
    expect(sync.outgoing(first, { ...first, selectedAnalysisId: "tf:phase" })).toBeNull();
    const edited = addTransferFunction(first, "out");
    const text = sync.outgoing(first, edited)!;
    expect(JSON.parse(text).transferFunctions).toHaveLength(2);
    expect(sync.receive(JSON.parse(text))).toBeNull();
    expect(sync.receive({})).not.toBeNull();
  });

  it("recognises its own echoes written with fewer digits, also late ones", () => {
    const sync = createWorkspaceSync();
    const base = sync.receive({})!;
    const withTf = addTransferFunction(base, "out");
    const a = withTf.analyses[0];
    const first = { ...withTf, analyses: [{ ...a, settings: { ...a.settings, yAxis: { ...a.settings.yAxis, minimum: -0.0015453954785428256 } } }, ...withTf.analyses.slice(1)] };
    const second = addTransferFunction(first, "out");
    sync.outgoing(base, first);
    sync.outgoing(first, second);
    const echo = JSON.parse(JSON.stringify(first).replace("-0.0015453954785428256", "-0.001545395478542826"));
    expect(sync.receive(echo)).toBeNull();
    expect(sync.receive(JSON.parse(JSON.stringify(second)))).toBeNull();
    // A snapshot read before the newest send arrived is late, not another window's edit.
    expect(sync.receive(echo)).toBeNull();
    // A snapshot from before our first send is late as well.
    expect(sync.receive({})).toBeNull();
    // Another window's document is taken, and so is its return to one we sent before.
    const other = JSON.parse(JSON.stringify(second).replace("-0.0015453954785428256", "-0.5"));
    expect(sync.receive(other)!.analyses[0].settings.yAxis.minimum).toBe(-0.5);
    expect(sync.receive(JSON.parse(JSON.stringify(second)))).not.toBeNull();
  });

  it("does not take a snapshot's document again when the same snapshot is handed over after many sends", () => {
    const sync = createWorkspaceSync();
    const raw = { transferFunctions: [{ id: "tf", targetId: "out" }] };
    let doc = sync.receive(raw)!;
    for (let i = 0; i < 20; i++) {
      const next = addTransferFunction(doc, "out");
      sync.outgoing(doc, next);
      doc = next;
    }
    expect(sync.receive(raw)).toBeNull();
  });
});
