// The Analyzer in Chromium against corvana-cli serve: transfer functions on an
// Output of the reference project, impulse and log-sweep runs computed by the
// engine, traces, and a separate graph window that only reads the cache.
import { test, before, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { canvasItem, installEngineCaller, launchBrowser, root, screenshot, startServe, stopServe, tapNativeBackend } from "./helpers.mjs";

let browser;
let server;
// The shared engine's Analyzer document as the project opened it; every test starts from it.
let initialWorkspace;

before(async () => {
  browser = await launchBrowser();
  // The native file dialog is replaced here as the native tests replace it:
  // "importAnalyzerTrace" answers with the file set in window.nextTraceFile,
  // exports are recorded in window.exports; everything else goes to serve.
  await tapNativeBackend(browser.context);
  await browser.context.addInitScript(() => {
    window.exports = [];
    window.analyzerCalls = [];
    const answer = (payload, result) => setTimeout(() => window.fireNative("__juce__complete", { promiseId: payload.resultId, result }));
    window.interceptNative = (payload) => {
      if (payload.name === "getAnalyzerData") window.analyzerCalls.push(payload.params);
      if (payload.name === "importAnalyzerTrace") {
        const file = window.nextTraceFile;
        answer(payload, file ? JSON.stringify(file) : false);
        return true;
      }
      if (payload.name === "exportAnalyzerData" || payload.name === "exportAnalyzerPng") {
        window.exports.push(payload.params);
        answer(payload, true);
        return true;
      }
      return false;
    };
  });
  server = await startServe([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
  initialWorkspace = await withEngine(async (page) => {
    const workspace = JSON.parse(await page.evaluate(() => window.engine("getState"))).analyzerWorkspace;
    return typeof workspace === "string" && workspace ? workspace : JSON.stringify(workspace ?? {});
  });
});

// Each test starts from the project's own Analyzer document, whatever ran before it.
beforeEach(async () => {
  const ok = await withEngine((page) => page.evaluate((text) => window.engine("setAnalyzerWorkspace", text), initialWorkspace));
  assert.equal(ok, true, "the Analyzer document was reset");
});

/** Runs fn with a page of the shared engine that can call it directly. */
async function withEngine(fn) {
  const page = await browser.context.newPage();
  try {
    await page.goto(server.url);
    await page.getByRole("button", { name: "Run", exact: true }).waitFor();
    await installEngineCaller(page);
    return await fn(page);
  } finally {
    await page.close();
  }
}

after(async () => {
  await browser?.close();
  if (server) await stopServe(server.child);
});

const curves = (page, kind) => page.locator(`svg[data-analysis-id$=":${kind}"] polyline.analyzer-live-response`);

async function openAnalyzer(url = server.url) {
  const page = await browser.context.newPage();
  // Runs are computed by the engine on a shared machine: give them time.
  page.setDefaultTimeout(60000);
  page.on("pageerror", (e) => console.log("pageerror:", e.message));
  await page.goto(url);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Analyzer" }).click();
  await page.getByRole("button", { name: "Output 1", exact: true }).waitFor();
  return page;
}

/** Creates a transfer function from an Output's menu and analyses it. */
async function analyzedTransferFunction(page, output = "Output 1") {
  await page.getByRole("button", { name: output, exact: true }).click({ button: "right" });
  await page.getByRole("menu", { name: "NEW ANALYSIS" }).getByRole("menuitem", { name: "Transfer Function" }).click();
  await page.getByRole("heading", { name: new RegExp(`${output} / Transfer Function$`) }).waitFor();
  await page.getByRole("button", { name: "Analyze", exact: true }).click();
  await curves(page, "magnitude").first().waitFor();
}

/** Stores the current magnitude as "Snapshot 1" and imports a measured trace beside it. */
async function addTraces(page) {
  await page.locator('svg[data-analysis-id$=":magnitude"]').click({ position: { x: 200, y: 120 } });
  await page.getByRole("complementary", { name: "Analyzer Settings" }).getByRole("heading", { name: "Magnitude" }).waitFor();
  await page.getByRole("button", { name: "Store Current" }).click();
  await page.getByRole("textbox", { name: "Trace name" }).first().waitFor();
  assert.equal(await page.getByRole("textbox", { name: "Trace name" }).first().inputValue(), "Snapshot 1");
  const content = readFileSync(join(root, "tests", "fixtures", "traces", "woofer-nearfield.frd"), "utf8");
  await page.evaluate((c) => { window.nextTraceFile = { fileName: "woofer-nearfield.frd", content: c }; }, content);
  await page.getByRole("button", { name: "Import…" }).click();
  // The file has a phase column too: it is offered to the Phase graph, here declined.
  await page.getByRole("alertdialog", { name: "Add Phase Trace?" }).getByRole("button", { name: "Magnitude Only" }).click();
  await page.locator('svg[data-analysis-id$=":magnitude"] polyline.analyzer-stored-response').nth(1).waitFor();
}

test("a transfer function is analysed with an impulse and a log sweep, and edits show it out of date", async () => {
  const page = await openAnalyzer();
  await page.getByRole("button", { name: "Output 1", exact: true }).click();
  await page.getByRole("button", { name: "+ New Analysis" }).click();
  await page.getByRole("button", { name: /Transfer Function.*Magnitude, Phase, Impulse, Distortion/ }).click();
  await page.getByRole("heading", { name: /Output 1 \/ Transfer Function/ }).waitFor();

  await page.getByRole("button", { name: "Analyze", exact: true }).click();
  for (const kind of ["magnitude", "phase", "impulse"]) await curves(page, kind).first().waitFor();
  assert.equal(await curves(page, "distortion").count(), 0);
  await page.getByText("Select Log Sweep").waitFor();
  const points = await curves(page, "magnitude").first().getAttribute("points");
  assert.ok(points.split(" ").length > 100, "the magnitude curve has its points");
  await screenshot(page, "analyzer-impulse");

  // An edit of the excitation makes the result out of date without a new computation.
  const calls = await page.evaluate(() => window.analyzerCalls.length);
  await page.getByLabel("Excitation", { exact: true }).selectOption("logSweep");
  await page.getByText("Out of date").first().waitFor();
  assert.equal(await page.evaluate(() => window.analyzerCalls.length), calls);
  assert.equal(await page.getByRole("button", { name: /in a separate window/ }).count(), 0);

  await page.getByRole("button", { name: "Analyze", exact: true }).click();
  await page.getByRole("alertdialog", { name: "Replace Analysis Results?" }).getByRole("button", { name: "Replace" }).click();
  await curves(page, "distortion").nth(2).waitFor();
  assert.equal(await curves(page, "distortion").count(), 3, "THD, H2 and H3");
  assert.equal(await page.getByText("Out of date").count(), 0);
  await screenshot(page, "analyzer-log-sweep");
  await page.close();
});

test("Store Current and an imported trace join the graph and survive a reload", async () => {
  const page = await openAnalyzer();
  await analyzedTransferFunction(page);
  await addTraces(page);
  await openSection(page, "APPEARANCE");
  await openSection(page, "EXPORT");
  await screenshot(page, "analyzer-imported-trace");

  // The text exports go through the save seam with their exact layout.
  await page.getByLabel("Format").selectOption("frd");
  await page.getByRole("button", { name: "Export…" }).click();
  await page.waitForFunction(() => window.exports.length === 1);
  const [name, text] = await page.evaluate(() => window.exports[0]);
  assert.equal(name, "Output-1-Magnitude.frd");
  assert.match(text.split("\n")[0], /^[0-9.e+-]+\t-?[0-9.e+-]+\t0$/);

  await page.reload();
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Analyzer" }).click();
  await page.getByRole("button", { name: "Output 1", exact: true }).click();
  await page.getByRole("button", { name: "Transfer Function", exact: true }).first().click();
  await curves(page, "magnitude").first().waitFor();
  assert.equal(await page.locator('svg[data-analysis-id$=":magnitude"] polyline.analyzer-stored-response').count(), 2);
  await page.close();
});

test("a graph window shows the cached result through cache-only requests", async () => {
  const main = await openAnalyzer();
  await analyzedTransferFunction(main);
  const id = await main.locator('svg[data-analysis-id$=":magnitude"]').getAttribute("data-analysis-id");
  const graph = await browser.context.newPage();
  await graph.goto(`${server.url}${server.url.includes("?") ? "&" : "?"}module=analyzer-graph:${encodeURIComponent(id)}`);
  await graph.locator("polyline.analyzer-live-response").first().waitFor();
  const calls = await graph.evaluate(() => window.analyzerCalls);
  assert.ok(calls.length >= 1);
  assert.ok(calls.every((p) => p[9] === true && p.length === 10), "cache-only requests");
  await screenshot(graph, "analyzer-graph-window");
  await graph.close();
  await main.close();
});

const menu = (page, name) => page.getByRole("menu", { name });
const settings = (page) => page.getByRole("complementary", { name: "Analyzer Settings" });
const treeOutput = (page, label) => page.getByRole("button", { name: label, exact: true });

/** Opens a graph-settings section unless it is open already (their state is remembered). */
async function openSection(page, title) {
  const section = settings(page).locator("details.analyzer-section", { has: page.locator("summary", { hasText: new RegExp(`^${title}$`) }) });
  if (!(await section.evaluate((d) => d.open))) await section.locator("summary").click();
}

async function selectGraph(page, kind, heading) {
  await page.locator(`svg[data-analysis-id$=":${kind}"]`).click({ position: { x: 200, y: 120 } });
  await settings(page).getByRole("heading", { name: heading }).waitFor();
}

async function analyzeAgain(page) {
  await page.getByRole("button", { name: "Analyze", exact: true }).click();
  const replace = page.getByRole("alertdialog", { name: "Replace Analysis Results?" });
  if (await replace.isVisible().catch(() => false)) await replace.getByRole("button", { name: "Replace" }).click();
}

test("a transfer function is copied with its traces and pasted onto another Output, and settings alone below it", async () => {
  const page = await openAnalyzer();
  await analyzedTransferFunction(page);
  await addTraces(page);
  await page.getByRole("button", { name: "Transfer Function", exact: true }).first().click({ button: "right" });
  await menu(page, "TRANSFER FUNCTION").getByRole("menuitem", { name: "Copy", exact: true }).click();
  await treeOutput(page, "Output 2").click({ button: "right" });
  await menu(page, "NEW ANALYSIS").getByRole("menuitem", { name: "Paste" }).click();
  await page.getByRole("heading", { name: /Output 2 \/ Transfer Function$/ }).waitFor();
  // The copied result belongs to another Output's path: shown, but out of date until analysed here.
  await page.locator(".analyzer-dashboard-header").getByText("Out of date").waitFor();
  await curves(page, "magnitude").first().waitFor();
  assert.equal(await page.locator('svg[data-analysis-id$=":magnitude"] polyline.analyzer-stored-response').count(), 2);

  // Output 2's path has one Input: it is checked and cannot be unchecked.
  const inputs = settings(page).getByRole("group", { name: "Excitation Inputs" }).getByRole("checkbox");
  assert.equal(await inputs.count(), 1);
  await inputs.first().click();
  assert.equal(await inputs.first().isChecked(), true);

  const pasted = page.getByRole("button", { name: "Transfer Function", exact: true }).nth(1);
  await pasted.click({ button: "right" });
  await menu(page, "TRANSFER FUNCTION").getByRole("menuitem", { name: "Copy Settings Only" }).click();
  await pasted.click({ button: "right" });
  await menu(page, "TRANSFER FUNCTION").getByRole("menuitem", { name: "Paste" }).click();
  await page.getByRole("heading", { name: /Output 2 \/ Transfer Function 2$/ }).waitFor();
  assert.equal(await page.locator("polyline").count(), 0, "settings only: no result and no traces");
  assert.equal(await page.locator(".analyzer-dashboard-header").getByText("Out of date").count(), 0);
  await page.close();
});

test("Analyze Output in the Canvas menu opens the Analyzer with that Output picked", async () => {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(20000);
  await page.goto(server.url);
  await canvasItem(page.getByRole("region", { name: "Canvas" }), "Output 3").click({ button: "right" });
  await page.getByRole("menuitem", { name: /Analyze Output/ }).click();
  await page.getByText("OUTPUTS", { exact: true }).waitFor();
  await page.locator('.analyzer-tree .tree-label[aria-current="true"]', { hasText: "Output 3" }).waitFor();
  assert.equal(await page.locator('.analyzer-tree [aria-current="true"]').count(), 1);
  await page.close();
});

test("graph settings: trace style palette, axis editor, trace order, and PNG and SVG export", async () => {
  const page = await openAnalyzer();
  await analyzedTransferFunction(page);
  await addTraces(page);
  await selectGraph(page, "magnitude", "Magnitude");
  const panel = settings(page);

  await panel.getByRole("button", { name: "Style of Current Response" }).click();
  const style = page.getByRole("dialog", { name: "Trace Style of Current Response" });
  await style.getByText("TRACE STYLE").waitFor();
  assert.equal(await style.getByRole("group", { name: "Palette" }).getByRole("button").count(), 36);
  // It opens from the swatch's left edge, 7 px below it, inside the window.
  const swatch = await panel.getByRole("button", { name: "Style of Current Response" }).boundingBox();
  const placed = await style.boundingBox();
  const viewport = page.viewportSize();
  assert.equal(Math.round(placed.x), Math.round(Math.max(8, Math.min(swatch.x, viewport.width - 8 - placed.width))));
  assert.ok(placed.x + placed.width <= viewport.width - 8 + 0.5, "the trace style panel stays inside the window");
  await screenshot(page, "analyzer-trace-style");
  await style.getByRole("button", { name: "#dc2626" }).click();
  await style.getByRole("button", { name: "Dashed" }).click();
  const live = curves(page, "magnitude").first();
  await page.waitForFunction(() => document.querySelector('svg[data-analysis-id$=":magnitude"] polyline.analyzer-live-response')?.getAttribute("stroke-dasharray"));
  assert.equal(await live.getAttribute("stroke"), "#dc2626");
  await page.keyboard.press("Escape");
  await style.waitFor({ state: "detached" });

  // The Y axis: a typed maximum, a refused minimum above it (saying why), and a step with the arrow key.
  const yAxis = panel.getByRole("group", { name: "Y Axis" });
  await yAxis.getByRole("textbox", { name: "Maximum" }).fill("30 dB");
  await yAxis.getByRole("textbox", { name: "Maximum" }).press("Enter");
  const minimum = yAxis.getByRole("textbox", { name: "Minimum" });
  const before = Number(await minimum.inputValue());
  await minimum.fill("40");
  await minimum.press("Enter");
  assert.equal(Number(await minimum.inputValue()), before);
  await yAxis.getByRole("status").filter({ hasText: "The minimum must stay below the maximum." }).waitFor();
  // The X axis keeps to the audio band and says so.
  const xAxis = panel.getByRole("group", { name: "X Axis" });
  await xAxis.getByRole("textbox", { name: "Maximum" }).fill("2,2k");
  await xAxis.getByRole("textbox", { name: "Maximum" }).press("Enter");
  assert.equal(await xAxis.getByRole("textbox", { name: "Maximum" }).inputValue(), "2200");
  await xAxis.getByRole("textbox", { name: "Maximum" }).fill("96 kHz");
  await xAxis.getByRole("textbox", { name: "Maximum" }).press("Enter");
  assert.equal(await xAxis.getByRole("textbox", { name: "Maximum" }).inputValue(), "20000");
  await xAxis.getByRole("status").filter({ hasText: "Limited to 20–20000 Hz" }).waitFor();
  await screenshot(page, "analyzer-axis-limited");
  await minimum.press("ArrowUp");
  assert.equal(Number(await minimum.inputValue()), before + 1);
  assert.equal(await yAxis.getByRole("textbox", { name: "Maximum" }).inputValue(), "30");
  // The measured SPL curve is now above the range: the graph says so instead of dropping it silently.
  await page.getByRole("status").filter({ hasText: "woofer-nearfield is outside the axis range." }).waitFor();
  assert.equal(await panel.getByRole("group", { name: "X Axis" }).getByLabel("Scale").inputValue(), "logarithmic");

  // Text typed for one graph's axis stays with that graph when another graph is
  // selected while the field keeps the focus (a click that does not move it).
  for (const [field, text] of [["Name", "Woofer SPL"], ["Maximum", "45"]]) {
    await selectGraph(page, "magnitude", "Magnitude");
    await yAxis.getByRole("textbox", { name: field }).fill(text);
    await page.locator('svg[data-analysis-id$=":phase"]').evaluate((svg) => svg.parentElement.click());
    await panel.getByRole("heading", { name: "Phase" }).waitFor();
    const shown = await yAxis.getByRole("textbox", { name: field }).inputValue();
    await page.keyboard.press("Enter");
    assert.notEqual(shown, text, `the phase graph's ${field} field shows its own value`);
    assert.equal(await yAxis.getByRole("textbox", { name: field }).inputValue(), shown, `the phase graph keeps its ${field}`);
  }
  await selectGraph(page, "magnitude", "Magnitude");
  assert.equal(await yAxis.getByRole("textbox", { name: "Name" }).inputValue(), "Woofer SPL", "the name typed for the magnitude graph is its own");

  // Dragging the snapshot above the live curve draws it first (underneath).
  const order = () => page.evaluate(() => [...document.querySelectorAll('svg[data-analysis-id$=":magnitude"] polyline')].map((p) => p.getAttribute("class")));
  assert.equal((await order()).at(0), "analyzer-live-response");
  const handle = panel.getByRole("button", { name: "Move Snapshot 1" });
  const target = await panel.locator(".trace-row", { hasText: "Current Response" }).boundingBox();
  const from = await handle.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(target.x + 40, target.y + 3, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('svg[data-analysis-id$=":magnitude"] polyline')?.getAttribute("class") === "analyzer-stored-response");
  // And back with the keyboard: the handle moves its row one up and keeps the focus.
  await panel.getByRole("button", { name: "Move Current Response" }).focus();
  await page.keyboard.press("ArrowUp");
  await page.waitForFunction(() => document.querySelector('svg[data-analysis-id$=":magnitude"] polyline')?.getAttribute("class") === "analyzer-live-response");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Move Current Response");

  await openSection(page, "EXPORT");
  await openSection(page, "APPEARANCE");
  await screenshot(page, "analyzer-graph-settings");
  const exported = await page.evaluate(() => window.exports.length);
  await panel.getByLabel("Format").selectOption("png");
  await panel.getByRole("button", { name: "Export…" }).click();
  await page.waitForFunction((n) => window.exports.length === n + 1, exported);
  const [pngName, png] = await page.evaluate(() => window.exports.at(-1));
  assert.equal(pngName, "Output-1-Magnitude.png");
  const bytes = Buffer.from(png, "base64");
  assert.equal(bytes.subarray(1, 4).toString(), "PNG");
  assert.equal(bytes.readUInt32BE(16), 3200, "twice the export width");

  await panel.getByLabel("Format").selectOption("svg");
  await panel.getByRole("button", { name: "Export…" }).click();
  await page.waitForFunction((n) => window.exports.length === n + 2, exported);
  const [svgName, svg] = await page.evaluate(() => window.exports.at(-1));
  assert.equal(svgName, "Output-1-Magnitude.svg");
  assert.match(svg, /^<svg[^>]* width="1600"/);
  assert.match(svg, /polyline[^>]*class="analyzer-live-response"/);
  assert.match(svg, /<style>[^<]*analyzer-cursor[^<]*<\/style>/, "the cursor is hidden in the picture");
  assert.match(svg, /<style>[^<]*\.analyzer-legend rect\{fill:#fffffff0;stroke:#cbd6e4\}[^<]*<\/style>/, "the legend keeps its box");
  await page.close();
});

test("a graph window follows a new run in the main window without computing", async () => {
  const main = await openAnalyzer();
  await analyzedTransferFunction(main);
  await main.getByRole("heading", { name: /Output 1 \/ Transfer Function$/ }).click();
  await main.getByLabel("Excitation", { exact: true }).selectOption("impulse");
  await analyzeAgain(main);
  await main.getByText("Select Log Sweep").waitFor();
  const id = await main.locator('svg[data-analysis-id$=":distortion"]').getAttribute("data-analysis-id");

  const graph = await browser.context.newPage();
  graph.setDefaultTimeout(60000);
  await graph.goto(`${server.url}${server.url.includes("?") ? "&" : "?"}module=analyzer-graph:${encodeURIComponent(id)}`);
  await graph.getByRole("heading", { name: "Harmonic Distortion" }).first().waitFor();
  await graph.locator("svg.analyzer-main-svg").getByText("Analyze", { exact: true }).waitFor();
  assert.equal(await graph.locator("polyline").count(), 0);

  await main.getByRole("heading", { name: /Output 1 \/ Transfer Function$/ }).click();
  await main.getByLabel("Excitation", { exact: true }).selectOption("logSweep");
  await analyzeAgain(main);
  await graph.locator("polyline.analyzer-live-response").nth(2).waitFor();
  await screenshot(graph, "analyzer-graph-window-distortion");
  const calls = await graph.evaluate(() => window.analyzerCalls);
  assert.ok(calls.length >= 2);
  assert.ok(calls.every((p) => p[9] === true && p.length === 10), "only cache-only requests");
  await graph.close();
  await main.close();
});

test("a stored trace and a current result survive saving the project and opening it again", async () => {
  const dir = mkdtempSync(join(tmpdir(), "corvana-analyzer-"));
  const file = join(dir, "speaker.corv");
  copyFileSync(join(root, "bench", "projects", "reference-3way-stereo.corv"), file);
  let own = await startServe([file]);
  try {
    let page = await openAnalyzer(own.url);
    await installEngineCaller(page);
    // An edit and its undo: the project is as it was, but the revisions moved on,
    // which a fresh start does not repeat.
    await page.evaluate(() => window.engine("setParameter", "outputs.0.volumeDb", -3));
    await page.evaluate(() => window.engine("undo"));
    await page.close();
    page = await openAnalyzer(own.url);
    await installEngineCaller(page);
    await page.getByRole("button", { name: "Output 1", exact: true }).click();
    await page.getByRole("button", { name: "+ New Analysis" }).click();
    await page.getByRole("button", { name: /Transfer Function.*Magnitude, Phase, Impulse, Distortion/ }).click();
    await page.getByRole("button", { name: "Analyze", exact: true }).click();
    await curves(page, "phase").first().waitFor();
    await selectGraph(page, "phase", "Phase");
    await settings(page).getByRole("button", { name: "Store Current" }).click();
    await settings(page).getByRole("textbox", { name: "Trace name" }).fill("Before the crossover change");
    await settings(page).getByRole("textbox", { name: "Trace name" }).press("Enter");
    await page.waitForFunction(async () => JSON.stringify(JSON.parse(await window.engine("getState")).analyzerWorkspace).includes("Before the crossover change"));
    await page.evaluate(() => window.fireNative("nativeShortcut", "save"));
    await page.waitForFunction(async () => (await window.engine("hasUnsavedChanges")) === false);
    await page.close();
    await stopServe(own.child);
    own = null;

    const stored = JSON.parse(readFileSync(file, "utf8"));
    const workspace = typeof stored.analyzerWorkspace === "string" ? JSON.parse(stored.analyzerWorkspace) : stored.analyzerWorkspace;
    assert.equal(workspace.traces.length, 1);

    own = await startServe([file]);
    page = await openAnalyzer(own.url);
    await page.getByRole("button", { name: "Transfer Function", exact: true }).first().click();
    await curves(page, "phase").first().waitFor();
    assert.equal(await page.locator('svg[data-analysis-id$=":phase"] polyline.analyzer-stored-response').count(), 1);
    await selectGraph(page, "phase", "Phase");
    assert.equal(await settings(page).getByRole("textbox", { name: "Trace name" }).inputValue(), "Before the crossover change");
    assert.equal(await page.locator(".analyzer-dashboard-header").getByText("Out of date").count(), 0);
    assert.equal(await page.getByText("Out of date").count(), 0, "the unchanged path's result is still current");
    await page.close();
  } finally {
    if (own) await stopServe(own.child);
    rmSync(dir, { recursive: true, force: true });
  }
});

test("creating the first transfer function shows the dashboard at once and the Canvas never flashes through", async () => {
  // A fresh engine: no transfer function yet, so the Analyzer starts on the Canvas.
  const own = await startServe([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
  try {
    const page = await openAnalyzer(own.url);
    assert.ok(await page.getByRole("region", { name: "Canvas" }).isVisible());
    // Watches every DOM change from before the click: once the dashboard is up, the Canvas must stay hidden.
    await page.evaluate(() => {
      window.canvasFlashes = 0;
      let dashboardSeen = false;
      const check = () => {
        const canvas = document.querySelector("section.canvas-stage");
        const canvasShown = canvas !== null && getComputedStyle(canvas).display !== "none";
        const dashboard = document.querySelector('section[aria-label="Analyzer Dashboard"]') !== null;
        if (dashboard && !canvasShown) dashboardSeen = true;
        else if (dashboardSeen && canvasShown) window.canvasFlashes += 1;
      };
      new MutationObserver(check).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["style"] });
    });
    await page.getByRole("button", { name: "Output 1", exact: true }).click();
    await page.getByRole("button", { name: "+ New Analysis" }).click();
    await page.getByRole("button", { name: /Transfer Function.*Magnitude, Phase, Impulse, Distortion/ }).click();
    await page.getByRole("heading", { name: /Output 1 \/ Transfer Function/ }).waitFor();
    // Long enough for the save, its echo and several telemetry ticks and state refreshes.
    const engineHasIt = () => page.evaluate(() => new Promise((resolve) => {
      const b = window.__JUCE__.backend;
      const id = 987655;
      const token = b.addEventListener("__juce__complete", (p) => {
        if (p.promiseId !== id) return;
        b.removeEventListener(token);
        resolve(JSON.parse(p.result).analyzerWorkspace?.transferFunctions?.length ?? 0);
      });
      b.emitEvent("__juce__invoke", { name: "getState", params: [], resultId: id });
    }));
    for (let i = 0; i < 40 && (await engineHasIt()) === 0; ++i) await page.waitForTimeout(50);
    await page.waitForTimeout(1500);
    assert.equal(await page.evaluate(() => window.canvasFlashes), 0, "the Canvas showed through after the dashboard appeared");
    assert.ok(await page.getByRole("region", { name: "Analyzer Dashboard" }).isVisible());
    await page.close();
  } finally {
    await stopServe(own.child);
  }
});

test("the Inspector column, the open branches and focus mode follow the Analyzer's selection", async () => {
  const page = await openAnalyzer();
  const openBranches = () => page.locator(".analyzer-tree").getByRole("button", { name: /^Collapse / }).evaluateAll((b) => b.map((e) => e.getAttribute("aria-label")));
  // Nothing picked yet: every branch closed, and the column is the ordinary Inspector.
  assert.deepEqual(await openBranches(), []);
  await page.getByRole("complementary", { name: "Inspector", exact: true }).waitFor();
  await treeOutput(page, "Output 2").click();
  assert.deepEqual(await openBranches(), ["Collapse Output 2"]);
  assert.equal(await settings(page).count(), 0);
  await page.getByRole("complementary", { name: "Inspector", exact: true }).waitFor();
  await screenshot(page, "analyzer-inspector-of-output");

  for (let i = 0; i < 2; ++i) {
    await treeOutput(page, "Output 2").click({ button: "right" });
    await menu(page, "NEW ANALYSIS").getByRole("menuitem", { name: "Transfer Function" }).click();
  }
  await page.getByRole("heading", { name: /Output 2 \/ Transfer Function 2$/ }).waitFor();
  await settings(page).getByRole("heading", { name: "Transfer Function 2" }).waitFor();

  // Focus mode on the first one's graph; switching away leaves no way "back" to it.
  await page.getByRole("button", { name: "Transfer Function", exact: true }).click();
  await page.locator('svg[data-analysis-id$=":phase"]').dblclick({ position: { x: 200, y: 120 } });
  await page.getByRole("button", { name: "←" }).waitFor();
  assert.equal(await page.locator("svg.analyzer-main-svg").count(), 1);
  await page.getByRole("button", { name: "Transfer Function 2", exact: true }).click();
  await page.getByRole("heading", { name: /Output 2 \/ Transfer Function 2$/ }).waitFor();
  assert.equal(await page.locator("svg.analyzer-main-svg").count(), 5);
  assert.equal(await page.getByRole("button", { name: "←" }).count(), 0);

  // Opened again: only the selected target's branch.
  await page.reload();
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Analyzer" }).click();
  await treeOutput(page, "Output 1").waitFor();
  assert.deepEqual(await openBranches(), ["Collapse Output 2"]);
  await page.close();
});

test("a transfer function is renamed and deleted from its context menu, by keys as well", async () => {
  const page = await openAnalyzer();
  const focusedEntry = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
  // The Output's menu: the focus on its first entry, Escape closes it, Enter chooses.
  await treeOutput(page, "Output 1").click({ button: "right" });
  await menu(page, "NEW ANALYSIS").waitFor();
  assert.equal(await focusedEntry(), "Transfer Function");
  await page.keyboard.press("Escape");
  await menu(page, "NEW ANALYSIS").waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Output 1");
  await treeOutput(page, "Output 1").click({ button: "right" });
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: /Output 1 \/ Transfer Function/ }).waitFor();

  // The new transfer function's menu: Down moves on, a letter jumps, Enter chooses.
  const created = page.getByRole("button", { name: /^Transfer Function/ }).and(page.locator('[aria-current="true"]'));
  await created.click({ button: "right" });
  await menu(page, "TRANSFER FUNCTION").waitFor();
  assert.equal(await focusedEntry(), "Analyze");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focusedEntry(), "Copy");
  await page.keyboard.press("r");
  assert.equal(await focusedEntry(), "Rename…");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Rename Analysis" });
  await dialog.getByLabel("Name").fill("  Woofer  ");
  await dialog.getByRole("button", { name: "Rename" }).click();
  await page.getByRole("heading", { name: /Output 1 \/ Woofer/ }).waitFor();
  await page.getByRole("button", { name: "Woofer", exact: true }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete" }).click();
  // Only a transfer function with results asks first.
  const confirm = page.getByRole("alertdialog", { name: "Delete Analysis?" });
  const woofer = page.getByRole("button", { name: "Woofer", exact: true });
  await Promise.race([confirm.waitFor(), woofer.waitFor({ state: "detached" })]);
  if (await confirm.count()) await confirm.getByRole("button", { name: "Delete" }).click();
  await woofer.waitFor({ state: "detached" });
  const state = JSON.parse(await page.evaluate(() => new Promise((resolve) => {
    const b = window.__JUCE__.backend;
    const id = 987654;
    b.addEventListener("__juce__complete", (p) => p.promiseId === id && resolve(p.result));
    b.emitEvent("__juce__invoke", { name: "getState", params: [], resultId: id });
  })));
  assert.ok(!state.analyzerWorkspace.transferFunctions.some((tf) => tf.name === "Woofer"));
  await page.close();
});

/** Sets the driver of the selected transfer function's Output from a fixture file. */
async function setDriver(page, file) {
  const content = readFileSync(join(root, "tests", "fixtures", "traces", file), "utf8");
  await page.evaluate((f) => { window.nextTraceFile = f; }, { fileName: file, content });
  await page.getByRole("complementary", { name: "Analyzer Settings" }).getByRole("button", { name: "Set Driver Response…" }).click();
  await page.locator('svg[data-analysis-id$=":magnitude"] .analyzer-legend text', { hasText: "Acoustic" }).waitFor();
}

test("driver responses on two Outputs give an acoustic sum that follows a crossover edit with Live on, and export what corvana-cli predict gives", async () => {
  // Its own copy of the project: the edits are saved for the command line.
  const dir = mkdtempSync(join(tmpdir(), "corvana-prediction-"));
  const file = join(dir, "speaker.corv");
  copyFileSync(join(root, "bench", "projects", "reference-3way-stereo.corv"), file);
  let own = await startServe([file]);
  try {
    const page = await openAnalyzer(own.url);
    await installEngineCaller(page);
    await analyzedTransferFunction(page, "Output 1");
    await setDriver(page, "woofer-nearfield.frd");
    const settings = page.getByRole("complementary", { name: "Analyzer Settings" });
    await settings.getByText("woofer-nearfield.frd").waitFor();
    // The acoustic curve exports as the command line's analyze --driver gives it, with its group delay.
    await settings.getByRole("button", { name: "Export Acoustic…" }).click();
    await page.waitForFunction(() => window.exports.some(([name]) => name.endsWith("-Acoustic.csv")));
    const [acousticName, acousticText] = await page.evaluate(() => window.exports.at(-1));
    assert.equal(acousticName, "Output-1-Transfer-Function-Acoustic.csv");
    const woofer = join(dir, "woofer-nearfield.frd");
    copyFileSync(join(root, "tests", "fixtures", "traces", "woofer-nearfield.frd"), woofer);
    const sampleRate = JSON.parse(await page.evaluate(() => window.engine("getState"))).sampleRateHz;
    const analyzed = execFileSync(process.env.CORVANA_CLI, ["analyze", file, "--target", "out1", "--driver", woofer, "--rate", String(sampleRate), "--format", "csv"], { encoding: "utf8" });
    const [acousticHeader, ...acousticRows] = acousticText.trim().split("\n");
    const [, ...analyzedRows] = analyzed.trim().split("\n");
    assert.equal(acousticHeader, "frequency_hz,magnitude_db,phase_degrees,group_delay_ms");
    assert.equal(acousticRows.length, analyzedRows.length);
    acousticRows.forEach((line, i) => {
      const [f, m, p] = line.split(",").map(Number);
      const [ef, em, ep] = analyzedRows[i].split(",").map(Number);
      const turn = Math.abs(p - ep) % 360;
      assert.ok(Math.abs(f / ef - 1) < 1e-9 && Math.abs(m - em) < 1e-6 && Math.min(turn, 360 - turn) < 1e-4, `row ${i}: ${line} | ${analyzedRows[i]}`);
    });
    // The acoustic curve on the phase graph too, and group delay.
    await page.locator('svg[data-analysis-id$=":phase"] .analyzer-legend text', { hasText: "Acoustic" }).waitFor();
    await page.locator('svg[data-analysis-id$=":groupDelay"] polyline.analyzer-live-response').waitFor();
    await screenshot(page, "analyzer-acoustic");
    // Store Current on the Group Delay graph keeps the group delay drawn there.
    await page.locator('svg[data-analysis-id$=":groupDelay"]').click({ position: { x: 200, y: 120 } });
    await settings.getByRole("heading", { name: "Group Delay" }).waitFor();
    await settings.getByRole("button", { name: "Store Current" }).click();
    assert.equal(await settings.getByRole("textbox", { name: "Trace name" }).inputValue(), "Snapshot 1");
    const stored = page.locator('svg[data-analysis-id$=":groupDelay"] polyline.analyzer-stored-response');
    await page.waitForFunction(() => document.querySelectorAll('svg[data-analysis-id$=":groupDelay"] polyline.analyzer-stored-response').length === 2);
    assert.equal(await stored.count(), 2, "the acoustic curve and the snapshot");

    await analyzedTransferFunction(page, "Output 2");
    await setDriver(page, "mid-commas.txt");
    // A file without a phase column is taken as minimum phase, and cannot be switched back.
    const minimumPhase = settings.getByRole("checkbox", { name: "Phase from magnitude (minimum phase)" });
    assert.equal(await minimumPhase.isChecked(), true);
    assert.equal(await minimumPhase.isDisabled(), true);

    await page.getByRole("button", { name: "New Sum" }).first().click();
    await page.getByRole("heading", { name: "Sum", exact: true }).first().waitFor();
    const sumCurve = (kind) => page.locator(`svg[data-analysis-id^="sum-"][data-analysis-id$=":${kind}"] polyline.analyzer-live-response`);
    for (const kind of ["magnitude", "phase", "groupDelay"]) await sumCurve(kind).waitFor();
    // Each member's acoustic curve is drawn thinner beneath the sum.
    assert.equal(await page.locator('svg[data-analysis-id^="sum-"][data-analysis-id$=":magnitude"] polyline.analyzer-stored-response').count(), 2);
    await screenshot(page, "analyzer-sum");

    // With Live on, a crossover edit on the members' paths is analysed again by itself and the sum follows.
    await page.getByRole("button", { name: "Live" }).first().click();
    const before = await sumCurve("magnitude").getAttribute("points");
    const runs = await page.evaluate(() => window.analyzerCalls.length);
    await page.evaluate(async () => {
      await window.engine("setParameter", "nodes.node1.eq.0.frequencyHz", 800);
      await window.engine("setParameter", "nodes.node9.eq.0.frequencyHz", 800);
    });
    const changed = (old) => page.waitForFunction((old) => {
      const line = document.querySelector('svg[data-analysis-id^="sum-"][data-analysis-id$=":magnitude"] polyline.analyzer-live-response');
      return line && line.getAttribute("points") !== old;
    }, old);
    await changed(before);
    assert.ok((await page.evaluate(() => window.analyzerCalls.length)) >= runs + 2, "both members ran again");
    // The graphs say when the sum of the newest results is drawn.
    await page.locator('.sum-graphs[aria-busy="false"]').waitFor();
    await screenshot(page, "analyzer-sum-live");

    // The exported sum has the numbers of corvana-cli predict on the saved project with the same files.
    await settings.getByRole("button", { name: "Export…" }).click();
    await page.waitForFunction(() => window.exports.length > 0);
    const [name, text] = await page.evaluate(() => window.exports.at(-1));
    assert.equal(name, "Sum.csv");
    const rate = JSON.parse(await page.evaluate(() => window.engine("getState"))).sampleRateHz;
    await page.evaluate(() => window.fireNative("nativeShortcut", "save"));
    await page.waitForFunction(async () => (await window.engine("hasUnsavedChanges")) === false);
    // The command line reads the file: wait until it holds the edited crossover.
    const crossover = () => JSON.parse(readFileSync(file, "utf8")).canvas.nodes.find((n) => n.id === "node1").processor.eq[0].frequencyHz;
    for (let tries = 0; crossover() !== 800 && tries < 50; tries++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(crossover(), 800, "the saved project holds the edit");
    const ways = [["out1", "woofer-nearfield.frd"], ["out2", "mid-commas.txt"]].flatMap(([id, name]) => {
      copyFileSync(join(root, "tests", "fixtures", "traces", name), join(dir, name));
      return ["--way", `${id}=${join(dir, name)}`];
    });
    const cli = execFileSync(process.env.CORVANA_CLI, ["predict", file, ...ways, "--rate", String(rate), "--format", "csv"], { encoding: "utf8" });
    const rows = (csv) => csv.trim().split("\n");
    const [header, ...page_] = rows(text);
    const [cliHeader, ...expected] = rows(cli);
    assert.equal(header, "frequency_hz,magnitude_db,phase_degrees,group_delay_ms");
    assert.equal(cliHeader, header);
    assert.equal(page_.length, expected.length);
    page_.forEach((line, i) => {
      const [f, m, p, g] = line.split(",").map(Number);
      const [ef, em, ep, eg] = expected[i].split(",").map(Number);
      const turn = Math.abs(p - ep) % 360;
      assert.ok(Math.abs(f / ef - 1) < 1e-9 && Math.abs(m - em) < 1e-6 && Math.min(turn, 360 - turn) < 1e-4 && Math.abs(g - eg) < 1e-6, `row ${i}: ${line} | ${expected[i]}`);
    });

    // Smoothing redraws the sum's magnitude.
    const sharp = await sumCurve("magnitude").getAttribute("points");
    await settings.getByLabel("Smoothing").selectOption("1/3");
    await changed(sharp);

    // A sum is renamed from its menu in the tree, as a transfer function is.
    await page.getByRole("button", { name: "Sum", exact: true }).click({ button: "right" });
    await page.getByRole("menu", { name: "SUM" }).getByRole("menuitem", { name: "Rename…" }).click();
    const rename = page.getByRole("dialog", { name: "Rename Sum" });
    await rename.getByLabel("Name").fill("  Left Speaker  ");
    await rename.getByRole("button", { name: "Rename" }).click();
    await page.getByRole("heading", { name: "Left Speaker", exact: true }).first().waitFor();
    // Its graphs have axes of their own, edited as any graph's and kept in the project.
    await page.locator('svg[data-analysis-id^="sum-"][data-analysis-id$=":magnitude"]').click({ position: { x: 200, y: 120 } });
    await settings.getByRole("heading", { name: "Left Speaker Magnitude" }).waitFor();
    const yAxis = settings.getByRole("group", { name: "Y Axis" });
    await yAxis.getByRole("textbox", { name: "Maximum" }).fill("40");
    await yAxis.getByRole("textbox", { name: "Maximum" }).press("Enter");
    await yAxis.getByRole("textbox", { name: "Minimum" }).fill("-60");
    await yAxis.getByRole("textbox", { name: "Minimum" }).press("Enter");
    const tick = page.locator('svg[data-analysis-id^="sum-"][data-analysis-id$=":magnitude"] text', { hasText: /^40$/ });
    await tick.first().waitFor();
    await screenshot(page, "analyzer-sum-axes");
    const storedSum = async () => JSON.parse(await page.evaluate(() => window.engine("getState"))).analyzerWorkspace.sums[0];
    await page.waitForFunction(async () => JSON.parse(await window.engine("getState")).analyzerWorkspace.sums[0].graphs?.some((g) => g.rangeCustomized));
    const sum = await storedSum();
    assert.equal(sum.name, "Left Speaker");
    assert.deepEqual(
      sum.graphs.filter((g) => g.rangeCustomized).map((g) => [g.kind, g.settings.yAxis.minimum, g.settings.yAxis.maximum]),
      [["magnitude", -60, 40]],
    );
    // A double click shows one of its graphs alone, Escape brings the others back.
    const sumGraphs = page.locator('svg[data-analysis-id^="sum-"]');
    await page.locator('svg[data-analysis-id^="sum-"][data-analysis-id$=":phase"]').dblclick({ position: { x: 200, y: 120 } });
    await page.waitForFunction(() => document.querySelectorAll('svg[data-analysis-id^="sum-"]').length === 1);
    await settings.getByRole("heading", { name: "Left Speaker Phase" }).waitFor();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelectorAll('svg[data-analysis-id^="sum-"]').length === 3);
    assert.equal(await sumGraphs.count(), 3);
    // After a reload the graph keeps its axes while the sum follows new results.
    await page.reload();
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Analyzer" }).click();
    await page.getByRole("button", { name: "Left Speaker", exact: true }).click();
    await page.locator('svg[data-analysis-id^="sum-"][data-analysis-id$=":magnitude"] text', { hasText: /^40$/ }).first().waitFor();
    await page.close();
  } finally {
    if (own) await stopServe(own.child);
    rmSync(dir, { recursive: true, force: true });
  }
});
