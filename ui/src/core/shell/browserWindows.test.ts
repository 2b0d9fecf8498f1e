import { describe, expect, it } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { DEFAULT_WORKSPACE } from "../project/normaliseWorkspace";
import {
  browserWindowFeatures,
  browserWindowLabel,
  browserWindowModule,
  browserWindowName,
  browserWindowWanted,
  createBrowserWindows,
  layoutChangeFromMessage,
  layoutMessage,
  moduleWindowAddress,
  MONITOR_WINDOW,
  panelWindowEnds,
  withBrowserWindows,
  withLayoutForwarding,
  workspaceChangeForClosedWindow,
  type BrowserWindowHandle,
} from "./browserWindows";
import { windowKindFromQuery } from "./windowKind";

const PAGE = "http://127.0.0.1:4100/secret/w1/?ui=7";

describe("the native answer and the window it names", () => {
  it("reads only an answer that names a module", () => {
    const cases: [unknown, string | null][] = [
      [{ openInBrowser: "audio-setup" }, "audio-setup"],
      [{ openInBrowser: "" }, null],
      [{ openInBrowser: 3 }, null],
      [true, null],
      [null, null],
      ["audio-setup", null],
    ];
    for (const [answer, expected] of cases) expect(browserWindowModule(answer)).toBe(expected);
  });

  it("opens the same address with the module query, which the new window reads back", () => {
    const cases: [string, string, string][] = [
      [PAGE, "audio-setup", "http://127.0.0.1:4100/secret/w1/?ui=7&module=audio-setup"],
      [`${PAGE}&module=routing#x`, "system-settings", "http://127.0.0.1:4100/secret/w1/?ui=7&module=system-settings"],
      ["http://h/p/", "help:overview", "http://h/p/?module=help%3Aoverview"],
    ];
    for (const [href, id, expected] of cases) expect(moduleWindowAddress(href, id)).toBe(expected);
    const graph = moduleWindowAddress(PAGE, "analyzer-graph:out1:magnitude");
    expect(windowKindFromQuery(graph.slice(graph.indexOf("?")))).toEqual({ kind: "analyzer-graph", analysisId: "out1:magnitude" });
  });

  it("names, sizes and labels each window; the manual's pages share one", () => {
    const cases: [string, string, string, string][] = [
      ["audio-setup", "corvana:audio-setup", "popup,width=760,height=520", "Audio Setup"],
      ["system-settings", "corvana:system-settings", "popup,width=600,height=400", "System Settings"],
      [MONITOR_WINDOW, "corvana:workspace-io-monitor", "popup,width=320,height=720", "Monitor"],
      ["help:overview", "corvana:help", "popup,width=1080,height=760", "User Manual"],
      ["help", "corvana:help", "popup,width=1080,height=760", "User Manual"],
      ["analyzer-graph:a1", "corvana:analyzer-graph:a1", "popup,width=1000,height=700", "Analyzer graph"],
      ["out1.iir1", "corvana:out1.iir1", "popup,width=900,height=640", "editor"],
    ];
    for (const [id, name, features, label] of cases) {
      expect([browserWindowName(id), browserWindowFeatures(id), browserWindowLabel(id)]).toEqual([name, features, label]);
    }
  });
});

describe("the Monitor's window and the layout", () => {
  const shown = { ...DEFAULT_WORKSPACE, ioMonitorDetached: true, ioMonitorVisible: true };
  it("closing its window hides it; docking or hiding it ends its window", () => {
    expect(workspaceChangeForClosedWindow(MONITOR_WINDOW, shown)).toEqual(["ioMonitorVisible", false]);
    expect(workspaceChangeForClosedWindow(MONITOR_WINDOW, { ...shown, ioMonitorDetached: false })).toBeNull();
    expect(workspaceChangeForClosedWindow("audio-setup", shown)).toBeNull();
    expect(panelWindowEnds(MONITOR_WINDOW, shown, { ...shown, ioMonitorVisible: false })).toBe(true);
    expect(panelWindowEnds(MONITOR_WINDOW, shown, { ...shown, ioMonitorDetached: false })).toBe(true);
    expect(panelWindowEnds(MONITOR_WINDOW, DEFAULT_WORKSPACE, DEFAULT_WORKSPACE)).toBe(false);
    expect(panelWindowEnds(MONITOR_WINDOW, shown, shown)).toBe(false);
    expect(panelWindowEnds("audio-setup", shown, DEFAULT_WORKSPACE)).toBe(false);
    // Showing it while it is docked wants no window.
    expect(browserWindowWanted(MONITOR_WINDOW, shown)).toBe(true);
    expect(browserWindowWanted(MONITOR_WINDOW, { ...shown, ioMonitorDetached: false })).toBe(false);
    expect(browserWindowWanted("audio-setup", DEFAULT_WORKSPACE)).toBe(true);
  });

  it("a window's layout changes reach its opener as messages that carry only layout keys", () => {
    const cases: [unknown, unknown][] = [
      [layoutMessage("ioMonitorDetached", false), ["ioMonitorDetached", false]],
      [layoutMessage("selectedNodeId", "out1"), ["selectedNodeId", "out1"]],
      [layoutMessage("noSuchKey", 1), null],
      [{ corvanaLayout: "x" }, null],
      ["ioMonitorVisible", null],
      [null, null],
    ];
    for (const [data, expected] of cases) expect(layoutChangeFromMessage(data)).toEqual(expected);
  });
});

