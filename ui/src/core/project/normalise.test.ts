import { describe, expect, it } from "vitest";
import { normaliseState } from "./normaliseState";
import { DEFAULT_WORKSPACE, normaliseWorkspace, withWorkspaceValue, workspacesEqual } from "./normaliseWorkspace";

describe("normaliseWorkspace", () => {
  it.each([
    ["a section it does not know and an oversize sidebar", { navigationSection: "settings", modulesWidth: 900 }, { navigationSection: "library", modulesWidth: 420 }],
    ["JSON text", '{"navigationSection":"analyzer","inspectorHeight":100}', { navigationSection: "analyzer", inspectorHeight: 280 }],
    ["a detached Inspector", { inspectorDetached: true }, { inspectorDetached: false }],
    ["an oversize monitor and hidden panels", { ioMonitorWidth: 1000, modulesVisible: false, ioMonitorDetached: true }, { ioMonitorWidth: 420, modulesVisible: false, ioMonitorDetached: true }],
    ["a selection that is no text", { selectedNodeId: 5 }, { selectedNodeId: "" }],
    ["text that is no JSON", "{", {}],
    ["nothing", null, {}],
  ])("%s", (_name, raw, expected) => {
    expect(normaliseWorkspace(raw)).toEqual({ ...DEFAULT_WORKSPACE, ...expected });
  });

  it("drops an update that changes nothing and clamps the one that does", () => {
    const w = normaliseWorkspace({});
    expect(withWorkspaceValue(w, "modulesWidth", 280)).toBe(w);
    const wider = withWorkspaceValue(w, "modulesWidth", 5000);
    expect(wider.modulesWidth).toBe(420);
    expect(workspacesEqual(wider, w)).toBe(false);
  });
});

describe("normaliseState", () => {
  it("makes figures finite, locks boolean and Subsystems complete", () => {
    const s = normaliseState({
      settingsRevision: 7,
      masterVolumeDb: null,
      dsp: { currentPercent: "x", callbackTimeMs: 0.2 },
      inputs: [{ volumeDb: null, mute: true }],
      outputs: [{ volumeDb: -3 }],
      canvas: {
        nodes: [{ id: "in1", locked: 1 }, { id: "node1" }],
        connections: [],
        submodules: [{ id: "submodule1", inputs: [{ id: "input1" }], outputs: [] }, { name: 4, inputPorts: [{ id: "p" }], inputs: [{ id: "q" }] }],
      },
    })!;
    expect(s.analysisRevision).toBe(7);
    expect(s.analyzerWorkspaceRevision).toBe(0);
    expect(s.masterVolumeDb).toBe(0);
    expect(s.dsp).toEqual({ currentPercent: 0, callbackTimeMs: 0.2, deadlineMisses: 0 });
    expect(s.inputs[0]).toEqual({ volumeDb: 0, mute: true });
    expect(s.outputs[0].volumeDb).toBe(-3);
    expect(s.canvas!.nodes.map((n) => n.locked)).toEqual([true, false]);
    expect(s.canvas!.submodules[0]).toMatchObject({
      id: "submodule1", parentSubmoduleId: "", name: "Subsystem", x: 0, y: 0, nodeIds: [], locked: false,
      inputPorts: [{ id: "input1" }], outputPorts: [],
    });
    expect(s.canvas!.submodules[1]).toMatchObject({ id: "", name: "Subsystem", inputPorts: [{ id: "p" }] });
  });

  it("passes a snapshot without a canvas through apart from the revisions", () => {
    expect(normaliseState({ settingsRevision: 3, analysisRevision: 2, masterVolumeDb: null })).toEqual({
      settingsRevision: 3, analysisRevision: 2, analyzerWorkspaceRevision: 0, masterVolumeDb: null,
    });
    expect(normaliseState("not an object")).toBeNull();
    expect(normaliseState([1])).toBeNull();
  });
});
