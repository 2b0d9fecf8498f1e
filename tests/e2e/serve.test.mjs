// The page in Debian's Chromium against corvana-cli serve: the served script
// provides the backend, calls complete, telemetry streams, edits undo, and
// errors arrive as "nativeError".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { canvasItem, launchBrowser, screenshot, startServe, stopServe as stopChild } from "./helpers.mjs";

let server;
let url;
let browser;

before(async () => {
  ({ child: server, url } = await startServe());
  browser = await launchBrowser();
});

async function stopServe(child) {
  assert.equal(await stopChild(child), 0, "serve stops cleanly on Ctrl-C");
}

after(async () => {
  await browser?.close();
  if (server) await stopServe(server);
});

async function openPage(address = url) {
  const page = await browser.context.newPage();
  await page.goto(address);
  await page.waitForFunction(() => !!window.__JUCE__?.backend);
  // The same client code the page uses, reduced to what the test needs.
  await page.evaluate(() => {
    const backend = window.__JUCE__.backend;
    let next = 1000;
    const pending = new Map();
    backend.addEventListener("__juce__complete", (p) => {
      const resolve = pending.get(p.promiseId);
      if (resolve) { pending.delete(p.promiseId); resolve(p.result); }
    });
    window.callNative = (name, ...params) => new Promise((resolve) => {
      const resultId = next++;
      pending.set(resultId, resolve);
      backend.emitEvent("__juce__invoke", { name, params, resultId });
    });
    window.events = [];
    for (const name of ["telemetryChanged", "nativeError"]) {
      backend.addEventListener(name, (payload) => window.events.push({ name, payload }));
    }
  });
  return page;
}

test("the page renders the main window through the served backend", async () => {
  const page = await openPage();
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  await page.getByRole("navigation", { name: "Sections" }).waitFor();
  // The project's name, its unsaved mark if any, then the product.
  await page.waitForFunction(() => / — Corvana$/.test(document.title) && !document.title.startsWith(" "));
  await page.close();
});

test("calls complete with results and telemetry streams", async () => {
  const page = await openPage();
  const state = JSON.parse(await page.evaluate(() => window.callNative("getState")));
  assert.equal(typeof state.settingsRevision, "number");
  assert.equal(await page.evaluate(() => window.callNative("hasUnsavedChanges")), false);
  assert.equal(await page.evaluate(() => window.callNative("noSuchFunction")), null);
  await page.waitForFunction(() => window.events.some((e) => e.name === "telemetryChanged"), null, { timeout: 5000 });
  const telemetry = await page.evaluate(() => window.events.find((e) => e.name === "telemetryChanged").payload);
  for (const key of ["running", "masterMute", "settingsRevision", "canUndo", "dsp", "inputMeters", "outputMeters"]) {
    assert.ok(key in telemetry, key);
  }
  assert.equal(typeof telemetry.dsp.currentPercent, "number");
  await page.close();
});

test("an edit is undoable and errors arrive as nativeError", async () => {
  const page = await openPage();
  const before = JSON.parse(await page.evaluate(() => window.callNative("getState")));
  const answer = await page.evaluate(() => window.callNative("setParameter", "masterVolumeDb", -6, "test-drag"));
  assert.ok(answer.settingsRevision > before.settingsRevision);
  assert.equal(answer.value, -6);
  let state = JSON.parse(await page.evaluate(() => window.callNative("getState")));
  assert.equal(state.masterVolumeDb, -6);
  assert.equal(state.canUndo, true);
  assert.ok((await page.evaluate(() => window.callNative("undo"))) >= 0);
  state = JSON.parse(await page.evaluate(() => window.callNative("getState")));
  assert.equal(state.masterVolumeDb, before.masterVolumeDb);

  const bad = await page.evaluate(() => window.callNative("setParameter", "nodes.nothing.gainDb", 1));
  assert.equal(bad, -1);
  await page.waitForFunction(() => window.events.some((e) => e.name === "nativeError"), null, { timeout: 5000 });
  const message = await page.evaluate(() => window.events.find((e) => e.name === "nativeError").payload);
  assert.equal(typeof message, "string");
  assert.ok(message.length > 0);
  await page.close();
});

test("a command key in a separate window runs in the main window", async () => {
  const main = await openPage();
  await main.getByRole("button", { name: "Run", exact: true }).waitFor();
  const muted = () => main.evaluate(async () => JSON.parse(await window.callNative("getState")).masterMute);
  const before = await muted();
  const routing = await browser.context.newPage();
  await routing.goto(`${url}&module=routing`);
  await routing.getByRole("heading", { name: "Routing" }).waitFor();
  for (const expected of [!before, before]) {
    await routing.keyboard.press("Control+Shift+M");
    const deadline = Date.now() + 10000;
    while ((await muted()) !== expected && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.equal(await muted(), expected, "master mute toggled in the main window");
  }
  await routing.close();
  await main.close();
});

test("serve opens the project it is given", async () => {
  const file = fileURLToPath(new URL("../../bench/projects/reference-3way-stereo.corv", import.meta.url));
  const stored = JSON.parse(readFileSync(file, "utf8"));
  const other = await startServe([file]);
  try {
    const page = await openPage(other.url);
    const state = JSON.parse(await page.evaluate(() => window.callNative("getState")));
    // An opened project is named after its file.
    assert.equal(state.projectName, "reference-3way-stereo");
    assert.equal(state.outputs.length, stored.outputs.length);
    assert.equal(state.canvas.nodes.length, stored.canvas.nodes.length);
    assert.equal(await page.evaluate(() => window.callNative("hasUnsavedChanges")), false);
    await page.close();
  } finally {
    await stopServe(other.child);
  }
});

test("a new project drives each Output on its own physical output, and a shared one is marked", async () => {
  const page = await openPage();
  const inspector = page.getByRole("complementary", { name: "Inspector" });
  const physical = inspector.getByRole("combobox", { name: "Physical Output" });
  const note = inspector.getByText(/^Also used by/);
  await canvasItem(page.getByRole("region", { name: "Canvas" }), "Output 2").click();
  await inspector.getByRole("heading", { name: "Output 2", exact: true }).first().waitFor();
  assert.equal(await physical.inputValue(), "2");
  assert.equal(await note.count(), 0);

  await physical.selectOption("1");
  await inspector.getByText("Also used by Output 1", { exact: true }).waitFor();
  await screenshot(page, "inspector-output-shared");
  await physical.selectOption("2");
  await note.waitFor({ state: "detached" });
  await page.close();
});

test("a page from another origin cannot open the bridge", async () => {
  const page = await browser.context.newPage();
  await page.goto("about:blank");
  const wsUrl = url.replace("http://", "ws://").replace(/\?.*$/, "") + "__bridge";
  const outcome = await page.evaluate((u) => new Promise((resolve) => {
    const ws = new WebSocket(u);
    ws.onopen = () => resolve("open");
    ws.onerror = () => resolve("refused");
  }), wsUrl);
  assert.equal(outcome, "refused");
  const withoutSecret = await page.evaluate(async (u) => {
    try { return (await fetch(u)).status; } catch { return "blocked"; }
  }, new URL(url).origin + "/");
  assert.notEqual(withoutSecret, 200);
  await page.close();
});
