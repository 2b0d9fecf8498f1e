// axe-core in Chromium against corvana-cli serve on the 3-way reference
// project: the main window's views, every editor kind in the Inspector (the
// legacy IIR Filter's too), the Analyzer, a running DSP and every separate
// window have no critical or serious violation, and every page keeps its
// content in landmarks under a level-one heading. Other moderate and minor
// findings are listed in the test output.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { canvasItem, installEngineCaller, launchBrowser, root, screenshot, startServe, stopServe } from "./helpers.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const BLOCK_KINDS = [
  "Gain", "Peaking Filter", "Low Shelving Filter", "High Shelving Filter", "Low Pass Filter", "High Pass Filter",
  "FIR Filter", "Delay", "Add", "Subtract", "Multiply", "Divide",
];

// Moderate rules that still fail the check: a screen reader user finds each
// window's parts by its landmarks and its level-one heading.
const ALWAYS = new Set(["region", "page-has-heading-one"]);

let serve;
let browser;
let main;
/** Block kind → the id of one Block of that kind. */
const blocks = {};
let analysisId;

const stage = () => main.getByRole("region", { name: "Canvas" });
const inspector = () => main.getByRole("complementary", { name: "Inspector" });
const sections = () => main.getByRole("navigation", { name: "Sections" });
const engineState = async (page) => JSON.parse(await page.evaluate(() => window.engine("getState")));