function fakeBrowser() {
  const calls: { url: string; name: string; features: string }[] = [];
  const windows = new Map<string, BrowserWindowHandle & { closed: boolean; focused: number }>();
  const handle = () => ({
    closed: false,
    focused: 0,
    focus() { this.focused += 1; },
    close() { this.closed = true; },
  });
  const closed: string[] = [];
  let blocking = false;
  let interval: (() => void) | null = null;
  let cleared = 0;
  const controller = createBrowserWindows({
    open(url, name, features) {
      calls.push({ url, name, features });
      if (blocking) return null;
      const opened = windows.get(name) ?? handle();
      windows.set(name, opened);
      return opened;
    },
    address: () => PAGE,
    onClosed: (id) => closed.push(id),
    setInterval(fn) {
      interval = fn;
      return 1;
    },
    clearInterval() {
      interval = null;
      cleared += 1;
    },
  });
  return {
    controller, calls, windows, closed,
    block: (on: boolean) => { blocking = on; },
    tick: () => interval?.(),
    cleared: () => cleared,
  };
}

describe("createBrowserWindows", () => {
  it("opens a window once and brings it forward on the next request", () => {
    const b = fakeBrowser();
    b.controller.open("audio-setup");
    b.controller.open("audio-setup");
    expect(b.calls).toEqual([{ url: `${PAGE}&module=audio-setup`, name: "corvana:audio-setup", features: "popup,width=760,height=520" }]);
    expect(b.windows.get("corvana:audio-setup")!.focused).toBe(2);
    // Another page of the manual goes to the manual's window.
    b.controller.open("help:overview");
    b.controller.open("help:monitor");
    expect(b.calls.map((c) => [c.name, c.url.split("module=")[1]])).toEqual([
      ["corvana:audio-setup", "audio-setup"],
      ["corvana:help", "help%3Aoverview"],
      ["corvana:help", "help%3Amonitor"],
    ]);
  });

  it("keeps a blocked window until a click opens it or it is dismissed", () => {
    const b = fakeBrowser();
    let notified = 0;
    b.controller.subscribe(() => (notified += 1));
    b.block(true);
    b.controller.open("system-settings");
    expect(b.controller.getSnapshot().blocked?.moduleId).toBe("system-settings");
    b.block(false);
    b.controller.retry();
    expect(b.controller.getSnapshot().blocked).toBeNull();
    expect(b.calls.map((c) => c.name)).toEqual(["corvana:system-settings", "corvana:system-settings"]);
    b.block(true);
    b.controller.open("routing");
    b.controller.dismiss();
    b.controller.retry();
    expect(b.controller.getSnapshot().blocked).toBeNull();
    expect(b.calls).toHaveLength(3);
    expect(notified).toBe(4);
  });

  it("tells once when the user closes a window, and opens it anew afterwards", () => {
    const b = fakeBrowser();
    b.controller.open(MONITOR_WINDOW);
    b.controller.open("audio-setup");
    b.tick();
    expect(b.closed).toEqual([]);
    b.windows.get("corvana:workspace-io-monitor")!.closed = true;
    b.tick();
    b.tick();
    expect(b.closed).toEqual([MONITOR_WINDOW]);
    b.windows.get("corvana:audio-setup")!.closed = true;
    b.tick();
    expect(b.closed).toEqual([MONITOR_WINDOW, "audio-setup"]);
    expect(b.cleared()).toBe(1);
    b.windows.delete("corvana:audio-setup");
    b.controller.open("audio-setup");
    expect(b.calls.filter((c) => c.name === "corvana:audio-setup")).toHaveLength(2);
  });

  it("closes the windows it opened when asked, without calling that the user's doing", () => {
    const b = fakeBrowser();
    b.controller.open(MONITOR_WINDOW);
    b.controller.close(MONITOR_WINDOW);
    b.controller.close("audio-setup");
    b.tick();
    expect(b.windows.get("corvana:workspace-io-monitor")!.closed).toBe(true);
    expect(b.closed).toEqual([]);
  });
});

describe("withBrowserWindows", () => {
  it("opens what an answer names and gives the caller true; other answers pass", async () => {
    const answers: Record<string, unknown> = { openAudioSettings: { openInBrowser: "audio-setup" }, getState: "{}", setWorkspaceState: true };
    const client: BridgeClient = {
      hasNativeBackend: true,
      invokeNative: (name: string, ..._params: unknown[]) => Promise.resolve(answers[name]),
      subscribe: () => () => {},
    };
    const opened: string[] = [];
    const bridge = withBrowserWindows(client, { open: (id) => opened.push(id) });
    expect(await bridge.invokeNative("openAudioSettings")).toBe(true);
    expect(await bridge.invokeNative("getState")).toBe("{}");
    expect(await bridge.invokeNative("setWorkspaceState", "ioMonitorVisible", true)).toBe(true);
    expect(opened).toEqual(["audio-setup"]);
    expect(bridge.hasNativeBackend).toBe(true);

    const forwarded: [string, unknown][] = [];
    const forwarding = withLayoutForwarding(bridge, (key, value) => forwarded.push([key, value]));
    expect(await forwarding.invokeNative("setWorkspaceState", "ioMonitorDetached", false)).toBe(true);
    expect(await forwarding.invokeNative("openAudioSettings")).toBe(true);
    expect(forwarded).toEqual([["ioMonitorDetached", false]]);
    expect(opened).toEqual(["audio-setup", "audio-setup"]);
  });
});
