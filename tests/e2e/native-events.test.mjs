// The page against a scripted native backend: the events only the native side
// sends (menu and tray commands, Computer Audio confirmations) and the calls
// the page answers them with.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { canvasItem, launchBrowser, pageDirectory, screenshot, serveStatic } from "./helpers.mjs";

let browser;
let server;

before(async () => {
  server = await serveStatic(pageDirectory());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A backend with the shape the native side injects; it records every call
// and answers from a small table. window.fire(name, payload) sends an event.
// `project` replaces fields of the state it reports.
function scriptedBackend(project = {}) {
  const listeners = new Map();
  let token = 0;
  const state = {
    projectName: "Room", running: false, masterMute: false, masterVolumeDb: 0, sampleRateHz: 48000, bufferSize: 256,
    inputDeviceName: "Computer Audio", settingsRevision: 3, analysisRevision: 3, analyzerWorkspaceRevision: 0,
    canUndo: false, canRedo: false, hasUnsavedChanges: false, inputs: [], outputs: [],
    dsp: { currentPercent: 0, callbackTimeMs: 0, deadlineMisses: 0 },
    canvas: {
      nodes: [{ id: "in1", type: "Input", channelIndex: 0, x: 72, y: 76, locked: false }],
      connections: [],
      submodules: [{ id: "submodule1", name: "Group", x: 320, y: 76, nodeIds: [], parentSubmoduleId: "", inputs: [], outputs: [], locked: false }],
    },
    ...project,
  };
  const answers = {
    getState: () => JSON.stringify(state),
    getWorkspaceState: () => "{}",
    setRunning: (run) => ((state.running = run), ++state.settingsRevision),
    setMasterMute: (mute) => ((state.masterMute = mute), ++state.settingsRevision),
    getRecentProjects: () => [{ name: "Hall.corv", path: "/srv/shows/Hall.corv" }, { name: 5, path: "/bad" }, { name: "Club.corv" }],
    getMinimizeToTray: () => true,
    isSystemTrayAvailable: () => false,
  };
  window.calls = [];
  const emit = (name, payload) => (listeners.get(name) ?? new Map()).forEach((fn) => fn(payload));
  window.fire = emit;
  window.__JUCE__ = {
    backend: {
      emitEvent(name, payload) {
        if (name !== "__juce__invoke") return;
        window.calls.push([payload.name, ...payload.params]);
        const answer = answers[payload.name];
        const result = answer ? answer(...payload.params) : true;
        setTimeout(() => emit("__juce__complete", { promiseId: payload.resultId, result }), 5);
      },
      addEventListener(name, fn) {
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(++token, fn);
        return [name, token];
      },
      removeEventListener([name, id]) {
        listeners.get(name)?.delete(id);
      },
    },
  };
}

async function openPage() {
  const page = await browser.context.newPage();
  await page.addInitScript(scriptedBackend);
  await page.goto(server.url);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  return page;
}

test("System Settings says when the desktop has no system tray", async () => {
  const page = await browser.context.newPage();
  await page.addInitScript(scriptedBackend);
  await page.goto(`${server.url}?module=system-settings`);
  await page.getByRole("button", { name: "Minimize to system tray", pressed: true }).waitFor();
  await page.getByRole("note").getByText("No system tray is available on this desktop. Closing or minimising the main window only minimises it.").waitFor();
  await page.setViewportSize({ width: 600, height: 400 });
  await screenshot(page, "panel-system-settings-no-tray");
  await page.close();
});

const callsNamed = (page, name) => page.evaluate((n) => window.calls.filter((c) => c[0] === n), name);

test("Run with Computer Audio as the input asks first; Cancel does not start", async () => {
  const page = await openPage();
  await page.getByRole("button", { name: "Run", exact: true }).click();
  const dialog = page.getByRole("alertdialog", { name: "Run Computer Audio?" });
  await dialog.getByText("The original system playback will remain suppressed. Only audio processed by Corvana will be sent to the selected output device.").waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual(await callsNamed(page, "setRunning"), []);
  await page.getByRole("button", { name: "Run", exact: true }).click();
  await dialog.getByRole("button", { name: "Run" }).click();
  await page.getByRole("button", { name: "Stop", exact: true }).waitFor();
  assert.deepEqual(await callsNamed(page, "setRunning"), [["setRunning", true]]);
  await page.close();
});

test("nativeConfirmation shows its dialog; Quit Anyway confirms the quit", async () => {
  const page = await openPage();
  await page.evaluate(() => window.fire("nativeConfirmation", "somethingElse"));
  await page.evaluate(() => window.fire("nativeConfirmation", "quitComputerAudio"));
  const dialog = page.getByRole("alertdialog", { name: "Computer Audio is active" });
  await dialog.getByText(/^DSP has been stopped and Master Mute is on\. Quitting Corvana releases the system-audio mute/).waitFor();
  await dialog.getByRole("button", { name: "Quit Anyway" }).click();
  assert.equal(await dialog.count(), 0);
  await page.waitForFunction(() => window.calls.some((c) => c[0] === "confirmQuit"));
  await page.close();
});

test("nativeConfirmation first closes the open menu, popover or dialog", async () => {
  const page = await openPage();
  const stage = page.getByRole("region", { name: "Canvas" });
  const confirmation = page.getByRole("alertdialog", { name: "Run Computer Audio?" });
  const openers = [
    ["the Canvas menu", () => stage.click({ button: "right", position: { x: 600, y: 500 } }), page.getByRole("menu", { name: "CANVAS" })],
    ["the master volume", () => page.getByRole("button", { name: /^Master/ }).click(), page.getByRole("dialog", { name: "Master Volume" })],
    [
      "the rename dialog",
      async () => {
        await canvasItem(stage, "Group").click({ button: "right" });
        await page.getByRole("menuitem", { name: /^Rename/ }).click();
      },
      page.getByRole("dialog", { name: "Rename Subsystem" }),
    ],
  ];
  for (const [what, open, overlay] of openers) {
    await open();
    await overlay.waitFor();
    await page.evaluate(() => window.fire("nativeConfirmation", "runComputerAudio"));
    await confirmation.waitFor();
    assert.equal(await overlay.count(), 0, `${what} closed`);
    await confirmation.getByRole("button", { name: "Cancel" }).click();
    await confirmation.waitFor({ state: "detached" });
  }
  assert.deepEqual(await callsNamed(page, "setRunning"), []);
  await page.close();
});

test("nativeShortcut commands run their actions; unknown names are ignored", async () => {
  const page = await openPage();
  await page.evaluate(() => window.fire("nativeShortcut", "masterMute"));
  await page.waitForFunction(() => window.calls.some((c) => c[0] === "setMasterMute"));
  assert.deepEqual(await callsNamed(page, "setMasterMute"), [["setMasterMute", true]]);
  await page.evaluate(() => {
    window.fire("nativeShortcut", "launchRockets");
    window.fire("nativeShortcut", "audioSetup");
    window.fire("nativeShortcut", "help");
    window.fire("nativeShortcut", "save");
  });
  await page.waitForFunction(() => window.calls.some((c) => c[0] === "saveProject"));
  const names = (await page.evaluate(() => window.calls)).map((c) => c[0]);
  assert.ok(names.includes("openAudioSettings"));
  assert.deepEqual(await callsNamed(page, "openModuleWindow"), [["openModuleWindow", "help:overview"]]);
  // The Analyzer workspace goes out before the project is saved.
  assert.ok(names.lastIndexOf("setAnalyzerWorkspace") < names.lastIndexOf("saveProject"));
  assert.ok(!names.includes("launchRockets"));
  await page.close();
});

test("The Canvas tells the native menu whether its selection can be grouped, only when that changes", async () => {
  const page = await browser.context.newPage();
  const group = (id, name, x) => ({ id, name, x, y: 76, nodeIds: [], parentSubmoduleId: "", inputs: [], outputs: [], locked: false });
  await page.addInitScript(scriptedBackend, {
    canvas: {
      nodes: [{ id: "in1", type: "Input", channelIndex: 0, x: 72, y: 76, locked: false }],
      connections: [],
      submodules: [group("submodule1", "Group", 320), group("submodule2", "Mids", 560)],
    },
  });
  await page.goto(server.url);
  const stage = page.getByRole("region", { name: "Canvas" });
  await canvasItem(stage, "Mids").waitFor();
  await canvasItem(stage, "Group").click();
  await canvasItem(stage, "Mids").click({ modifiers: ["Control"] });
  await page.waitForFunction(() => window.calls.filter((c) => c[0] === "setCanvasGrouping").length === 2);
  await canvasItem(stage, "Input 1").click({ modifiers: ["Control"] });
  await page.waitForFunction(() => window.calls.filter((c) => c[0] === "setCanvasGrouping").length === 3);
  // Ctrl+G on a selection the menu greys out still says why.
  await page.keyboard.press("Control+g");
  await stage.getByText("Terminals stay outside a Subsystem.").waitFor();
  assert.deepEqual(await callsNamed(page, "setCanvasGrouping"), [
    ["setCanvasGrouping", false, "Select two or more Blocks to group them."],
    ["setCanvasGrouping", true, ""],
    ["setCanvasGrouping", false, "Terminals stay outside a Subsystem."],
  ]);
  await page.close();
});

test("Command keys: the main window quits by Ctrl+Q; separate windows send every command key; text fields keep theirs", async () => {
  const main = await openPage();
  await main.keyboard.press("Control+Q");
  await main.waitForFunction(() => window.calls.some((c) => c[0] === "performCommand"));
  assert.deepEqual(await callsNamed(main, "performCommand"), [["performCommand", "quit"]]);
  await main.close();

  const routing = await browser.context.newPage();
  await routing.addInitScript(scriptedBackend);
  await routing.goto(`${server.url}?module=routing`);
  await routing.getByRole("heading", { name: "Routing" }).waitFor();
  await routing.keyboard.press("Control+Shift+M");
  await routing.waitForFunction(() => window.calls.some((c) => c[0] === "performCommand"));
  assert.deepEqual(await callsNamed(routing, "performCommand"), [["performCommand", "masterMute"]]);
  await routing.close();

  // The floating Monitor, with an input whose volume can be typed.
  const monitor = await browser.context.newPage();
  await monitor.addInitScript(scriptedBackend, { inputs: [{ volumeDb: -3, mute: false, solo: false }] });
  await monitor.goto(`${server.url}?module=workspace-io-monitor`);
  const volume = monitor.getByRole("textbox", { name: "Input 1 Volume" });
  await volume.waitFor();
  for (const key of ["Control+S", "Control+R", "Control+C", "Control+Q"]) await monitor.keyboard.press(key);
  await volume.click();
  for (const key of ["Control+A", "Control+C", "Control+X", "Control+V", "Control+Shift+S"]) await monitor.keyboard.press(key);
  await monitor.waitForFunction(() => window.calls.filter((c) => c[0] === "performCommand").length === 5);
  assert.deepEqual((await callsNamed(monitor, "performCommand")).map((c) => c[1]), ["save", "runStop", "copy", "quit", "saveAs"]);
  assert.equal(await volume.inputValue(), "-3.0", "the field selected, cut and pasted its own text");
  await monitor.close();
});

test("openProjectRequested asks about unsaved changes before opening the path; while DSP runs it asks nothing", async () => {
  // The scripted backend answers true to hasUnsavedChanges.
  const page = await openPage();
  await page.evaluate(() => {
    window.fire("openProjectRequested", "");
    window.fire("openProjectRequested", 7);
    window.fire("openProjectRequested", "/srv/shows/Hall.corv");
  });
  const dialog = page.getByRole("dialog", { name: "Unsaved changes" });
  await dialog.getByText("Save the current project before opening another one?").waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(await callsNamed(page, "openRecentProject"), []);

  await page.evaluate(() => window.fire("openProjectRequested", "/srv/shows/Hall.corv"));
  await dialog.getByRole("button", { name: "Don’t Save" }).click();
  await page.waitForFunction(() => window.calls.some((c) => c[0] === "openRecentProject"));
  assert.deepEqual(await callsNamed(page, "openRecentProject"), [["openRecentProject", "/srv/shows/Hall.corv"]]);
  assert.deepEqual(await callsNamed(page, "saveProject"), []);
  await page.close();

  // The native side refuses it with Open's message; the page does not ask.
  const running = await browser.context.newPage();
  await running.addInitScript(scriptedBackend, { running: true });
  await running.goto(server.url);
  await running.getByRole("button", { name: "Stop", exact: true }).waitFor();
  await running.evaluate(() => window.fire("openProjectRequested", "/srv/shows/Club.corv"));
  await running.waitForFunction(() => window.calls.some((c) => c[0] === "openRecentProject"));
  assert.equal(await running.getByRole("dialog", { name: "Unsaved changes" }).count(), 0);
  assert.deepEqual(await callsNamed(running, "hasUnsavedChanges"), []);
  await running.close();
});

test("Open Recent lists valid entries and opens the chosen one", async () => {
  const page = await openPage();
  await page.getByRole("button", { name: "Open Recent" }).click();
  const menu = page.getByRole("menu", { name: "Open Recent" });
  const items = menu.getByRole("menuitem");
  assert.deepEqual(await items.allTextContents(), ["Hall.corv/srv/shows/Hall.corv", "Clear Recent Projects"]);
  assert.equal(await items.first().getAttribute("title"), "/srv/shows/Hall.corv");
  await items.first().click();
  assert.equal(await menu.count(), 0);
  await page.waitForFunction(() => window.calls.some((c) => c[0] === "openRecentProject"));
  assert.deepEqual(await callsNamed(page, "openRecentProject"), [["openRecentProject", "/srv/shows/Hall.corv"]]);
  await page.close();
});

test("About from the menu command: EULA, Back, Third-Party Licenses, OK; System Settings opens it too", async () => {
  const page = await browser.context.newPage();
  await page.addInitScript(scriptedBackend, { appVersion: "1.4.0", buildNumber: "212" });
  await page.goto(server.url);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  await page.evaluate(() => window.fire("nativeShortcut", "about"));
  const about = page.getByRole("dialog", { name: "About Corvana" });
  await about.getByText("Corvana 1.4.0 (build 212)").waitFor();
  await about.getByText("Application and bundled components are subject to their respective license terms.").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "OK");
  await screenshot(page, "about-dialog");

  await about.getByRole("button", { name: "EULA" }).click();
  const eula = page.getByRole("dialog", { name: "End User License Agreement" });
  await eula.getByText(/GNU GENERAL PUBLIC LICENSE\s+Version 3, 29 June 2007/).waitFor();
  await eula.getByRole("group", { name: "EULA language" }).getByRole("button", { name: "日本語" }).click();
  await page.getByRole("dialog", { name: "エンドユーザー使用許諾契約書" }).getByText(/GNU 一般公衆利用許諾書/).waitFor();
  await screenshot(page, "about-eula-japanese");
  await page.getByRole("button", { name: "Back" }).click();
  await about.getByRole("button", { name: "Third-Party Licenses" }).click();
  const notices = page.getByRole("dialog", { name: "Third-Party Licenses" });
  const text = await notices.locator("pre").textContent();
  assert.match(text, /\n\n\n={72}\nJUCE 7\.0\.5[^\n]*\n={72}\n\n/);
  assert.match(text, /\n={72}\nReact, React DOM, and Scheduler\n={72}\n\n/);
  assert.doesNotMatch(text, /ASIO|JUCE 9/);
  await screenshot(page, "about-licenses");
  await notices.getByRole("button", { name: "OK" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  await page.close();

  const settings = await browser.context.newPage();
  await settings.addInitScript(scriptedBackend);
  await settings.goto(`${server.url}?module=system-settings`);
  await settings.getByRole("button", { name: "Open…" }).click();
  const panelAbout = settings.getByRole("dialog", { name: "About Corvana" });
  await panelAbout.getByRole("button", { name: "EULA" }).waitFor();
  assert.equal(await panelAbout.getByText("Application and bundled components are subject to their respective license terms.").count(), 0);
  await panelAbout.getByRole("button", { name: "OK" }).click();
  assert.equal(await settings.getByRole("dialog").count(), 0);
  await settings.close();
});

test("The manual window listens before its first native call, so a page replayed then is shown", async () => {
  const page = await browser.context.newPage();
  await page.addInitScript(scriptedBackend);
  // The native side answers a loading page's first call with the page asked for meanwhile.
  await page.addInitScript(() => {
    const backend = window.__JUCE__.backend;
    const emitEvent = backend.emitEvent.bind(backend);
    let first = true;
    backend.emitEvent = (name, payload) => {
      if (name === "__juce__invoke" && first) {
        first = false;
        window.fire("helpPageChanged", "fir-filter");
      }
      emitEvent(name, payload);
    };
  });
  await page.goto(`${server.url}?module=help:overview`);
  await page.getByRole("navigation").getByRole("button", { name: /^FIR Filter$/, pressed: true }).waitFor();
  await page.close();
});