before(async () => {
  serve = await startServe([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
  browser = await launchBrowser();
  await browser.context.addInitScript({ content: axeSource });
  main = await browser.context.newPage();
  main.setDefaultTimeout(60000);
  main.on("pageerror", (e) => console.error("page error:", e.message));
  await main.goto(serve.url);
  await stage().waitFor();
  await installEngineCaller(main);
  const present = new Map((await engineState(main)).canvas.nodes.map((n) => [n.type, n.id]));
  let y = 900;
  for (const kind of BLOCK_KINDS) {
    blocks[kind] = present.get(kind) ?? (await main.evaluate(([k, yy]) => window.engine("addCanvasModule", k, 560, yy), [kind, (y += 120)]));
    assert.equal(typeof blocks[kind], "string", `a ${kind} Block`);
  }
  await stage().getByText("Y = A + B").first().waitFor();
});

after(async () => {
  await browser?.close();
  if (serve) assert.equal(await stopServe(serve.child), 0, "serve stops cleanly");
});

/**
 * Runs axe on the page (or only inside `within`, a CSS selector) and fails on
 * critical and serious violations; the others go to the test output.
 */
async function check(t, page, where, within) {
  const violations = await page.evaluate(async (selector) => {
    const result = await window.axe.run(selector ? { include: [selector] } : document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`),
    }));
  }, within ?? null);
  const blocking = violations.filter((v) => v.impact === "critical" || v.impact === "serious" || ALWAYS.has(v.id));
  for (const v of violations.filter((x) => !blocking.includes(x))) {
    t.diagnostic(`${where}: ${v.impact} ${v.id} (${v.help}) on ${v.nodes.length}: ${v.nodes.slice(0, 3).join(" · ")}`);
  }
  assert.deepEqual(
    blocking.map((v) => `${v.impact} ${v.id} (${v.help}) on ${v.nodes.length}:\n  ${v.nodes.slice(0, 5).join("\n  ")}`),
    [],
    `${where}: critical or serious accessibility violations`,
  );
}

test("the main window: the Canvas with each sidebar section, a selection, the menus and popovers", async (t) => {
  await check(t, main, "Canvas with the Library");
  for (const section of ["Structure", "Monitor"]) {
    await sections().getByRole("button", { name: section }).click();
    await main.getByRole("complementary", { name: section }).waitFor();
    await check(t, main, `Canvas with the ${section}`);
  }
  await sections().getByRole("button", { name: "Library" }).click();

  await canvasItem(stage(), "Low Pass Filter").first().locator(".item-head").click();
  await inspector().getByRole("heading", { name: "DSP Block · Low Pass Filter" }).waitFor();
  await check(t, main, "a Block selected");

  await canvasItem(stage(), "Low Pass Filter").first().click({ button: "right" });
  await main.getByRole("menu").first().waitFor();
  await check(t, main, "the Canvas context menu");
  await main.keyboard.press("Escape");

  for (const [opener, kind, what] of [
    [main.getByRole("button", { name: "Open Recent", exact: true }), "menu", "the recent projects"],
    [main.getByRole("button", { name: "Save Options", exact: true }), "menu", "the save options"],
    [main.getByRole("button", { name: /^DSP Usage/ }), "dialog", "the DSP usage"],
    [main.getByRole("button", { name: /^Master/ }), "dialog", "the master volume"],
  ]) {
    await opener.click();
    await main.getByRole(kind).first().waitFor();
    await check(t, main, what);
    await main.keyboard.press("Escape");
    await main.getByRole(kind).first().waitFor({ state: "detached" });
  }
});

test("every editor kind in the Inspector", async (t) => {
  // The Canvas shortens the shelving filters' titles.
  const titles = { Input: "Input 1", Output: "Output 1", "Low Shelving Filter": "Low Shelving", "High Shelving Filter": "High Shelving" };
  for (const kind of ["Input", "Output", ...BLOCK_KINDS]) {
    await canvasItem(stage(), titles[kind] ?? kind).first().locator(".item-head").click();
    const heading = kind === "Input" || kind === "Output" ? titles[kind] : `DSP Block · ${kind}`;
    await inspector().getByRole("heading", { name: heading }).first().waitFor();
    await check(t, main, `the ${kind} editor`, "aside.inspector");
  }
});

test("a Subsystem: its Inspector, its rename dialog and its inside; several items; the whole system", async (t) => {
  const state = await engineState(main);
  const ids = state.canvas.nodes.filter((n) => n.type === "Peaking Filter").slice(0, 2).map((n) => n.id);
  const id = await main.evaluate((list) => window.engine("createCanvasSubmodule", list, 900, 700, ""), ids);
  assert.equal(typeof id, "string", "a Subsystem");
  let name;
  for (let i = 0; i < 100 && !name; ++i) name = (await engineState(main)).canvas.submodules.find((m) => m.id === id)?.name;
  const subsystem = canvasItem(stage(), name);
  await subsystem.locator(".item-head").click();
  await inspector().getByRole("heading", { name, exact: true }).waitFor();
  await check(t, main, "a Subsystem selected");

  await subsystem.click({ button: "right" });
  await main.getByRole("menuitem", { name: /^Rename…/ }).click();
  await main.getByRole("dialog", { name: "Rename Subsystem" }).waitFor();
  await check(t, main, "the rename dialog");
  await main.keyboard.press("Escape");

  await inspector().getByRole("button", { name: "Enter Subsystem" }).click();
  await main.getByRole("navigation", { name: "Canvas level" }).getByRole("button", { name }).waitFor();
  await check(t, main, "inside a Subsystem");
  await main.getByRole("navigation", { name: "Canvas level" }).getByRole("button", { name: "Main" }).click();

  await stage().getByRole("listbox").click({ position: { x: 8, y: 8 } });
  await main.keyboard.press("Control+A");
  await inspector().getByText(/Blocks selected/).first().waitFor();
  await check(t, main, "several items selected", "aside.inspector");
  await stage().getByRole("listbox").click({ position: { x: 8, y: 8 } });
  await inspector().getByRole("heading", { name: "Main" }).waitFor();
  await check(t, main, "the whole system", "aside.inspector");
});

test("the Analyzer: the Outputs, a transfer function's graphs and a selected graph", async (t) => {
  await sections().getByRole("button", { name: "Analyzer" }).click();
  await main.getByRole("button", { name: "Output 1", exact: true }).waitFor();
  await check(t, main, "the Analyzer");
  // Only the selected Output's branch is open.
  await main.getByRole("button", { name: "Output 1", exact: true }).click();
  await main.getByRole("button", { name: "+ New Analysis" }).click();
  const choice = main.getByRole("button", { name: /Transfer Function.*Magnitude, Phase, Impulse, Distortion/ });
  await choice.waitFor();
  await check(t, main, "the new analysis choice");
  await choice.click();
  await main.getByRole("button", { name: "Analyze", exact: true }).click();
  const magnitude = main.locator('svg[data-analysis-id$=":magnitude"]');
  await magnitude.locator("polyline.analyzer-live-response").first().waitFor();
  analysisId = await magnitude.getAttribute("data-analysis-id");
  await check(t, main, "a transfer function");
  await magnitude.click({ position: { x: 200, y: 120 } });
  await main.getByRole("complementary", { name: "Analyzer Settings" }).getByRole("heading", { name: "Magnitude" }).waitFor();
  await check(t, main, "the magnitude graph selected");
  await main.getByRole("button", { name: "Style of Current Response" }).click();
  await main.getByRole("dialog", { name: "Trace Style of Current Response" }).waitFor();
  await check(t, main, "the trace style");
  await main.keyboard.press("Escape");

  // An edit of the excitation leaves the result out of date; back again, it is current.
  await main.getByRole("button", { name: "Transfer Function", exact: true }).click();
  const excitation = main.getByLabel("Excitation", { exact: true });
  await excitation.selectOption("logSweep");
  await main.getByText("Out of date").first().waitFor();
  await check(t, main, "an out-of-date transfer function");
  await excitation.selectOption("impulse");
  await main.getByText("Out of date").first().waitFor({ state: "detached" });
  await sections().getByRole("button", { name: "Library" }).click();
});

test("every separate window", async (t) => {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(60000);
  const windows = [
    ["workspace-inspector", "the floating Inspector"],
    ["workspace-io-monitor", "the floating Monitor"],
    ["audio-setup", "Audio Setup"],
    ["routing", "Routing"],
    ["system-settings", "System Settings"],
    // Its longest topic, which scrolls.
    ["help:analyzer", "the manual"],
    ...(analysisId ? [[`analyzer-graph:${analysisId}`, "an Analyzer graph"]] : []),
    ...Object.entries(blocks).map(([kind, id]) => [id, `the ${kind} editor window`]),
  ];
  for (const [module, what] of windows) {
    const url = new URL(serve.url);
    url.searchParams.set("module", module);
    await page.goto(url.toString());
    await page.locator("#root > *").first().waitFor();
    await page.getByRole("heading").first().waitFor();
    // Let loading states settle before judging the window.
    await page.waitForLoadState("networkidle");
    await check(t, page, what);
  }
  await page.close();
});

test("while DSP runs, with a muted and a soloed Output: the top bar, the Monitor, the Structure, the Output's editor and the Routing window", async (t) => {
  await main.getByRole("button", { name: "Run", exact: true }).click();
  await main.getByRole("button", { name: "Stop", exact: true }).waitFor();
  await sections().getByRole("button", { name: "Monitor" }).click();
  await main.getByRole("button", { name: "Mute Output 1" }).click();
  await main.getByRole("button", { name: "Solo Output 2", pressed: false }).click();
  await main.getByRole("button", { name: "Solo Output 2", pressed: true }).waitFor();
  await check(t, main, "DSP running, with the Monitor: Output 1 muted, Output 2 soloed");
  await screenshot(main, "monitor-running-solo");
  await sections().getByRole("button", { name: "Structure" }).click();
  const structure = main.getByRole("complementary", { name: "Structure" });
  const expandOutputs = structure.getByRole("button", { name: "Expand Outputs" });
  if (await expandOutputs.count()) await expandOutputs.click();
  await structure.getByText("M", { exact: true }).first().waitFor();
  await check(t, main, "DSP running, Output 1 muted, with the Structure");
  await canvasItem(stage(), "Output 1").first().locator(".item-head").click();
  await inspector().getByText("Stop DSP to change the physical output.").waitFor();
  await check(t, main, "the Output editor while DSP runs", "aside.inspector");

  const page = await browser.context.newPage();
  const url = new URL(serve.url);
  url.searchParams.set("module", "routing");
  await page.goto(url.toString());
  await page.getByText("Stop DSP to change routing.").waitFor();
  await check(t, page, "Routing while DSP runs");
  await page.close();

  await sections().getByRole("button", { name: "Monitor" }).click();
  await main.getByRole("button", { name: "Mute Output 1" }).click();
  await main.getByRole("button", { name: "Solo Output 2" }).click();
  await main.getByRole("button", { name: "Stop", exact: true }).click();
  await main.getByRole("button", { name: "Run", exact: true }).waitFor();
  await sections().getByRole("button", { name: "Library" }).click();
});

test("the legacy IIR Filter of an older project: its editor in the Inspector and in its own window", async (t) => {
  const legacy = await startServe([join(root, "tests", "fixtures", "projects", "schema2-canvas-v3.corv")]);
  const page = await browser.context.newPage();
  try {
    await page.goto(legacy.url);
    await page.getByRole("region", { name: "Canvas" }).waitFor();
    await installEngineCaller(page);
    const id = (await engineState(page)).canvas.nodes.find((n) => n.type === "IIR Filter")?.id;
    assert.equal(typeof id, "string", "the project has an IIR Filter Block");
    const url = new URL(legacy.url);
    url.searchParams.set("module", id);
    await page.goto(url.toString());
    await page.getByText("IIR Filter is no longer available").waitFor();
    await check(t, page, "the legacy IIR Filter in its window");

    // In the main window it sits two Subsystems deep.
    await page.goto(legacy.url);
    const canvas = page.getByRole("region", { name: "Canvas" });
    for (const name of ["Outer", "Inner"]) {
      await canvasItem(canvas, name).locator(".item-head").click();
      await page.getByRole("complementary", { name: "Inspector" }).getByRole("button", { name: "Enter Subsystem" }).click();
    }
    await canvasItem(canvas, "IIR Filter").locator(".item-head").click();
    await page.getByText("IIR Filter is no longer available").waitFor();
    await check(t, page, "the legacy IIR Filter in the Inspector", "aside.inspector");
  } finally {
    await page.close();
    assert.equal(await stopServe(legacy.child), 0, "serve stops cleanly");
  }
});
