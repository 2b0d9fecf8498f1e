// The Canvas editor in Chromium against corvana-cli serve: a 2-way crossover
// built with the mouse, each step checked in the engine's own project.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { canvasItem, installEngineCaller, launchBrowser, root, screenshot, startServe, stopServe, tapNativeBackend } from "./helpers.mjs";

let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  // Native shortcuts come from the application's menus; here the test sends
  // them through the same event the page listens to.
  await tapNativeBackend(browser.context);
});

after(async () => {
  await browser?.close();
  if (server) await stopServe(server);
});

async function openEditor(args = []) {
  const served = await startServe(args);
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(served.url);
  await page.getByRole("region", { name: "Canvas" }).waitFor();
  await installEngineCaller(page, { name: "callNative", firstId: 1e9 });
  return { page, served };
}

const engine = async (page) => JSON.parse(await page.evaluate(() => window.callNative("getState"))).canvas;

/** Waits until the engine's canvas satisfies `check`. */
async function until(page, check, what) {
  const deadline = Date.now() + 5000;
  let canvas;
  while (Date.now() < deadline) {
    canvas = await engine(page);
    if (check(canvas)) return canvas;
    await page.waitForTimeout(100);
  }
  assert.fail(`the engine never reached: ${what}\n${JSON.stringify(canvas, null, 1).slice(0, 2000)}`);
}

const stage = (page) => page.getByRole("region", { name: "Canvas" });
const item = (page, name) => canvasItem(stage(page), name);

