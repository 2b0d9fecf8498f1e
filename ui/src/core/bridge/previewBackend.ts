// A small in-page stand-in for the native side, so the page can be shown and
// exercised in an ordinary browser. Editing follows simplified versions of the
// engine's rules (parameter paths exactly: the page's own rules) and answers
// with the same kinds of values (revision, stored parameter values, new id,
// false or -1).
import { applyFilterLocal, applyLocal, readParameter } from "../project/applyLocal";
import { normaliseWorkspace, withWorkspaceValue } from "../project/normaliseWorkspace";
import { previewAnalyzeAcoustic } from "./previewAcoustic";
import type { WorkspaceKey } from "../project/types";

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export const BLOCK_KINDS = [
  "Gain", "IIR Filter", "Delay", "FIR Filter", "Peaking Filter", "High Shelving Filter", "Low Shelving Filter",
  "Low Pass Filter", "High Pass Filter", "Add", "Subtract", "Multiply", "Divide",
] as const;

const MAX_BLOCKS = 64;
const MAX_HISTORY = 32;
const ROW = 116;

function band(enabled: boolean) {
  return { enabled, type: "Peaking", frequencyHz: 1000, gainDb: 0, q: 1 };
}

function bands(firstEnabled: boolean) {
  return Array.from({ length: 16 }, (_, k) => band(firstEnabled && k === 0));
}

function defaultFir() {
  return { enabled: true, fileName: "No file loaded", sampleRateHz: 48000, taps: 1 };
}

function processorFor(kind: string): Json {
  const p: Json = {
    bypassed: false, gainDb: 0, polarityInverted: false, delayUs: 0, fir: defaultFir(), eqBandCount: 1, eq: bands(true),
  };
  if (kind === "Divide") Object.assign(p, { divideFloorDb: -120, divideLimitDb: 20 });
  if (kind.includes("Shelving")) p.shelfOrder = 2;
  if (kind === "Low Pass Filter") Object.assign(p, { lowPassOrder: 2, lowPassShape: "Butterworth" });
  if (kind === "High Pass Filter") Object.assign(p, { highPassOrder: 2, highPassShape: "Butterworth" });
  return p;
}

function newInput(i: number): Json {
  return { physicalChannel: i + 1, volumeDb: 0, mute: false, solo: false, fir: defaultFir(), moduleOrder: ["fir"], insertedModules: [] };
}

function newOutput(o: number, inputIndex: number): Json {
  return {
    physicalChannel: o + 1, inputIndex, volumeDb: 0, gainBypassed: false, gainDb: 0, polarityInverted: false,
    iirBypassed: false, delayBypassed: false, mute: false, solo: false, delayUs: 0, eqBandCount: 1, eq: bands(true),
    moduleOrder: ["gain", "iir", "delay"], insertedModules: [],
  };
}

/** The default project of a layout: inputs at the middle of the outputs they feed. */
export function defaultProject(configuration: string, ways: number[]): Json {
  const inputs = ways.map((_, i) => newInput(i));
  const outputs: Json[] = [];
  const nodes: Json[] = [];
  const connections: Json[] = [];
  let g = 0;
  ways.forEach((w, i) => {
    nodes.push({ id: `in${i + 1}`, type: "Input", channelIndex: i, x: 72, y: 76 + ROW * g + 58 * (w - 1), locked: false });
    for (let k = 0; k < w; ++k) outputs.push(newOutput(outputs.length, i));
    g += w;
  });
  outputs.forEach((o, j) => {
    nodes.push({ id: `out${j + 1}`, type: "Output", channelIndex: j, x: 760, y: 76 + ROW * j, locked: false });
    connections.push({ id: `connection${j + 1}`, source: `in${o.inputIndex + 1}`, target: `out${j + 1}` });
  });
  return {
    schemaVersion: 3, projectName: "Untitled", speakerConfiguration: configuration, waysPerChannel: ways,
    masterMute: true, masterVolumeDb: 0, analyzerWorkspace: {}, inputs, outputs,
    canvas: { version: 6, nodes, connections, submodules: [] },
  };
}

