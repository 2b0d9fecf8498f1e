import { describe, expect, it, vi } from "vitest";
import { interpretMutationResult } from "./commitMutation";
import { createProjectSession } from "./session";
import { createMeterStore } from "../store/meterStore";
import { initialState, TELEMETRY_LIGHT_FIELDS } from "./types";

/** Lets answered promises and scheduled refreshes run. */
async function flush() {
  for (let i = 0; i < 10; ++i) await Promise.resolve();
}

/** A native side whose answers the test controls; getState reports the current revision. */
function harness(nodes: unknown[] = []) {
  let revision = 5;
  const calls: string[] = [];
  const pending: ((value: unknown) => void)[] = [];
  const invoke = vi.fn((name: string, ..._params: unknown[]) => {
    calls.push(name);
    if (name === "getState") {
      return Promise.resolve(JSON.stringify({ settingsRevision: revision, analyzerWorkspaceRevision: 0, masterVolumeDb: -3, canvas: { nodes, connections: [] }, inputs: [], outputs: [] }));
    }
    return new Promise((resolve) => pending.push(resolve));
  });
  const session = createProjectSession({ invoke, meters: createMeterStore(), schedule: (fn) => fn(), log: () => {} });
  return {
    session,
    calls,
    refreshes: () => calls.filter((c) => c === "getState").length,
    setRevision: (r: number) => (revision = r),
    settle: async (value: unknown) => {
      pending.shift()!(value);
      await flush();
    },
  };
}


describe("commitMutation", () => {
  it.each([
    [true, { ok: true, revision: null }],
    [0, { ok: true, revision: 0 }],
    [12, { ok: true, revision: 12 }],
    ["9", { ok: true, revision: 9 }],
    [-1, { ok: false }],
    [false, { ok: false }],
    [null, { ok: false }],
    [undefined, { ok: false }],
    ["node3", { ok: false }],
    [{ settingsRevision: 7, value: 18 }, { ok: true, revision: 7, stored: { value: 18 } }],
    [{ settingsRevision: -1, value: 18 }, { ok: false }],
    [{ value: 18 }, { ok: false }],
  ])("reads %o as %o", (result, outcome) => {
    expect(interpretMutationResult(result)).toEqual(outcome);
  });

  it.each([
    [true, true, 0],
    [0, true, 0],
    [-1, false, 1],
    [false, false, 1],
    [null, false, 1],
  ])("answer %o succeeds: %s, refreshes %i times", async (answer, ok, refreshes) => {
    const h = harness();
    h.session.applyLocal("masterVolumeDb", -20);
    const result = h.session.commitMutation("setParameter", "masterVolumeDb", -20);
    expect(h.session.editsInFlight()).toBe(1);
    await h.settle(answer);
    expect(await result).toBe(ok);
    expect(h.session.editsInFlight()).toBe(0);
    expect(h.refreshes()).toBe(refreshes);
    // A failure puts the native truth back; a success keeps the optimistic value.
    expect(h.session.getSnapshot().state.masterVolumeDb).toBe(ok ? -20 : -3);
  });

  it("shows the value the engine stored unless the page has a newer one", async () => {
    const h = harness();
    h.session.applyLocal("masterVolumeDb", -20);
    const typed = h.session.commitMutation("setParameter", "masterVolumeDb", -20);
    await h.settle({ settingsRevision: 6, value: -19.5 });
    expect(await typed).toBe(true);
    expect(h.session.getSnapshot().state.masterVolumeDb).toBe(-19.5);

    h.session.applyLocal("masterVolumeDb", -30);
    const first = h.session.commitMutation("setParameter", "masterVolumeDb", -30, "drag");
    h.session.applyLocal("masterVolumeDb", -31);
    await h.settle({ settingsRevision: 7, value: -30.5 });
    await first;
    expect(h.session.getSnapshot().state.masterVolumeDb).toBe(-31);
  });

  it("shows the band a filter function stored", async () => {
    const band = { enabled: true, type: "Peaking", frequencyHz: 1000, gainDb: 0, q: 1 };
    const h = harness([{ id: "node1", type: "Peaking Filter", channelIndex: -1, x: 0, y: 0, locked: false, processor: { eqBandCount: 1, eq: [band] } }]);
    await h.session.refresh();
    const sent = h.session.commitMutation("setPeakingParameters", "nodes.node1", 12, 3, 2, "direct");
    await h.settle({ settingsRevision: 6, frequencyHz: 18, gainDb: 3, q: 2 });
    expect(await sent).toBe(true);
    expect(h.session.getSnapshot().state.canvas!.nodes[0].processor!.eq![0]).toEqual({ ...band, frequencyHz: 18, gainDb: 3, q: 2 });
  });

  it("raises the known revision to the answer", async () => {
    const h = harness();
    const result = h.session.commitMutation("setParameter", "masterVolumeDb", -1);
    await h.settle(42);
    await result;
    expect(h.session.knownRevisions().settings).toBe(42);
  });
});

