import { describe, expect, it } from "vitest";
import { createPreviewBackend } from "./previewBackend";

function preview() {
  const backend = createPreviewBackend();
  const call = (name: string, ...params: unknown[]) => backend.invoke(name, params);
  const state = () => JSON.parse(call("getState") as string);
  return { call, state };
}

describe("preview backend", () => {
  it("starts with a stopped stereo two-way project", () => {
    const { state } = preview();
    const s = state();
    expect(s).toMatchObject({
      running: false, masterMute: true, masterVolumeDb: 0, sampleRateHz: 48000, bufferSize: 256,
      deviceName: "system", inputDeviceName: "system", outputDeviceName: "system",
      settingsRevision: 1, analysisRevision: 1, analyzerWorkspaceRevision: 0, appVersion: "0.14.0", buildNumber: "41",
      projectName: "Untitled", speakerConfiguration: "stereo",
    });
    expect(s.inputChannelNames[15]).toBe("Input 16");
    expect(s.outputChannelNames[0]).toBe("Output 1");
    expect(s.inputs.map((i: { outputs: string[] }) => i.outputs)).toEqual([["out1", "out2"], ["out3", "out4"]]);
    const at = (id: string) => s.canvas.nodes.find((n: { id: string }) => n.id === id);
    expect([at("in1").x, at("in1").y, at("in2").y]).toEqual([72, 134, 366]);
    expect([at("out1").x, at("out1").y, at("out4").y]).toEqual([760, 76, 424]);
    expect(s.canvas.connections).toHaveLength(4);
  });

  it("answers editing calls with revisions, ids, false and -1 like the native side", () => {
    const { call, state } = preview();
    expect(call("setParameter", "masterVolumeDb", -6, "gesture1")).toEqual({ settingsRevision: 2, value: -6 });
    expect(call("setParameter", "masterVolumeDb", -7, "gesture1")).toEqual({ settingsRevision: 3, value: -7 });
    expect(call("setParameter", "nodes.nothing.gainDb", 1)).toBe(-1);
    expect(call("setParameter", "masterVolumeDb")).toBe(-1);
    expect(call("addCanvasModule", "Gain", 300, 100)).toBe("node1");
    expect(call("addCanvasModule", "Peaking Filter", 300, 220)).toBe("node2");
    expect(call("addCanvasModule", "Empty", 300, 100)).toBe(false);
    expect(call("connectCanvasNodes", "in1", "node1")).toBe("connection5");
    expect(call("connectCanvasNodes", "in2", "node1")).toBe(false);
    expect(call("moveCanvasNode", "node1", 320, 120)).toBe(true);
    expect(call("setPeakingParameters", "nodes.node2", 2000, 3, 2, "drag")).toMatchObject({ frequencyHz: 2000, gainDb: 3, q: 2 });
    expect(call("setPeakingParameters", "nodes.node2", Number.NaN, 3, 2)).toBe(-1);
    expect(call("setParameter", "nodes.node1.delaySamples", 48)).toMatchObject({ value: 48 });
    const s = state();
    expect(s.masterVolumeDb).toBe(-7);
    expect(s.canvas.nodes.find((n: { id: string }) => n.id === "node2").processor.eq[0]).toMatchObject({ frequencyHz: 2000, gainDb: 3, q: 2 });
    expect(s.canvas.nodes.find((n: { id: string }) => n.id === "node1").processor).toMatchObject({ delayUs: 1000, delaySamples: 48 });
    expect(s.analysisRevision).toBeGreaterThanOrEqual(s.settingsRevision);
    expect(call("insertModule", "output", 0, "out", "left")).toBe("module1");
    expect(call("configureModule", "output", 0, "module1", "Gain")).toBeGreaterThan(0);
    expect(call("createCanvasSubmodule", ["node1", "node2"], 400, 200)).toBe("submodule1");
    expect(call("setCanvasItemsLocked", ["submodule1"], true)).toBeGreaterThan(0);
    expect(call("ungroupCanvasSubmodule", "submodule1")).toBe(false);
    expect(call("createCanvasSubmodule", [], 600, 200)).toBe("submodule2");
    expect(call("createCanvasSubmodule", ["in1"], 600, 400)).toBe(false);
  });

  it("undoes a gesture as one step and refuses history while running", () => {
    const { call, state } = preview();
    call("setParameter", "masterVolumeDb", -6, "g");
    call("setParameter", "masterVolumeDb", -9, "g");
    expect(state().canUndo).toBe(true);
    expect(call("setRunning", true)).toBeGreaterThan(0);
    expect(call("undo")).toBe(-1);
    call("setRunning", false);
    expect(call("undo")).toBeGreaterThan(0);
    expect(state()).toMatchObject({ masterVolumeDb: 0, canUndo: false, canRedo: true });
    expect(call("undo")).toBe(-1);
    call("redo");
    expect(state().masterVolumeDb).toBe(-9);
  });

  it("refuses to run an empty canvas and answers the fixed functions", () => {
    const { call, state } = preview();
    expect(call("resetProject", "empty", [])).toBe(true);
    expect(state().canvas.nodes).toHaveLength(0);
    expect(call("setRunning", true)).toBe(-1);
    expect(call("resetProjectForCurrentDevice")).toBe(true);
    expect(state().canvas.nodes.map((n: { id: string }) => n.id)).toEqual(["in1", "in2", "in3", "in4", "out1", "out2", "out3", "out4"]);
    // The product on Linux: its drivers and its home folders.
    expect(call("getRecentProjects")).toEqual([
      { name: "Listening Room.corv", path: "/home/studio/Corvana/Listening Room.corv" },
      { name: "Studio Monitor.corv", path: "/home/studio/Corvana/Studio Monitor.corv" },
    ]);
    const setup = JSON.parse(call("getAudioSetup") as string);
    expect(setup).toMatchObject({ currentType: "JACK", inputDeviceName: "system", outputDeviceName: "system" });
    expect(setup.types.map((t: { name: string }) => t.name)).toEqual(["JACK", "ALSA"]);
    for (const t of setup.types) {
      expect(t.inputDevices.at(-1)).toBe("Computer Audio");
      expect([t.inputDevices.length, t.outputDevices.length]).toEqual([t.inputDeviceChannelCounts.length, t.outputDeviceChannelCounts.length]);
    }
    expect(JSON.parse(call("getAnalyzerData", "out1") as string)).toMatchObject({ status: "ok" });
    expect(call("importAnalyzerTrace")).toBe(false);
    for (const name of ["exportAnalyzerPng", "openRecentProject", "clearRecentProjects", "noSuchFunction"]) expect(call(name)).toBe(true);
    expect(call("hasUnsavedChanges")).toBe(true);
    expect(call("saveProject")).toBe(true);
    expect([call("hasUnsavedChanges"), state().hasUnsavedChanges]).toEqual([false, false]);
    expect(call("setClipboardText", "hello")).toBe(true);
    expect(call("getClipboardText")).toBe("hello");
    expect(call("setWorkspaceState", "modulesWidth", 900)).toBe(true);
    expect(JSON.parse(call("getWorkspaceState") as string).modulesWidth).toBe(420);
  });
});
