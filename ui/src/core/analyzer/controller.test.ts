import { describe, expect, it } from "vitest";
import type { AcousticAnswer } from "./acoustic";
import { transferFunctionCurves } from "./acousticLayers";
import { createAnalyzerController } from "./controller";
import { graphLayers } from "./graphLayers";
import { addTransferFunction, emptyWorkspace } from "./workspaceDocument";

function harness() {
  const calls: { name: string; params: unknown[]; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const errors: string[] = [];
  const state = { analysisRevision: 1, sampleRateHz: 48000, analyzerWorkspace: addTransferFunction(emptyWorkspace(), "out") as unknown };
  const c = createAnalyzerController({
    invoke: (name, ...params) => new Promise((resolve, reject) => calls.push({ name, params, resolve, reject })),
    state: () => state,
    isOutput: (id) => id === "out",
    reportError: (t) => errors.push(t),
  });
  c.receiveState(state);
  const tfId = c.getSnapshot().doc.transferFunctions[0].id;
  const answer = (name: string, value: unknown) => calls.filter((x) => x.name === name).at(-1)!.resolve(value);
  return { c, calls, errors, state, tfId, answer };
}

const ok = { status: "ok", targetId: "out", frequenciesHz: [100, 1000], magnitudeDb: [-3.2, 1.4], phaseDegrees: [-30, 40] };

describe("analyzer controller", () => {
  it("runs, stores the result, fits unedited graphs and sends the document", async () => {
    const h = harness();
    h.c.update((d) => ({ ...d, analyses: d.analyses.map((a) => (a.kind === "phase" ? { ...a, rangeCustomized: true } : a)) }));
    const run = h.c.analyze(h.tfId);
    expect(h.c.getSnapshot().runningId).toBe(h.tfId);
    const call = h.calls.find((x) => x.name === "getAnalyzerData")!;
    expect(call.params).toEqual(["out", true, 48000, "impulse", 20, 20000, 1, -12, [], false, true]);
    h.answer("getAnalyzerData", JSON.stringify(ok));
    await run;
    const doc = h.c.getSnapshot().doc;
    expect(h.c.getSnapshot().runningId).toBe("");
    expect(doc.results[h.tfId].key).toBe("1|out|path|48000|impulse|20|20000|1|-12|");
    expect(doc.analyses.find((a) => a.kind === "magnitude")!.settings.yAxis).toMatchObject({ minimum: -5, maximum: 5 });
    expect(doc.analyses.find((a) => a.kind === "phase")!.settings.yAxis).toMatchObject({ minimum: -180, maximum: 180 });
    const sent = h.calls.filter((x) => x.name === "setAnalyzerWorkspace").at(-1)!;
    // Our own document coming back with the next snapshot is recognised and ignored.
    h.state.analyzerWorkspace = JSON.parse(sent.params[0] as string);
    const before = h.c.getSnapshot();
    h.c.receiveState(h.state);
    expect(h.c.getSnapshot()).toBe(before);
  });

  it.each([
    ["unparsable text", (h: ReturnType<typeof harness>) => h.answer("getAnalyzerData", "{nope"), "Analyzer returned an invalid result."],
    ["a failed call", (h: ReturnType<typeof harness>) => h.calls.find((x) => x.name === "getAnalyzerData")!.reject(new Error("x")), "Analyzer could not complete this calculation."],
  ])("stores an error result for %s", async (_label, finish, message) => {
    const h = harness();
    const run = h.c.analyze(h.tfId);
    finish(h);
    await run;
    expect(h.c.getSnapshot().doc.results[h.tfId].data).toEqual({ status: "error", message });
  });

  it.each(["magnitude", "groupDelay"] as const)("stores the %s graph's curve as drawn as a snapshot", (kind) => {
    const h = harness();
    const graph = h.c.getSnapshot().doc.analyses.find((a) => a.kind === kind)!;
    // The group delay comes with the native answer, not with the stored result.
    const answer: AcousticAnswer = {
      members: { electrical: { frequenciesHz: [100, 1000], magnitudeDb: [-2, -2], phaseDegrees: [0, -9], groupDelayMs: [0.25, 0.25] } },
      sum: null, sumMessage: "", error: "",
    };
    const curves = transferFunctionCurves(kind, ok, answer, null, null, true, "1/3");
    h.c.storeCurrent(graph.id, graphLayers(curves.result, [], graph, curves.derived));
    h.c.storeCurrent(graph.id, graphLayers(curves.result, [], graph, curves.derived));
    const traces = h.c.getSnapshot().doc.traces;
    expect(traces.map((t) => [t.analysisId, t.name, t.source, t.yValues])).toEqual([
      [graph.id, "Snapshot 1", "stored", kind === "magnitude" ? [-2, -2] : [0.25, 0.25]],
      [graph.id, "Snapshot 2", "stored", kind === "magnitude" ? [-2, -2] : [0.25, 0.25]],
    ]);
    // Nothing drawn yet, nothing stored.
    h.c.storeCurrent(graph.id, []);
    expect(h.c.getSnapshot().doc.traces.length).toBe(2);
  });

  it("copies a transfer function and pastes it onto an Output", () => {
    const h = harness();
    h.c.copy(h.tfId, false);
    h.c.paste("out", "Output 1", []);
    expect(h.c.getSnapshot().doc.transferFunctions.map((t) => t.name)).toEqual(["Transfer Function", "Transfer Function 2"]);
    expect(h.calls.filter((x) => x.name === "setAnalyzerWorkspace")).toHaveLength(1);
  });

  it("sends edits made within one frame as one document, after the frame, keeping them over a snapshot meanwhile", () => {
    const calls: unknown[][] = [];
    let flush = () => {};
    const state = { analysisRevision: 1, sampleRateHz: 48000, analyzerWorkspace: {} as unknown };
    const c = createAnalyzerController({
      invoke: (name, ...params) => (calls.push([name, ...params]), Promise.resolve(true)),
      state: () => state,
      isOutput: () => true,
      reportError: () => {},
      scheduleSend: (send) => { flush = send; },
    });
    c.receiveState(state);
    c.update((d) => addTransferFunction(d, "out"));
    c.update((d) => addTransferFunction(d, "out"));
    c.receiveState({ ...state, analyzerWorkspace: { transferFunctions: [{ targetId: "elsewhere" }] } });
    expect(calls).toHaveLength(0);
    flush();
    expect(calls).toHaveLength(1);
    expect(JSON.parse(calls[0][1] as string).transferFunctions.map((t: { name: string }) => t.name)).toEqual(["Transfer Function", "Transfer Function 2"]);
  });

  it("asks what the stored document became and notes it; held edits go once, when released", async () => {
    const calls: unknown[][] = [];
    const noted: unknown[] = [];
    const state = { analysisRevision: 1, sampleRateHz: 48000, analyzerWorkspace: {} as unknown };
    const c = createAnalyzerController({
      invoke: (name, ...params) => (calls.push([name, ...params]), Promise.resolve({ analyzerWorkspaceRevision: calls.length + 40, analyzerWorkspaceTag: "t" })),
      state: () => state,
      isOutput: () => true,
      reportError: () => {},
      noteStored: (stored) => noted.push(stored),
    });
    c.receiveState(state);
    c.update((d) => addTransferFunction(d, "out"));
    expect(calls).toHaveLength(1);
    expect(calls[0][2]).toBe(true);
    await Promise.resolve();
    expect(noted).toEqual([{ revision: 41, tag: "t" }]);
    c.holdSends(true);
    c.update((d) => addTransferFunction(d, "out"));
    c.update((d) => addTransferFunction(d, "out"));
    expect(calls).toHaveLength(1);
    c.holdSends(false);
    expect(calls).toHaveLength(2);
    expect(JSON.parse(calls[1][1] as string).transferFunctions).toHaveLength(3);
    c.holdSends(true);
    c.holdSends(false);
    expect(calls).toHaveLength(2);
  });

  it("drops an answer after a newer run or a deletion, and clears the mark on cancel", async () => {
    const h = harness();
    const first = h.c.analyze(h.tfId);
    h.c.forgetRun();
    h.answer("getAnalyzerData", JSON.stringify(ok));
    await first;
    expect(h.c.getSnapshot().doc.results[h.tfId]).toBeUndefined();
    const second = h.c.analyze(h.tfId);
    h.answer("getAnalyzerData", JSON.stringify({ status: "cancelled", message: "Analysis was replaced by a newer request." }));
    await second;
    expect(h.c.getSnapshot()).toMatchObject({ runningId: "" });
    expect(h.c.getSnapshot().doc.results[h.tfId]).toBeUndefined();
  });

  it("imports a trace file through the dialog seam and reports refused files", async () => {
    const h = harness();
    const graph = h.c.getSnapshot().doc.analyses.find((a) => a.kind === "magnitude")!;
    const imported = h.c.importTrace(graph.id);
    h.answer("importAnalyzerTrace", JSON.stringify({ fileName: "woofer.near.frd", content: "20 1 0\n200 2 0\n2000 3 0" }));
    expect(await imported).toBe(1);
    expect(h.c.getSnapshot().doc.traces[0]).toMatchObject({ name: "woofer.near", source: "imported", xValues: [20, 200, 2000] });
    // An SPL curve far above the default range is brought into view on a graph the user left alone.
    const spl = h.c.importTrace(graph.id, true, ok);
    h.answer("importAnalyzerTrace", JSON.stringify({ fileName: "spl.frd", content: "100 84\n1000 88\n10000 86" }));
    await spl;
    expect(h.c.getSnapshot().doc.analyses.find((a) => a.id === graph.id)!.settings.yAxis).toMatchObject({ minimum: -10, maximum: 95 });
    const refused = h.c.importTrace(graph.id);
    h.answer("importAnalyzerTrace", JSON.stringify({ fileName: "x.txt", content: "1 2" }));
    expect(await refused).toBeNull();
    const cancelled = h.c.importTrace(graph.id);
    h.answer("importAnalyzerTrace", false);
    expect(await cancelled).toBeNull();
    expect(h.errors).toEqual(["The trace file must contain at least two numeric rows."]);
  });

  it("sets an Output's driver from the chosen file and reports an unreadable one", async () => {
    const h = harness();
    const set = h.c.setDriver("out");
    h.answer("importAnalyzerTrace", JSON.stringify({ fileName: "Woofer.frd", content: "20 80\n100 88\n" }));
    expect(await set).toBe(true);
    expect(h.c.getSnapshot().doc.driverResponses).toMatchObject([{ targetId: "out", name: "Woofer.frd", minimumPhase: true }]);
    const bad = h.c.setDriver("out");
    h.answer("importAnalyzerTrace", JSON.stringify({ fileName: "x.txt", content: "nothing" }));
    expect(await bad).toBe(false);
    expect(h.errors).toEqual(["The trace file must contain at least two numeric rows."]);
  });

  it.each([
    ["accepted", true, 2],
    ["declined", false, 1],
  ])("offers a magnitude file's phase column to the Phase graph (%s)", async (_label, accept, count) => {
    const h = harness();
    const graph = h.c.getSnapshot().doc.analyses.find((a) => a.kind === "magnitude")!;
    const asked: string[] = [];
    const run = h.c.importTrace(graph.id, true, null, async (name) => (asked.push(name), accept));
    h.answer("importAnalyzerTrace", JSON.stringify({ fileName: "Tweeter.frd", content: "1000 90 10\n2000 91 -20\n" }));
    await run;
    const { traces, analyses } = h.c.getSnapshot().doc;
    expect(asked).toEqual(["Tweeter.frd"]);
    expect(traces).toHaveLength(count);
    if (accept) {
      expect(traces[1]).toMatchObject({ name: "Tweeter", color: traces[0].color, yValues: [10, -20], analysisId: analyses.find((a) => a.kind === "phase")!.id });
    }
  });

  it("refreshes a result without selecting it or moving its axes, and keeps the curves when a run is cancelled", async () => {
    const h = harness();
    h.c.update((d) => ({ ...d, selectedTransferFunctionId: "", selectedTargetId: "" }));
    const axes = h.c.getSnapshot().doc.analyses[0].settings;
    const run = h.c.refresh(h.tfId);
    h.answer("getAnalyzerData", JSON.stringify(ok));
    await run;
    let doc = h.c.getSnapshot().doc;
    expect(doc.results[h.tfId].data).toEqual(ok);
    expect(doc.selectedTransferFunctionId).toBe("");
    expect(doc.analyses[0].settings).toBe(axes);
    h.state.analysisRevision = 2;
    const cancelled = h.c.refresh(h.tfId);
    h.answer("getAnalyzerData", JSON.stringify({ status: "cancelled" }));
    await cancelled;
    doc = h.c.getSnapshot().doc;
    expect(doc.results[h.tfId].key.startsWith("1|")).toBe(true);
    // A result whose path reads as before is taken as current.
    h.c.takeAsCurrent([h.tfId, "gone"]);
    expect(h.c.getSnapshot().doc.results[h.tfId]).toEqual({ key: "2|out|path|48000|impulse|20|20000|1|-12|", data: ok });
  });
});