async function centre(locator) {
  const b = await locator.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

async function drag(page, from, to, steps = 12) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

/** A window point at canvas coordinates (x, y) of the level shown, from the scroll area's corner and zoom. */
async function canvasPoint(page, x, y) {
  return page.evaluate(([cx, cy]) => {
    const el = document.querySelector(".canvas-scroll");
    const r = el.getBoundingClientRect();
    const zoom = Number(/scale\(([\d.]+)\)/.exec(document.querySelector(".canvas-layer").style.transform)[1]);
    return { x: r.left + cx * zoom - el.scrollLeft, y: r.top + cy * zoom - el.scrollTop };
  }, [x, y]);
}

async function libraryDrop(page, name, x, y) {
  const entry = page.getByRole("complementary", { name: "Library" }).getByRole("button", { name: new RegExp(`^${name}`) });
  await drag(page, await centre(entry), await canvasPoint(page, x, y), 16);
}

const port = (page, itemName, side) => item(page, itemName).getByTitle(new RegExp(`^${side}`)).first();

async function wire(page, fromItem, toItem, toPort = "Input") {
  await drag(page, await centre(port(page, fromItem, "Output")), await centre(port(page, toItem, toPort)));
}

const nodesOfType = (canvas, type) => canvas.nodes.filter((n) => n.type === type);
const wired = (canvas, source, target) => canvas.connections.some((c) => c.source === source && c.target === target);

test("a 2-way crossover built with the mouse ends in the engine", async () => {
  const { page, served } = await openEditor();
  server = served.child;
  try {
    // An empty stereo project: the default terminals and their direct wires.
    assert.equal(await page.evaluate(() => window.callNative("resetProject", "stereo", [2, 2])), true);
    await item(page, "Input 1").waitFor();
    const start = await engine(page);
    assert.ok(start.nodes.some((n) => n.id === "out1"), "the default stereo project has its terminals");

    // Two filters from the Library.
    await libraryDrop(page, "High Pass Filter", 420, 120);
    let canvas = await until(page, (c) => nodesOfType(c, "High Pass Filter").length === 1, "a High Pass Filter");
    const hp = nodesOfType(canvas, "High Pass Filter")[0];
    assert.deepEqual([Math.round(hp.x), Math.round(hp.y)], [358, 76]);
    await libraryDrop(page, "Low Pass Filter", 420, 300);
    canvas = await until(page, (c) => nodesOfType(c, "Low Pass Filter").length === 1, "a Low Pass Filter");
    const lp = nodesOfType(canvas, "Low Pass Filter")[0];

    // Wiring: the new wire into an Output replaces the direct one.
    await wire(page, "Input 1", "High Pass Filter");
    await wire(page, "High Pass Filter", "Output 1");
    await wire(page, "Input 1", "Low Pass Filter");
    await wire(page, "Low Pass Filter", "Output 2");
    canvas = await until(page, (c) => wired(c, "in1", hp.id) && wired(c, hp.id, "out1") && wired(c, "in1", lp.id) && wired(c, lp.id, "out2"), "the crossover wiring");
    assert.ok(!wired(canvas, "in1", "out1") && !wired(canvas, "in1", "out2"), "the direct wires were replaced");
    // Output to output sends nothing.
    await drag(page, await centre(port(page, "High Pass Filter", "Output")), await centre(port(page, "Low Pass Filter", "Output")));
    assert.equal((await engine(page)).connections.length, canvas.connections.length);

    // A Gain removed through its context menu.
    await libraryDrop(page, "Gain", 420, 480);
    await until(page, (c) => nodesOfType(c, "Gain").length === 1, "a Gain");
    await item(page, "Gain").click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Gain" });
    await menu.getByRole("menuitem", { name: /^Delete/ }).click();
    await until(page, (c) => nodesOfType(c, "Gain").length === 0, "the Gain deleted");

    // A marquee around both filters selects them and the wires between them (none).
    const hpBox = await item(page, "High Pass Filter").boundingBox();
    const lpBox = await item(page, "Low Pass Filter").boundingBox();
    await drag(page, { x: hpBox.x - 20, y: hpBox.y - 20 }, { x: lpBox.x + lpBox.width + 20, y: lpBox.y + lpBox.height + 20 });
    assert.equal(await item(page, "High Pass Filter").getAttribute("aria-selected"), "true");
    assert.equal(await item(page, "Low Pass Filter").getAttribute("aria-selected"), "true");
    assert.equal(await item(page, "Input 1").getAttribute("aria-selected"), "false");

    // Copy (the native menu's command) and Paste Here.
    await page.evaluate(() => window.fireNative("nativeShortcut", "copy"));
    await page.waitForTimeout(300);
    await page.mouse.click(...Object.values(await canvasPoint(page, 500, 700)), { button: "right" });
    await page.getByRole("menu", { name: "CANVAS" }).getByRole("menuitem", { name: /^Paste Here/ }).click();
    canvas = await until(page, (c) => nodesOfType(c, "High Pass Filter").length === 2 && nodesOfType(c, "Low Pass Filter").length === 2, "the pasted filters");
    const pasted = canvas.nodes.filter((n) => n.id !== hp.id && n.id !== lp.id && n.type.endsWith("Pass Filter"));

    // The pasted Blocks are selected: group them into a Subsystem.
    await item(page, "High Pass Filter").nth(1).click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Create Subsystem/ }).click();
    canvas = await until(page, (c) => c.submodules.length === 1, "a Subsystem");
    assert.deepEqual([...canvas.submodules[0].nodeIds].sort(), pasted.map((n) => n.id).sort());

    // Enter it with a double click; its ports show as boundary items.
    await item(page, "Subsystem 1").dblclick();
    const crumbs = page.getByRole("navigation", { name: "Canvas level" });
    await crumbs.getByRole("button", { name: "Subsystem 1" }).and(page.locator("[aria-current=page]")).waitFor();
    assert.ok(await item(page, "Input 1").first().isVisible(), "the input port's boundary item");
    await screenshot(page, "canvas-subsystem-inside");

    // Dissolve it from the breadcrumb bar and come back to Main.
    await page.getByRole("button", { name: "Dissolve Subsystem" }).click();
    canvas = await until(page, (c) => c.submodules.length === 0, "the Subsystem dissolved");
    await crumbs.getByRole("button", { name: "Main" }).and(page.locator("[aria-current=page]")).waitFor();

    // Undo brings the Subsystem back.
    await page.locator("body").click({ position: { x: 5, y: 880 } }).catch(() => {});
    await page.keyboard.press("Control+z");
    await until(page, (c) => c.submodules.length === 1, "the Subsystem restored by undo");

    // A locked Block cannot be deleted.
    await item(page, "High Pass Filter").first().click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Lock/ }).click();
    await until(page, (c) => c.nodes.find((n) => n.id === hp.id)?.locked === true, "the filter locked");
    await item(page, "High Pass Filter").first().click();
    await page.keyboard.press("Delete");
    await page.waitForTimeout(400);
    assert.ok((await engine(page)).nodes.some((n) => n.id === hp.id), "the locked Block is still there");
    await item(page, "High Pass Filter").first().click({ button: "right" });
    assert.equal(await page.getByRole("menuitem", { name: /^Delete/ }).isDisabled(), true);
    await page.keyboard.press("Escape");

    // The Structure tree navigates into the Subsystem.
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Structure" }).click();
    await page.getByRole("tree", { name: "Structure" }).getByRole("button", { name: /^Subsystem 1/ }).click();
    await crumbs.getByRole("button", { name: "Subsystem 1" }).and(page.locator("[aria-current=page]")).waitFor();
  } finally {
    await page.close();
    await stopServe(served.child);
    server = null;
  }
});