function smallestUnused(prefix: string, used: Iterable<string>): string {
  const taken = new Set(used);
  for (let n = 1; ; ++n) if (!taken.has(prefix + n)) return prefix + n;
}

function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function num(value: unknown, fallback = 0): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : fallback;
}

export interface PreviewBackend {
  invoke(name: string, params: unknown[]): unknown;
}

export function createPreviewBackend(): PreviewBackend {
  let project = defaultProject("stereo", [2, 2]);
  const runtime = {
    running: false, sampleRateHz: 48000, bufferSize: 256, settingsRevision: 1, analysisRevision: 1, analyzerWorkspaceRevision: 0,
  };
  let undoStack: Json[] = [];
  let redoStack: Json[] = [];
  let lastLabel = "";
  let lastTime = 0;
  let clipboard = "";
  let minimizeToTray = false;
  let unsaved = false;
  let workspace = normaliseWorkspace({});
  let blockClipboard: Json | null = null;
  let selectionClipboard: Json[] = [];
  let moduleClipboard: Json[] = [];

  const canvas = () => project.canvas as { nodes: Json[]; connections: Json[]; submodules: Json[] };

  function bump(analysis = true) {
    unsaved = true;
    runtime.settingsRevision += 1;
    if (analysis) runtime.analysisRevision = Math.max(runtime.analysisRevision + 1, runtime.settingsRevision);
  }

  /** Runs an edit on a copy; keeps it and records an undo step only when it succeeds. */
  function edit<T>(label: string, change: (p: Json) => T | false | null): T | false | null {
    const before = clone(project);
    const draft = clone(project);
    const result = change(draft);
    if (result === false || result === null) return result;
    const now = Date.now();
    const coalesce = label.startsWith("parameter:") && label === lastLabel && undoStack.length > 0 &&
      (label.startsWith("parameter:control:") || now - lastTime < 750);
    if (!coalesce) {
      undoStack.push(before);
      if (undoStack.length > MAX_HISTORY) undoStack.shift();
    }
    redoStack = [];
    lastLabel = label;
    lastTime = now;
    project = draft;
    bump();
    return result;
  }

  const revision = <T>(result: T | false | null) => (result === false || result === null ? -1 : runtime.settingsRevision);

  function snapshot(): Json {
    const rate = runtime.sampleRateHz;
    const delayPair = (us: number) => {
      const delaySamples = Math.round((num(us) * rate) / 1e6);
      return { delaySamples, actualDelayUs: rate > 0 ? (delaySamples * 1e6) / rate : 0 };
    };
    const withDelay = (m: Json) => ("delayUs" in m ? { ...m, ...delayPair(m.delayUs) } : m);
    const s = clone(project);
    s.inputs = s.inputs.map((input: Json, i: number) => ({
      ...input, id: `in${i + 1}`, name: `IN${i + 1}`,
      outputs: s.outputs.flatMap((o: Json, k: number) => (o.inputIndex === i ? [`out${k + 1}`] : [])),
      meter: { peakDb: -120, rmsDb: -120, clip: false },
      insertedModules: input.insertedModules.map(withDelay),
    }));
    s.outputs = s.outputs.map((output: Json, o: number) => ({
      ...output, ...delayPair(output.delayUs), id: `out${o + 1}`, name: `OUT${o + 1}`,
      inputId: output.inputIndex >= 0 ? `in${output.inputIndex + 1}` : "",
      meter: { peakDb: -120, rmsDb: -120, clip: false },
      insertedModules: output.insertedModules.map(withDelay),
    }));
    s.canvas.nodes = s.canvas.nodes.map((n: Json) => (n.processor ? { ...n, processor: withDelay(n.processor) } : n));
    s.canvas.submodules = s.canvas.submodules.map((sub: Json) => ({ ...sub, inputPorts: sub.inputs, outputPorts: sub.outputs }));
    return {
      ...s,
      inputCount: s.inputs.length,
      outputCount: s.outputs.length,
      ...runtime,
      masterMute: project.masterMute,
      masterVolumeDb: project.masterVolumeDb,
      deviceName: "system",
      inputDeviceName: "system",
      outputDeviceName: "system",
      inputChannelNames: Array.from({ length: 16 }, (_, i) => `Input ${i + 1}`),
      outputChannelNames: Array.from({ length: 16 }, (_, i) => `Output ${i + 1}`),
      canUndo: undoStack.length > 0,
      canRedo: redoStack.length > 0,
      hasUnsavedChanges: unsaved,
      appVersion: "0.14.0",
      buildNumber: "41",
      dsp: runtime.running
        ? { currentPercent: 3.5, callbackTimeMs: 0.19, deadlineMisses: 0 }
        : { currentPercent: 0, callbackTimeMs: 0, deadlineMisses: 0 },
    };
  }

  /** Applies a parameter path to a project through the page's own local rules. */
  function setPath(p: Json, path: string, value: unknown): boolean {
    if (path === "masterVolumeDb") {
      const v = Number(value);
      if (!Number.isFinite(v)) return false;
      p.masterVolumeDb = Math.min(0, Math.max(-100, v));
      return true;
    }
    const view = { ...snapshot(), ...p, inputs: snapshot().inputs.map((i: Json, k: number) => ({ ...i, ...p.inputs[k] })) };
    const next = applyLocal(view as never, path, value) as Json;
    if (next === (view as Json)) return false;
    const strip = (list: Json[], keys: string[]) =>
      list.map((e) => Object.fromEntries(Object.entries(e).filter(([k]) => !keys.includes(k))));
    p.inputs = strip(next.inputs, ["id", "name", "outputs", "meter"]);
    p.outputs = strip(next.outputs, ["id", "name", "inputId", "meter", "delaySamples", "actualDelayUs"]);
    p.canvas = { ...p.canvas, nodes: next.canvas.nodes };
    return true;
  }

  function findNode(p: Json, id: unknown): Json | undefined {
    return p.canvas.nodes.find((n: Json) => n.id === id);
  }

  function channelOf(p: Json, side: unknown, channel: unknown): Json | undefined {
    const list = side === "input" ? p.inputs : p.outputs;
    return list[Math.trunc(num(channel, -1))];
  }

  function removeItems(p: Json, ids: string[], connectionIds: string[] = []): boolean {
    const gone = new Set(ids);
    const c = p.canvas;
    for (const s of c.submodules) if (gone.has(s.id)) for (const id of s.nodeIds) gone.add(id);
    if (c.nodes.some((n: Json) => gone.has(n.id) && n.locked)) return false;
    const before = c.nodes.length + c.submodules.length + c.connections.length;
    c.nodes = c.nodes.filter((n: Json) => !gone.has(n.id));
    c.submodules = c.submodules.filter((s: Json) => !gone.has(s.id));
    const wires = new Set(connectionIds);
    const endpointGone = (e: string) => gone.has(e) || [...gone].some((id) => e.startsWith(`@subsystem/${id}/`));
    c.connections = c.connections.filter((w: Json) => !wires.has(w.id) && !endpointGone(w.source) && !endpointGone(w.target));
    for (const s of c.submodules) s.nodeIds = s.nodeIds.filter((id: string) => !gone.has(id));
    return c.nodes.length + c.submodules.length + c.connections.length !== before;
  }

  function pasteBlock(p: Json, source: Json, x: number, y: number, parent = ""): string | false {
    if (p.canvas.nodes.filter((n: Json) => n.processor).length >= MAX_BLOCKS) return false;
    const id = smallestUnused("node", [...p.canvas.nodes.map((n: Json) => n.id), ...p.canvas.submodules.map((s: Json) => s.id)]);
    p.canvas.nodes.push({ ...clone(source), id, x, y, locked: false });
    if (parent) p.canvas.submodules.find((s: Json) => s.id === parent)?.nodeIds.push(id);
    return id;
  }

  const handlers: Record<string, (...a: any[]) => unknown> = { // eslint-disable-line @typescript-eslint/no-explicit-any
    getState: () => JSON.stringify(snapshot()),
    getWorkspaceState: () => JSON.stringify(workspace),
    setWorkspaceState: (key?: string, value?: unknown) => {
      if (key === undefined || value === undefined) return false;
      workspace = withWorkspaceValue(workspace, key as WorkspaceKey, value);
      return true;
    },
    setAnalyzerWorkspace: (text?: unknown) => {
      if (typeof text !== "string") return false;
      try {
        project.analyzerWorkspace = JSON.parse(text);
      } catch {
        return false;
      }
      runtime.analyzerWorkspaceRevision += 1;
      return true;
    },
    // As JUCE lists the Linux drivers: JACK names its server's ports "system".
    getAudioSetup: () => JSON.stringify({
      currentType: "JACK", inputDeviceName: "system", outputDeviceName: "system",
      sampleRate: 48000, bufferSize: 256,
      types: [
        {
          name: "JACK", separateInputsAndOutputs: true, computerAudioAvailable: true,
          inputDevices: ["system", "Computer Audio"], inputDeviceChannelCounts: [8, 2],
          outputDevices: ["system"], outputDeviceChannelCounts: [8],
        },
        {
          name: "ALSA", separateInputsAndOutputs: true, computerAudioAvailable: true,
          inputDevices: ["Audio Interface, USB Audio", "Computer Audio"], inputDeviceChannelCounts: [16, 2],
          outputDevices: ["Audio Interface, USB Audio"], outputDeviceChannelCounts: [16],
        },
      ],
    }),
    getAnalyzerData: (target?: unknown) => {
      const frequenciesHz = Array.from({ length: 401 }, (_, i) => 10 * Math.pow(2000, i / 400));
      return JSON.stringify({
        status: "ok", targetId: String(target ?? ""), sampleRateHz: 48000, excitation: "impulse",
        frequenciesHz, magnitudeDb: frequenciesHz.map(() => 0), phaseDegrees: frequenciesHz.map(() => 0),
        distortionFrequenciesHz: [], thdDb: [], h2Db: [],
        impulseSamples: [0, 1, 2, 3], impulseValues: [1, 0, 0, 0], impulseLengthSamples: 4, peakSample: 0, peakValue: 1,
      });
    },
    // Driver curves and sums computed in the page by the native rules.
    analyzeAcoustic: (request?: unknown) => previewAnalyzeAcoustic(request),
    getClipboardText: () => clipboard,
    setClipboardText: (text?: unknown) => {
      if (text === undefined) return false;
      clipboard = String(text);
      return true;
    },
    getMinimizeToTray: () => minimizeToTray,
    setMinimizeToTray: (on?: unknown) => (minimizeToTray = Boolean(on)),
    isSystemTrayAvailable: () => true,
    getRecentProjects: () => [
      { name: "Listening Room.corv", path: "/home/studio/Corvana/Listening Room.corv" },
      { name: "Studio Monitor.corv", path: "/home/studio/Corvana/Studio Monitor.corv" },
    ],
    importAnalyzerTrace: () => false,
    hasUnsavedChanges: () => unsaved,
    saveProject: () => {
      unsaved = false;
      return true;
    },
    saveProjectAs: () => {
      unsaved = false;
      return true;
    },
    getFirData: (scope?: unknown, channel?: unknown, id?: unknown) => {
      let fir: Json | undefined;
      if (scope === "node") fir = findNode(project, id)?.processor?.fir;
      else {
        const ch = channelOf(project, scope === "input" ? "input" : "output", channel);
        fir = id === "fir" && scope === "input" ? ch?.fir : ch?.insertedModules.find((m: Json) => m.id === id)?.fir;
      }
      return fir ? JSON.stringify({ fileName: fir.fileName, sampleRateHz: fir.sampleRateHz, coefficients: [1] }) : "{}";
    },
    loadFir: () => (runtime.running ? false : true),

    setRunning: (run?: unknown) => {
      if (Boolean(run) && canvas().nodes.length === 0) return -1;
      runtime.running = Boolean(run);
      bump(false);
      return runtime.settingsRevision;
    },
    setMasterMute: (mute?: unknown) => {
      if (mute === undefined) return -1;
      project.masterMute = Boolean(mute);
      bump(false);
      return runtime.settingsRevision;
    },
    setParameter: (path?: unknown, value?: unknown, control?: unknown) => {
      if (path === undefined || value === undefined) return -1;
      const label = control ? `parameter:control:${path}:${control}` : `parameter:${path}`;
      return stored(edit(label, (p) => setPath(p, String(path), value) || null), { value: String(path) });
    },
    setPeakingParameters: (...a: unknown[]) => filterParameters("peaking", a),
    setFilterParameters: (...a: unknown[]) => filterParameters("filter", a),
    setAllOutputMute: (mute?: unknown) =>
      mute === undefined ? -1 : revision(edit("allOutputMute", (p) => p.outputs.forEach((o: Json) => (o.mute = Boolean(mute))) ?? true)),

    addCanvasModule: (kind?: unknown, x?: unknown, y?: unknown, parent?: unknown) => {
      if (!BLOCK_KINDS.includes(kind as never) || y === undefined) return false;
      if (runtime.running) return false;
      return edit("addModule", (p) => pasteBlock(p, { type: kind, channelIndex: -1, processor: processorFor(String(kind)) }, num(x), num(y), String(parent ?? "")));
    },
    addCanvasTerminal: (type?: unknown, channel?: unknown, x?: unknown, y?: unknown) => {
      if ((type !== "Input" && type !== "Output") || y === undefined || runtime.running) return false;
      const index = Math.trunc(num(channel, -1));
      return edit("addTerminal", (p) => {
        const list = type === "Input" ? p.inputs : p.outputs;
        if (index < 0 || index >= list.length) return false;
        if (p.canvas.nodes.some((n: Json) => n.type === type && n.channelIndex === index)) return false;
        const id = smallestUnused(type === "Input" ? "in" : "out", p.canvas.nodes.map((n: Json) => n.id));
        p.canvas.nodes.push({ id, type, channelIndex: index, x: num(x), y: num(y), locked: false });
        return id;
      });
    },
    moveCanvasNode: (id?: unknown, x?: unknown, y?: unknown) =>
      y !== undefined && edit(`move:${id}`, (p) => {
        const node = findNode(p, id);
        if (!node || node.locked) return false;
        Object.assign(node, { x: num(x), y: num(y) });
        return true;
      }) === true,
    removeCanvasNode: (id?: unknown) => !runtime.running && edit("remove", (p) => removeItems(p, [String(id)]) || false) === true,
    removeCanvasSelection: (ids?: unknown, connectionIds?: unknown) =>
      !runtime.running && Array.isArray(ids) &&
      edit("remove", (p) => removeItems(p, ids.map(String), Array.isArray(connectionIds) ? connectionIds.map(String) : []) || false) === true,
    connectCanvasNodes: (source?: unknown, target?: unknown, sourcePort?: unknown, targetPort?: unknown) => {
      if (target === undefined || runtime.running) return false;
      return edit("connect", (p) => {
        const exists = (e: unknown) => findNode(p, e) || String(e).startsWith("@subsystem/");
        if (!exists(source) || !exists(target) || source === target) return false;
        const tp = String(targetPort ?? "");
        if (p.canvas.connections.some((w: Json) => w.target === target && String(w.targetPort ?? "") === tp)) return false;
        const id = smallestUnused("connection", p.canvas.connections.map((w: Json) => w.id));
        const wire: Json = { id, source: String(source), target: String(target) };
        if (sourcePort) wire.sourcePort = String(sourcePort);
        if (tp) wire.targetPort = tp;
        p.canvas.connections.push(wire);
        return id;
      });
    },
    disconnectCanvasConnection: (id?: unknown) =>
      !runtime.running && edit("disconnect", (p) => {
        const before = p.canvas.connections.length;
        p.canvas.connections = p.canvas.connections.filter((w: Json) => w.id !== id);
        return p.canvas.connections.length !== before || false;
      }) === true,
    setCanvasItemsLocked: (ids?: unknown, locked?: unknown) => {
      if (!Array.isArray(ids) || locked === undefined) return -1;
      return revision(edit("lock", (p) => {
        const wanted = new Set(ids.map(String));
        for (const item of [...p.canvas.nodes, ...p.canvas.submodules]) if (wanted.has(item.id)) item.locked = Boolean(locked);
        return true;
      }));
    },
    copyCanvasModule: (id?: unknown) => {
      const node = findNode(project, id);
      if (!node?.processor) return false;
      blockClipboard = clone(node);
      return true;
    },
    pasteCanvasModule: (x?: unknown, y?: unknown) =>
      y !== undefined && blockClipboard && !runtime.running ? edit("paste", (p) => pasteBlock(p, blockClipboard!, num(x), num(y))) : false,
    copyCanvasSelection: (ids?: unknown) => {
      if (!Array.isArray(ids)) return false;
      selectionClipboard = canvas().nodes.filter((n) => n.processor && ids.map(String).includes(n.id)).map(clone);
      return selectionClipboard.length > 0;
    },
    pasteCanvasSelection: (x?: unknown, y?: unknown, parent?: unknown) => {
      if (y === undefined || selectionClipboard.length === 0 || runtime.running) return false;
      const left = Math.min(...selectionClipboard.map((n) => n.x));
      const top = Math.min(...selectionClipboard.map((n) => n.y));
      return edit("paste", (p) => {
        const ids: string[] = [];
        for (const n of selectionClipboard) {
          const id = pasteBlock(p, n, num(x) + n.x - left, num(y) + n.y - top, String(parent ?? ""));
          if (!id) return false;
          ids.push(id);
        }
        return ids;
      });
    },
    createCanvasSubmodule: (ids?: unknown, x?: unknown, y?: unknown, parent?: unknown) => {
      if (!Array.isArray(ids) || y === undefined || runtime.running) return false;
      return edit("group", (p) => {
        const members = ids.map(String).filter((id) => findNode(p, id)?.processor);
        // An empty list makes an empty Subsystem ("New Subsystem"); a list of no Blocks makes none.
        if (members.length === 0 && ids.length > 0) return false;
        const id = smallestUnused("submodule", [...p.canvas.nodes.map((n: Json) => n.id), ...p.canvas.submodules.map((s: Json) => s.id)]);
        for (const s of p.canvas.submodules) s.nodeIds = s.nodeIds.filter((n: string) => !members.includes(n));
        p.canvas.submodules.push({
          id, name: "Subsystem", x: num(x), y: num(y), nodeIds: members, parentSubmoduleId: String(parent ?? ""),
          inputs: [], outputs: [], locked: false,
        });
        return id;
      });
    },
    ungroupCanvasSubmodule: (id?: unknown) =>
      !runtime.running && edit("ungroup", (p) => {
        const sub = p.canvas.submodules.find((s: Json) => s.id === id);
        if (!sub || sub.locked) return false;
        p.canvas.submodules = p.canvas.submodules.filter((s: Json) => s !== sub);
        const parent = p.canvas.submodules.find((s: Json) => s.id === sub.parentSubmoduleId);
        if (parent) parent.nodeIds.push(...sub.nodeIds);
        return true;
      }) === true,
    moveCanvasSubmodule: (id?: unknown, x?: unknown, y?: unknown) =>
      y !== undefined && edit(`move:${id}`, (p) => {
        const sub = p.canvas.submodules.find((s: Json) => s.id === id);
        if (!sub || sub.locked) return false;
        Object.assign(sub, { x: num(x), y: num(y) });
        return true;
      }) === true,
    renameCanvasSubmodule: (id?: unknown, name?: unknown) =>
      edit("rename", (p) => {
        const sub = p.canvas.submodules.find((s: Json) => s.id === id);
        if (!sub || typeof name !== "string" || name.trim() === "") return false;
        sub.name = name.trim();
        return true;
      }) === true,
    addCanvasSubmodulePort: (id?: unknown, inputSide?: unknown, x?: unknown, y?: unknown) => {
      if (y === undefined || runtime.running) return false;
      return edit("addPort", (p) => {
        const sub = p.canvas.submodules.find((s: Json) => s.id === id);
        if (!sub) return false;
        const portId = smallestUnused(inputSide ? "input" : "output", [...sub.inputs, ...sub.outputs].map((q: Json) => q.id));
        const list = inputSide ? sub.inputs : sub.outputs;
        list.push({ id: portId, name: `${inputSide ? "In" : "Out"} ${list.length + 1}`, x: num(x), y: num(y), nodeId: "" });
        return portId;
      });
    },
    moveCanvasSubmodulePort: (id?: unknown, portId?: unknown, x?: unknown, y?: unknown) =>
      y !== undefined && edit("movePort", (p) => {
        const port = p.canvas.submodules.find((s: Json) => s.id === id)?.inputs.concat(p.canvas.submodules.find((s: Json) => s.id === id)?.outputs)
          .find((q: Json) => q.id === portId);
        if (!port) return false;
        Object.assign(port, { x: num(x), y: num(y) });
        return true;
      }) === true,
    connectCanvasSubmodulePort: () => false,
    removeCanvasSubmodulePort: (id?: unknown, portId?: unknown) =>
      !runtime.running && edit("removePort", (p) => {
        const sub = p.canvas.submodules.find((s: Json) => s.id === id);
        if (!sub) return false;
        const before = sub.inputs.length + sub.outputs.length;
        sub.inputs = sub.inputs.filter((q: Json) => q.id !== portId);
        sub.outputs = sub.outputs.filter((q: Json) => q.id !== portId);
        return sub.inputs.length + sub.outputs.length !== before || false;
      }) === true,

    insertModule: (side?: unknown, channel?: unknown, anchor?: unknown, placement?: unknown) => {
      if (placement === undefined || runtime.running) return false;
      return edit("insertModule", (p) => {
        const ch = channelOf(p, side, channel);
        if (!ch || ch.insertedModules.length >= 13) return false;
        const id = smallestUnused("module", ch.insertedModules.map((m: Json) => m.id));
        const at = ch.moduleOrder.indexOf(anchor === "in" ? ch.moduleOrder[0] : anchor);
        const index = anchor === "in" ? 0 : anchor === "out" ? ch.moduleOrder.length : at < 0 ? -1 : placement === "right" ? at + 1 : at;
        if (index < 0) return false;
        ch.moduleOrder.splice(index, 0, id);
        ch.insertedModules.push({ id, kind: "Empty", ...processorFor("Empty") });
        return id;
      });
    },
    configureModule: (side?: unknown, channel?: unknown, id?: unknown, kind?: unknown) =>
      revision(edit("configureModule", (p) => {
        const m = channelOf(p, side, channel)?.insertedModules.find((x: Json) => x.id === id);
        if (!m || !BLOCK_KINDS.slice(0, 9).includes(kind as never)) return false;
        Object.assign(m, processorFor(String(kind)), { kind });
        return true;
      })),
    deleteModule: (side?: unknown, channel?: unknown, id?: unknown) =>
      revision(edit("deleteModule", (p) => {
        const ch = channelOf(p, side, channel);
        if (!ch || !ch.insertedModules.some((m: Json) => m.id === id)) return false;
        ch.insertedModules = ch.insertedModules.filter((m: Json) => m.id !== id);
        ch.moduleOrder = ch.moduleOrder.filter((m: string) => m !== id);
        return true;
      })),
    copyModule: (side?: unknown, channel?: unknown, id?: unknown, append?: unknown) => {
      const m = channelOf(project, side, channel)?.insertedModules.find((x: Json) => x.id === id);
      if (!m) return false;
      moduleClipboard = append ? [...moduleClipboard, clone(m)] : [clone(m)];
      return true;
    },
    pasteModule: (side?: unknown, channel?: unknown, _anchor?: unknown, _placement?: unknown, replace?: unknown) => {
      if (replace === undefined || moduleClipboard.length === 0) return false;
      return edit("pasteModule", (p) => {
        const ch = channelOf(p, side, channel);
        if (!ch || ch.insertedModules.length + moduleClipboard.length > 13) return false;
        return moduleClipboard.map((m) => {
          const id = smallestUnused("module", ch.insertedModules.map((x: Json) => x.id));
          ch.insertedModules.push({ ...clone(m), id });
          ch.moduleOrder.push(id);
          return id;
        });
      });
    },
    deleteEqBand: (scope?: unknown, channel?: unknown, index?: unknown, id?: unknown) =>
      id !== undefined && edit("deleteEqBand", (p) => {
        const target = scope === "node" ? findNode(p, id)?.processor : channelOf(p, scope, channel)?.insertedModules.find((m: Json) => m.id === id);
        const k = Math.trunc(num(index, -1));
        if (!target || target.eqBandCount <= 1 || k < 0 || k >= target.eqBandCount) return false;
        target.eq.splice(k, 1);
        target.eq.push(band(false));
        target.eqBandCount -= 1;
        return true;
      }) === true,

    undo: () => history(undoStack, (s) => (redoStack = [...redoStack, s])),
    redo: () => history(redoStack, (s) => (undoStack = [...undoStack, s])),
    resetProject: (configuration?: unknown, ways?: unknown) => {
      if (runtime.running) return false;
      const list = Array.isArray(ways) ? ways.map((w) => Math.trunc(num(w))) : [];
      const name = String(configuration ?? "");
      if (name === "empty") project = defaultProject("empty", []);
      else if (list.length === 0 || list.some((w) => w < 1 || w > 8) || list.reduce((a, b) => a + b, 0) > 16) return false;
      else project = defaultProject(name, list);
      undoStack = [];
      redoStack = [];
      bump();
      return true;
    },
    resetProjectForCurrentDevice: () => {
      if (runtime.running) return false;
      const fresh = defaultProject("custom", []);
      fresh.inputs = Array.from({ length: 4 }, (_, i) => newInput(i));
      fresh.outputs = Array.from({ length: 4 }, (_, o) => newOutput(o, -1));
      fresh.canvas.nodes = [
        ...fresh.inputs.map((_: Json, i: number) => ({ id: `in${i + 1}`, type: "Input", channelIndex: i, x: 72, y: 76 + ROW * i, locked: false })),
        ...fresh.outputs.map((_: Json, o: number) => ({ id: `out${o + 1}`, type: "Output", channelIndex: o, x: 760, y: 76 + ROW * o, locked: false })),
      ];
      project = fresh;
      undoStack = [];
      redoStack = [];
      bump();
      return true;
    },
  };

  /** The answer of a parameter edit: the revision and the values stored at the given paths. */
  function stored<T>(result: T | false | null, paths: Record<string, string>): number | Json {
    if (result === false || result === null) return -1;
    const state = snapshot();
    const answer: Json = { settingsRevision: runtime.settingsRevision };
    for (const [key, path] of Object.entries(paths)) {
      const value = readParameter(state as never, path);
      if (value !== undefined) answer[key] = value;
    }
    return answer;
  }

  function filterParameters(kind: string, a: unknown[]): number | Json {
    if (a.length < 4) return -1;
    const [path, f, g, q] = a;
    if (![f, g, q].every((v) => Number.isFinite(Number(v)))) return -1;
    const label = `parameter:${kind}:${path}:${a[4] ?? "direct"}`;
    const base = String(path);
    return stored(
      edit(label, (p) => {
        const view = { ...snapshot(), ...p };
        const next = applyFilterLocal(view as never, base, num(f), num(g), num(q)) as Json;
        if (next === (view as Json)) return null;
        p.inputs = p.inputs.map((input: Json, i: number) => ({ ...input, insertedModules: next.inputs[i].insertedModules }));
        p.outputs = p.outputs.map((output: Json, o: number) => ({ ...output, insertedModules: next.outputs[o].insertedModules }));
        p.canvas = { ...p.canvas, nodes: next.canvas.nodes };
        return true;
      }),
      { frequencyHz: `${base}.eq.0.frequencyHz`, gainDb: `${base}.eq.0.gainDb`, q: `${base}.eq.0.q` },
    );
  }

  function history(from: Json[], pushOther: (s: Json) => void): number {
    if (runtime.running || from.length === 0) return -1;
    const target = from.pop()!;
    const current = clone(project);
    target.projectName = current.projectName;
    target.masterMute = current.masterMute;
    pushOther(current);
    project = target;
    lastLabel = "";
    bump();
    return runtime.settingsRevision;
  }

  return {
    invoke(name, params) {
      const handler = handlers[name];
      const result = handler ? handler(...params) : true;
      runtime.analysisRevision = Math.max(runtime.analysisRevision, runtime.settingsRevision);
      return result;
    },
  };
}