describe("telemetry reconciliation", () => {
  it("defers the refresh while an edit is in flight; the next telemetry after it settles refreshes", async () => {
    const h = harness();
    await h.session.refresh();
    expect(h.refreshes()).toBe(1);
    const edit = h.session.commitMutation("setParameter", "masterVolumeDb", -1);
    h.session.handleTelemetry({ settingsRevision: 7 });
    await flush();
    expect(h.refreshes()).toBe(1);
    expect(h.session.knownRevisions().settings).toBe(7);
    await h.settle(6);
    await edit;
    // The same revision again: nothing new to read.
    h.session.handleTelemetry({ settingsRevision: 7 });
    await flush();
    expect(h.refreshes()).toBe(1);
    h.setRevision(8);
    h.session.handleTelemetry(JSON.stringify({ settingsRevision: 8 }));
    await flush();
    expect(h.refreshes()).toBe(2);
    expect(h.session.knownRevisions().settings).toBe(8);
  });

  it("refreshes once for a new analyzer-workspace revision together with a new settings revision", async () => {
    const h = harness();
    await h.session.refresh();
    h.session.handleTelemetry({ settingsRevision: 9, analyzerWorkspaceRevision: 2 });
    await flush();
    expect(h.refreshes()).toBe(2);
    expect(h.session.knownRevisions()).toEqual({ settings: 5, analyzerWorkspace: 0 });
  });

  it("does not read back the Analyzer document this window stored, but a later one", async () => {
    const h = harness();
    await h.session.refresh();
    h.session.noteAnalyzerWorkspaceStored({ revision: 3, tag: "a" });
    h.session.noteAnalyzerWorkspaceStored({ revision: 2, tag: "b" });
    h.session.handleTelemetry({ settingsRevision: 5, analyzerWorkspaceRevision: 3 });
    await flush();
    expect(h.refreshes()).toBe(1);
    h.session.handleTelemetry({ settingsRevision: 5, analyzerWorkspaceRevision: 4 });
    await flush();
    expect(h.refreshes()).toBe(2);
  });

  it("names the Analyzer document it holds; a snapshot without it keeps that document", async () => {
    const doc = { transferFunctions: [] };
    const answers = [
      { settingsRevision: 1, analyzerWorkspaceTag: "t1", analyzerWorkspace: doc },
      { settingsRevision: 2, analyzerWorkspaceTag: "t1" },
      { settingsRevision: 3, analyzerWorkspaceTag: "t2", analyzerWorkspace: { other: true } },
      { settingsRevision: 4, analyzerWorkspaceTag: "t3" },
    ];
    const asked: unknown[] = [];
    const session = createProjectSession({
      invoke: async (_name, ...params) => (asked.push(params[0]), JSON.stringify(answers.shift())),
      meters: createMeterStore(),
      log: () => {},
    });
    await session.refresh();
    await session.refresh();
    expect(session.getSnapshot().state.analyzerWorkspace).toEqual(doc);
    await session.refresh();
    session.noteAnalyzerWorkspaceStored({ revision: 9, tag: "t3" });
    await session.refresh();
    expect(asked).toEqual(["", "t1", "t1", "t3"]);
    expect(session.getSnapshot().state.analyzerWorkspace).toEqual({ other: true });
  });

  it("reads the state once at a time; asked meanwhile, once more afterwards for all who asked", async () => {
    const finish: Array<() => void> = [];
    let reads = 0;
    const session = createProjectSession({
      invoke: () => new Promise((resolve) => finish.push(() => resolve(JSON.stringify({ settingsRevision: ++reads })))),
      meters: createMeterStore(),
      log: () => {},
    });
    const first = session.refresh();
    const second = session.refresh();
    const third = session.refresh();
    // Telemetry asking for a read meanwhile is served by the one that follows.
    session.handleTelemetry({ settingsRevision: 50 });
    await flush();
    expect(finish).toHaveLength(1);
    finish.shift()!();
    await first;
    await flush();
    expect(finish).toHaveLength(1);
    finish.shift()!();
    await Promise.all([second, third]);
    await flush();
    expect(finish).toHaveLength(0);
    expect(session.getSnapshot().state.settingsRevision).toBe(2);
    // A read started directly serves the telemetry's scheduled one.
    session.handleTelemetry({ settingsRevision: 60 });
    const direct = session.refresh();
    await flush();
    expect(finish).toHaveLength(1);
    finish.shift()!();
    await direct;
    await flush();
    expect(finish).toHaveLength(0);
  });

  it("copies changed light fields into the state, meters into the store", () => {
    const meters = createMeterStore();
    const session = createProjectSession({ invoke: () => Promise.resolve(true), meters, schedule: () => {}, log: () => {} });
    const before = session.getSnapshot();
    const payload = { running: true, masterVolumeDb: -4, settingsRevision: 0, canUndo: true, dsp: { currentPercent: 12.5 }, outputMeters: [{ peakDb: -6, rmsDb: -9, clip: false }] };
    session.handleTelemetry(payload);
    const after = session.getSnapshot();
    expect(after).not.toBe(before);
    expect(after.state).toMatchObject({ running: true, masterVolumeDb: -4, canUndo: true, analysisRevision: 0 });
    expect(meters.getSnapshot().dsp.currentPercent).toBe(12.5);
    expect(meters.getSnapshot().outputMeters).toEqual([{ peakDb: -6, rmsDb: -9, clip: false }]);
    // Meter traffic alone leaves the page state untouched.
    session.handleTelemetry({ ...payload, dsp: { currentPercent: 13 } });
    expect(session.getSnapshot()).toBe(after);
  });

  it.each([
    ["no settingsRevision", { running: true }, { running: true, settingsRevision: 3, analysisRevision: 4 }],
    ["non-numeric revisions", { settingsRevision: "7", analysisRevision: null, running: true }, { settingsRevision: 3, analysisRevision: 4 }],
    ["NaN and infinite numbers", { settingsRevision: NaN, masterVolumeDb: Infinity, running: true }, { settingsRevision: 3, analysisRevision: 4, masterVolumeDb: -6 }],
    ["a settingsRevision alone", { settingsRevision: 9 }, { settingsRevision: 9, analysisRevision: 9 }],
    ["fields of the wrong kind", { running: "yes", canUndo: 1, bufferSize: "256", settingsRevision: 3, analysisRevision: 4 }, { running: false, canUndo: false, bufferSize: 256, settingsRevision: 3 }],
  ] as const)("keeps the state sound with telemetry holding %s", async (_case, payload, expected) => {
    const state = { ...initialState(), settingsRevision: 3, analysisRevision: 4, masterVolumeDb: -6, bufferSize: 256 };
    const session = createProjectSession({ invoke: async () => state, meters: createMeterStore(), schedule: () => {}, log: () => {} });
    await session.refresh();
    session.handleTelemetry(payload);
    const after = session.getSnapshot().state;
    expect(after).toMatchObject(expected);
    for (const key of TELEMETRY_LIGHT_FIELDS) expect(typeof after[key]).toBe(typeof initialState()[key]);
    expect(Number.isFinite(after.analysisRevision)).toBe(true);
    expect(session.knownRevisions().settings).toBe(expected.settingsRevision);
  });

  it("keeps optimistic values against telemetry that arrives while an edit is in flight", async () => {
    const h = harness();
    await h.session.refresh();
    h.session.handleTelemetry({ settingsRevision: 5, masterVolumeDb: -3 });
    h.session.applyLocal("masterVolumeDb", -3.1);
    const first = h.session.commitMutation("setParameter", "masterVolumeDb", -3.1, "volume-a");
    await h.settle(6);
    await first;
    h.session.applyLocal("masterVolumeDb", -3.2);
    const second = h.session.commitMutation("setParameter", "masterVolumeDb", -3.2, "volume-b");
    // Sent after the first edit, before the second reached the engine.
    h.session.handleTelemetry({ settingsRevision: 6, masterVolumeDb: -3.1 });
    expect(h.session.getSnapshot().state.masterVolumeDb).toBe(-3.2);
    await h.settle(7);
    await second;
    h.session.handleTelemetry({ settingsRevision: 7, masterVolumeDb: -3.2 });
    expect(h.session.getSnapshot().state.masterVolumeDb).toBe(-3.2);
    // The engine's own later change still comes through.
    h.session.handleTelemetry({ settingsRevision: 8, masterVolumeDb: -10 });
    expect(h.session.getSnapshot().state.masterVolumeDb).toBe(-10);
  });

  it("corrects a local value that unchanged telemetry contradicts once no edit is in flight", async () => {
    const h = harness();
    await h.session.refresh();
    const stopped = { running: false, settingsRevision: 5, dsp: { currentPercent: 0 } };
    h.session.handleTelemetry(stopped);
    // Run succeeds, then a safety stop ends it before the next telemetry.
    const run = h.session.commitMutation("setRunning", true);
    h.session.handleTelemetry(stopped);
    await h.settle(5);
    await run;
    h.session.applyRootLocal("running", true);
    h.session.applyLocal("masterVolumeDb", -20);
    const edit = h.session.commitMutation("setParameter", "masterVolumeDb", -20);
    h.session.handleTelemetry(stopped);
    expect(h.session.getSnapshot().state).toMatchObject({ running: true, masterVolumeDb: -20 });
    await h.settle(6);
    await edit;
    h.session.handleTelemetry({ ...stopped, masterVolumeDb: -20 });
    expect(h.session.getSnapshot().state).toMatchObject({ running: false, masterVolumeDb: -20 });
  });
});

describe("updateWorkspace", () => {
  it("normalises, keeps the workspace object for a change that changes nothing and sends when asked", () => {
    const invoke = vi.fn((_name: string, ..._p: unknown[]) => Promise.resolve(true));
    const session = createProjectSession({ invoke, meters: createMeterStore(), log: () => {} });
    session.updateWorkspace("modulesWidth", 1000);
    expect(session.getSnapshot().workspace.modulesWidth).toBe(420);
    expect(invoke).toHaveBeenCalledWith("setWorkspaceState", "modulesWidth", 1000);
    // A resize: applied locally while dragging, sent once at the release.
    session.updateWorkspace("inspectorHeight", 300, false);
    expect(session.getSnapshot().workspace.inspectorHeight).toBe(300);
    expect(invoke).toHaveBeenCalledTimes(1);
    const before = session.getSnapshot();
    session.updateWorkspace("inspectorHeight", 300);
    expect(session.getSnapshot()).toBe(before);
    expect(invoke).toHaveBeenLastCalledWith("setWorkspaceState", "inspectorHeight", 300);
  });
});