test("screenshots of the reference 3-way project, a context menu and a Library drag", async () => {
  const { page, served } = await openEditor([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
  try {
    await page.getByRole("button", { name: "100%" }).waitFor();
    await screenshot(page, "canvas-reference-3way");
    await item(page, "Input 1").click({ button: "right" });
    await page.getByRole("menu", { name: "Input 1" }).waitFor();
    await screenshot(page, "canvas-context-menu");
    await page.keyboard.press("Escape");
    await page.getByRole("menu", { name: "Input 1" }).waitFor({ state: "detached" });

    // The keys work the menu: the focus starts on the first entry and follows the arrows; Enter chooses.
    const focused = () => page.evaluate(() => document.activeElement?.closest("[role=menuitem]")?.textContent ?? "");
    await item(page, "Output 1").click({ button: "right" });
    await page.getByRole("menu", { name: "Output 1" }).waitFor();
    assert.match(await focused(), /^Analyze Output/);
    await page.keyboard.press("ArrowUp");
    assert.match(await focused(), /^Remove/);
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.match(await focused(), /^Mute ON/);
    await page.keyboard.press("Enter");
    await page.getByRole("menu", { name: "Output 1" }).waitFor({ state: "detached" });
    await page.waitForFunction(async () => JSON.parse(await window.callNative("getState")).outputs[0].mute === true);
    await page.evaluate(() => window.callNative("setParameter", "outputs.0.mute", false));
    // The click scrolled Output 1 into view; the zoom below starts from the corner.
    await page.evaluate(() => document.querySelector(".canvas-scroll").scrollTo(0, 0));
    // Ctrl + wheel zooms about the pointer: the item under it stays under it.
    const anchor = await centre(item(page, "Input 2"));
    await page.mouse.move(anchor.x, anchor.y);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await page.getByRole("button", { name: "271%" }).waitFor();
    await page.waitForTimeout(100);
    const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("[role=option]")?.querySelector(".item-title")?.textContent, anchor);
    assert.equal(under, "Input 2");
    const zoomIn = page.getByRole("button", { name: "Zoom In" });
    while (await zoomIn.isEnabled()) await zoomIn.click();
    await page.getByRole("button", { name: "300%" }).waitFor();
    await page.getByRole("button", { name: "Fit", exact: true }).click();
    await page.waitForTimeout(200);
    await screenshot(page, "canvas-reference-3way-fitted");
    await page.getByRole("button", { name: /^\d+%$/ }).click();
    await page.getByRole("button", { name: "100%" }).waitFor();
    const entry = page.getByRole("button", { name: /^Delay/ });
    const from = await centre(entry);
    const to = await centre(stage(page));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 10 });
    await page.getByRole("status").filter({ hasText: "Release to add to Main" }).waitFor();
    await screenshot(page, "canvas-library-drag");
    await page.keyboard.press("Escape");
    await page.mouse.up();
  } finally {
    await page.close();
    await stopServe(served.child);
  }
});

/**
 * Sends changing meter levels as telemetry and counts how often the Canvas's
 * terminal meters were redrawn meanwhile.
 */
async function meterRedraws(page) {
  return page.evaluate(async () => {
    // Real telemetry always carries the revisions; the engine's current ones change nothing.
    const state = JSON.parse(await window.callNative("getState"));
    const revisions = {
      settingsRevision: state.settingsRevision,
      analysisRevision: state.analysisRevision,
      analyzerWorkspaceRevision: state.analyzerWorkspaceRevision,
    };
    let count = 0;
    const observer = new MutationObserver((records) => {
      count += records.filter((r) => r.target instanceof Element && r.target.closest(".item-meter")).length;
    });
    observer.observe(document.querySelector(".canvas-layer"), { attributes: true, subtree: true });
    for (let i = 0; i < 12; ++i) {
      const level = { peakDb: i % 2 ? -6 : -20, rmsDb: i % 2 ? -12 : -30, clip: false };
      window.fireNative("telemetryChanged", { ...revisions, inputMeters: [level, level], outputMeters: Array(6).fill(level) });
      await new Promise((r) => setTimeout(r, 20));
    }
    observer.disconnect();
    return count;
  });
}

