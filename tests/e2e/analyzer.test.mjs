// The Analyzer in Chromium against corvana-cli serve: transfer functions on an
// Output of the reference project, impulse and log-sweep runs computed by the
// engine, traces, and a separate graph window that only reads the cache.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, root, screenshot, startServe, stopServe, tapNativeBackend } from "./helpers.mjs";

let browser;
let server;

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
      if (payload.name === "exportAnalyzerData") {
        window.exports.push(payload.params);
        answer(payload, true);
        return true;
      }
      return false;
    };
  });
  server = await startServe([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
});

after(async () => {
  await browser?.close();
  if (server) await stopServe(server.child);
});

const curves = (page, kind) => page.locator(`svg[data-analysis-id$=":${kind}"] polyline.analyzer-live-response`);

async function openAnalyzer() {
  const page = await browser.context.newPage();
  // Runs are computed by the engine on a shared machine: give them time.
  page.setDefaultTimeout(60000);
  page.on("pageerror", (e) => console.log("pageerror:", e.message));
  await page.goto(server.url);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Analyzer" }).click();
  await page.getByRole("button", { name: "Output 1", exact: true }).waitFor();
  return page;
}

test("a transfer function is analysed with an impulse and a log sweep, and edits show it out of date", async () => {
  const page = await openAnalyzer();
  await page.getByRole("button", { name: "+ New Analysis" }).first().click();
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
  await page.getByLabel("Excitation").selectOption("logSweep");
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
  await page.getByRole("button", { name: "Transfer Function", exact: true }).first().click();
  await curves(page, "magnitude").first().waitFor();
  await page.locator('svg[data-analysis-id$=":magnitude"]').click({ position: { x: 200, y: 120 } });
  await page.getByRole("complementary", { name: "Analyzer Settings" }).getByRole("heading", { name: "Magnitude" }).waitFor();
  await page.getByRole("button", { name: "Store Current" }).click();
  await page.getByRole("textbox", { name: "Trace name" }).first().waitFor();
  assert.equal(await page.getByRole("textbox", { name: "Trace name" }).first().inputValue(), "Snapshot 1");

  const content = readFileSync(join(root, "tests", "fixtures", "traces", "woofer-nearfield.frd"), "utf8");
  await page.evaluate((c) => { window.nextTraceFile = { fileName: "woofer-nearfield.frd", content: c }; }, content);
  await page.getByRole("button", { name: "Import…" }).click();
  await page.locator('svg[data-analysis-id$=":magnitude"] polyline.analyzer-stored-response').nth(1).waitFor();
  await page.getByText("APPEARANCE", { exact: true }).click();
  await page.getByText("EXPORT", { exact: true }).click();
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
  await page.getByRole("button", { name: "Transfer Function", exact: true }).first().click();
  await curves(page, "magnitude").first().waitFor();
  assert.equal(await page.locator('svg[data-analysis-id$=":magnitude"] polyline.analyzer-stored-response').count(), 2);
  await page.close();
});

test("a graph window shows the cached result through cache-only requests", async () => {
  const main = await openAnalyzer();
  await main.getByRole("button", { name: "Transfer Function", exact: true }).first().click();
  await curves(main, "magnitude").first().waitFor();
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

test("a transfer function is renamed and deleted from its context menu", async () => {
  const page = await openAnalyzer();
  await page.getByRole("button", { name: "Transfer Function", exact: true }).first().click({ button: "right" });
  await page.getByRole("menuitem", { name: "Rename…" }).click();
  const dialog = page.getByRole("dialog", { name: "Rename Analysis" });
  await dialog.getByLabel("Name").fill("  Woofer  ");
  await dialog.getByRole("button", { name: "Rename" }).click();
  await page.getByRole("heading", { name: /Output 1 \/ Woofer/ }).waitFor();
  await page.getByRole("button", { name: "Woofer", exact: true }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete" }).click();
  await page.getByRole("alertdialog", { name: "Delete Analysis?" }).getByRole("button", { name: "Delete" }).click();
  await page.getByRole("button", { name: "Woofer", exact: true }).waitFor({ state: "detached" });
  const state = JSON.parse(await page.evaluate(() => new Promise((resolve) => {
    const b = window.__JUCE__.backend;
    const id = 987654;
    b.addEventListener("__juce__complete", (p) => p.promiseId === id && resolve(p.result));
    b.emitEvent("__juce__invoke", { name: "getState", params: [], resultId: id });
  })));
  assert.equal(state.analyzerWorkspace.transferFunctions.length, 0);
  await page.close();
});