test("Shift and Ctrl add to and take from the selection; Create Subsystem says why it cannot group, and Ctrl+G groups", async () => {
  const { page, served } = await openEditor([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
  try {
    const inspectorTitle = (name) => page.getByRole("complementary", { name: "Inspector" }).getByRole("heading", { name, exact: true });
    const lowPass = item(page, "Low Pass Filter").first();
    const highPass = item(page, "High Pass Filter").first();
    await lowPass.click();
    await highPass.click({ modifiers: ["Shift"] });
    await inspectorTitle("2 Blocks").waitFor();
    await item(page, "Input 1").click({ modifiers: ["Control"] });
    await inspectorTitle("3 Blocks").waitFor();

    // With a terminal in the selection the entry is there, disabled, and says why.
    await item(page, "Input 1").click({ button: "right" });
    const create = page.getByRole("menu", { name: "Input 1" }).getByRole("menuitem", { name: /^Create Subsystem/ });
    assert.ok(await create.isDisabled());
    assert.equal(await create.getAttribute("title"), "Terminals stay outside a Subsystem.");
    await screenshot(page, "canvas-menu-cannot-group");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+g");
    await stage(page).getByRole("status").filter({ hasText: "Terminals stay outside a Subsystem." }).waitFor();
    await screenshot(page, "canvas-cannot-group-notice");
    assert.equal((await engine(page)).submodules.length, 0);

    // Ctrl takes the terminal out again, Shift the High Pass; a plain click selects only what it presses.
    await item(page, "Input 1").click({ modifiers: ["Control"] });
    await inspectorTitle("2 Blocks").waitFor();
    await highPass.click({ modifiers: ["Shift"] });
    await inspectorTitle("Low Pass Filter").waitFor();
    await highPass.click({ modifiers: ["Control"] });
    await inspectorTitle("2 Blocks").waitFor();
    await lowPass.click();
    await inspectorTitle("Low Pass Filter").waitFor();
    await highPass.click({ modifiers: ["Shift"] });
    await inspectorTitle("2 Blocks").waitFor();
    await page.keyboard.press("Control+g");
    const grouped = await until(page, (c) => c.submodules.length === 1, "a Subsystem of the two Blocks");
    const members = grouped.submodules[0].nodeIds.map((id) => grouped.nodes.find((n) => n.id === id).type).sort();
    assert.deepEqual(members, ["High Pass Filter", "Low Pass Filter"]);
    await item(page, grouped.submodules[0].name).waitFor();
  } finally {
    await page.close();
    await stopServe(served.child);
  }
});

test("terminal meters are inactive while the Analyzer's results replace the Canvas", async () => {
  const { page, served } = await openEditor([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
  try {
    await item(page, "Input 1").waitFor();
    assert.ok((await meterRedraws(page)) > 0, "the terminal meters follow the levels on the Canvas");

    // Output 1's Analyzer with a transfer function: its results replace the Canvas.
    await item(page, "Output 1").click({ button: "right" });
    await page.getByRole("menu", { name: "Output 1" }).getByRole("menuitem", { name: /^Analyze Output/ }).click();
    await page.getByRole("button", { name: "+ New Analysis" }).first().click();
    await page.getByRole("button", { name: /Transfer Function.*Magnitude, Phase, Impulse, Distortion/ }).click();
    // Once the engine holds the new document and the page has re-read it.
    await page.waitForFunction(async () => JSON.parse(await window.callNative("getState")).analyzerWorkspace?.selectedTransferFunctionId);
    await page.waitForTimeout(500);
    await page.getByRole("region", { name: "Analyzer Dashboard" }).waitFor();
    await stage(page).waitFor({ state: "hidden" });
    assert.equal(await page.locator(".item-meter:not(.inactive)").count(), 0, "every terminal meter is marked inactive");
    assert.equal(await meterRedraws(page), 0, "hidden meters are not redrawn");

    // Back on the Canvas they follow the levels again.
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Library" }).click();
    await stage(page).waitFor();
    assert.ok((await meterRedraws(page)) > 0, "the meters are active again");
  } finally {
    await page.close();
    await stopServe(served.child);
  }
});
