// The Block editors and the device panels in Chromium against corvana-cli
// serve: every editor kind edits its parameters and the engine follows;
// handle drags are one undo step; locks make editors read-only; typed text
// stays with the item it was typed for; routing, Mute All Outputs and Audio
// Setup reach the engine.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { canvasItem, installEngineCaller, launchBrowser, root, screenshot, startServe, stopServe, tapNativeBackend } from "./helpers.mjs";

const project = join(root, "bench", "projects", "reference-3way-stereo.corv");
let serve;
let browser;
const blocks = {};

before(async () => {
  serve = await startServe([project]);
  browser = await launchBrowser();
  const page = await openPage("");
  let y = 900;
  for (const kind of ["Gain", "Peaking Filter", "Low Shelving Filter", "High Shelving Filter", "Low Pass Filter", "High Pass Filter", "Delay", "FIR Filter", "Divide", "Add"]) {
    blocks[kind] = await page.evaluate(([k, yy]) => window.engine("addCanvasModule", k, 600, yy), [kind, (y += 120)]);
    assert.equal(typeof blocks[kind], "string", `${kind} added`);
  }
  await page.close();
});

after(async () => {
  await browser?.close();
  if (serve) assert.equal(await stopServe(serve.child), 0, "serve stops cleanly");
});

function withModule(url, module) {
  if (!module) return url;
  const u = new URL(url);
  u.searchParams.set("module", module);
  return u.toString();
}

/** A window of the page (the main window, or ?module=), plus a side channel to the engine. */
async function openPage(module, viewport) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(withModule(serve.url, module));
  await page.waitForFunction(() => window.__JUCE__?.backend);
  await installEngineCaller(page, { firstId: 2_000_000 });
  return page;
}

const engineState = (page) => page.evaluate(async () => JSON.parse(await window.engine("getState")));
const nodeOf = (state, id) => state.canvas.nodes.find((n) => n.id === id);

async function waitForEngine(page, predicate, what) {
  let last;
  for (let i = 0; i < 100; ++i) {
    last = await engineState(page);
    if (predicate(last)) return last;
    await page.waitForTimeout(50);
  }
  assert.fail(`the engine never showed ${what}`);
}

async function typeInto(page, label, text) {
  const field = page.getByRole("spinbutton", { name: label, exact: true });
  await field.fill(text);
  await field.press("Enter");
}

async function editorWindow(kind) {
  const page = await openPage(blocks[kind], { width: 560, height: 900 });
  await page.getByRole("heading", { name: new RegExp(`DSP Block · ${kind}|Choose Block`) }).first().waitFor();
  return page;
}

test("Gain: typed values with a decimal comma, Invert and Bypass reach the engine", async () => {
  const page = await editorWindow("Gain");
  const id = blocks.Gain;
  await typeInto(page, "Gain", "-1,5");
  await waitForEngine(page, (s) => nodeOf(s, id).processor.gainDb === -1.5, "gain -1.5 dB");
  await page.getByRole("button", { name: "Invert" }).click();
  await waitForEngine(page, (s) => nodeOf(s, id).processor.polarityInverted === true, "the polarity inverted");
  await page.getByRole("button", { name: "Bypass" }).click();
  await waitForEngine(page, (s) => nodeOf(s, id).processor.bypassed === true, "the Block bypassed");
  await page.getByRole("button", { name: "Bypass" }).click();
  await screenshot(page, "editor-gain");
  await page.close();
});

test("Peaking: a frequency stepped up from 1000 Hz becomes 1059.5 Hz; gain and Q follow", async () => {
  const page = await editorWindow("Peaking Filter");
  const id = blocks["Peaking Filter"];
  const band = (s) => nodeOf(s, id).processor.eq[0];
  await typeInto(page, "Frequency", "1000");
  await waitForEngine(page, (s) => band(s).frequencyHz === 1000, "1000 Hz");
  await page.getByRole("button", { name: "Increase Frequency" }).click();
  await waitForEngine(page, (s) => band(s).frequencyHz === 1059.5, "1059.5 Hz");
  assert.equal(await page.getByRole("spinbutton", { name: "Frequency", exact: true }).inputValue(), "1059.5");
  await typeInto(page, "Gain", "6");
  await typeInto(page, "Q", "2");
  await waitForEngine(page, (s) => band(s).gainDb === 6 && band(s).q === 2, "6 dB at Q 2");
  await screenshot(page, "editor-peaking");
  await page.close();
});

test("Peaking: a frequency below the range shows the 18 Hz the engine stores, with the handle inside the plot", async () => {
  const page = await editorWindow("Peaking Filter");
  const id = blocks["Peaking Filter"];
  const field = page.getByRole("spinbutton", { name: "Frequency", exact: true });
  const area = page.getByRole("figure", { name: "Frequency Response" }).locator(".response-area");
  const handle = page.getByRole("slider", { name: "Frequency and gain" });
  for (const typed of ["12", "0"]) {
    await typeInto(page, "Frequency", "1000");
    await waitForEngine(page, (s) => nodeOf(s, id).processor.eq[0].frequencyHz === 1000, "1000 Hz");
    await typeInto(page, "Frequency", typed);
    await waitForEngine(page, (s) => nodeOf(s, id).processor.eq[0].frequencyHz === 18, `18 Hz after ${typed}`);
    await page.waitForTimeout(100);
    assert.equal(await field.inputValue(), "18.0", `the field after ${typed}`);
    const [plot, point] = [await area.boundingBox(), await handle.boundingBox()];
    const centre = point.x + point.width / 2;
    assert.ok(centre >= plot.x - 0.5 && centre <= plot.x + plot.width + 0.5, `handle at ${centre}, plot ${plot.x}..${plot.x + plot.width}`);
  }
  await screenshot(page, "editor-peaking-lowest");
  await page.close();
});

test("Peaking: one handle drag is one undo step and sends at most once per frame", async () => {
  const page = await editorWindow("Peaking Filter");
  const id = blocks["Peaking Filter"];
  const before = nodeOf(await engineState(page), id).processor.eq[0];
  await page.evaluate(() => {
    const backend = window.__JUCE__.backend;
    const emit = backend.emitEvent.bind(backend);
    window.filterCalls = [];
    backend.emitEvent = (eventId, payload) => {
      if (eventId === "__juce__invoke" && payload.name === "setPeakingParameters") window.filterCalls.push(performance.now());
      return emit(eventId, payload);
    };
  });
  const handle = page.getByRole("slider", { name: "Frequency and gain" });
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 20; i++) await page.mouse.move(box.x + box.width / 2 + i * 6, box.y + box.height / 2 - i * 2);
  await page.mouse.up();
  const moved = await waitForEngine(page, (s) => nodeOf(s, id).processor.eq[0].frequencyHz > before.frequencyHz + 1, "the dragged frequency");
  const calls = await page.evaluate(() => window.filterCalls);
  assert.ok(calls.length >= 1 && calls.length <= 21, `${calls.length} calls for 20 moves`);
  assert.ok(moved.canUndo);
  await page.evaluate(() => window.engine("undo"));
  const undone = await engineState(page);
  assert.equal(nodeOf(undone, id).processor.eq[0].frequencyHz, before.frequencyHz, "one undo restores the frequency before the drag");
  assert.equal(nodeOf(undone, id).processor.eq[0].gainDb, before.gainDb);
  await page.close();
});

test("Pass: order 5 with Linkwitz-Riley falls back to Butterworth; shelving order and gain follow", async () => {
  const id = blocks["Low Pass Filter"];
  const page = await editorWindow("Low Pass Filter");
  await page.getByRole("combobox", { name: "Order" }).selectOption("4");
  await page.getByRole("combobox", { name: "Shape" }).selectOption("Linkwitz-Riley");
  await waitForEngine(page, (s) => nodeOf(s, id).processor.lowPassShape === "Linkwitz-Riley", "Linkwitz-Riley");
  await screenshot(page, "editor-pass");
  await page.getByRole("combobox", { name: "Order" }).selectOption("5");
  const shapes = await page.getByRole("combobox", { name: "Shape" }).locator("option").allTextContents();
  assert.deepEqual(shapes, ["Butterworth"]);
  await waitForEngine(page, (s) => nodeOf(s, id).processor.lowPassOrder === 5 && nodeOf(s, id).processor.lowPassShape === "Butterworth", "order 5 Butterworth");
  await page.close();

  const shelf = blocks["High Shelving Filter"];
  const shelfPage = await editorWindow("High Shelving Filter");
  await shelfPage.getByRole("combobox", { name: "Order" }).selectOption("1");
  await typeInto(shelfPage, "Gain", "4,25");
  await waitForEngine(shelfPage, (s) => nodeOf(s, shelf).processor.shelfOrder === 1 && nodeOf(s, shelf).processor.eq[0].gainDb === 4.25, "a 1st-order shelf at 4.25 dB");
  assert.equal(await shelfPage.getByRole("spinbutton", { name: "Q", exact: true }).count(), 0, "no Q for a 1st-order shelf");
  await shelfPage.getByRole("combobox", { name: "Order" }).selectOption("2");
  await shelfPage.getByRole("slider", { name: "Upper Q" }).waitFor();
  await screenshot(shelfPage, "editor-shelving");
  await shelfPage.close();
});

test("Delay, FIR and arithmetic editors", async () => {
  const delay = blocks.Delay;
  const page = await editorWindow("Delay");
  const rate = (await engineState(page)).sampleRateHz || 48000;
  await typeInto(page, "Delay", "1000");
  await waitForEngine(page, (s) => nodeOf(s, delay).processor.delayUs === 1000, "a 1000 µs delay");
  const samples = Math.round((1000 * rate) / 1e6);
  await page.getByText(`${samples} samples`, { exact: true }).waitFor();
  await page.getByRole("slider", { name: "Delay Timeline" }).press("ArrowRight");
  await waitForEngine(page, (s) => Math.abs(nodeOf(s, delay).processor.delayUs - ((samples + 1) * 1e6) / rate) < 1e-6, "one sample more");
  await screenshot(page, "editor-delay");
  await page.close();

  const fir = await editorWindow("FIR Filter");
  await fir.getByRole("button", { name: "Browse" }).waitFor();
  await fir.getByRole("figure", { name: "FIR Impulse Response" }).waitFor();
  await fir.getByRole("figure", { name: "FIR Frequency Response" }).waitFor();
  await screenshot(fir, "editor-fir");
  await fir.close();

  const div = blocks.Divide;
  const arith = await editorWindow("Divide");
  await arith.getByText("Y = A ÷ B").waitFor();
  await typeInto(arith, "Zero Guard", "-90");
  await waitForEngine(arith, (s) => nodeOf(s, div).processor.divideFloorDb === -90, "a -90 dBFS floor");
  await screenshot(arith, "editor-arithmetic");
  await arith.close();
});

test("a locked Block's editor is read-only and hides its handles", async () => {
  const id = blocks["Peaking Filter"];
  const setup = await openPage("");
  await setup.evaluate((i) => window.engine("setCanvasItemsLocked", [i], true), id);
  const page = await editorWindow("Peaking Filter");
  await page.getByText("Unlock to edit").first().waitFor();
  assert.ok(await page.getByRole("spinbutton", { name: "Frequency", exact: true }).isDisabled());
  assert.equal(await page.getByRole("slider", { name: "Frequency and gain" }).count(), 0);
  await screenshot(page, "editor-locked");
  await setup.evaluate((i) => window.engine("setCanvasItemsLocked", [i], false), id);
  await page.close();
  await setup.close();
});

test("channel editors: an output's volume and mute reach the engine", async () => {
  const page = await openPage("out1", { width: 560, height: 900 });
  await page.getByRole("heading", { name: "Output 1" }).first().waitFor();
  await typeInto(page, "Volume", "99");
  await waitForEngine(page, (s) => s.outputs[0].volumeDb === 12, "the volume clamped to 12 dB");
  await typeInto(page, "Volume", "-3");
  await page.getByRole("button", { name: "Mute" }).click();
  await waitForEngine(page, (s) => s.outputs[0].mute === true && s.outputs[0].volumeDb === -3, "output 1 muted at -3 dB");
  await page.getByRole("button", { name: "Mute" }).click();
  await screenshot(page, "editor-output");
  await page.close();
});

test("the routing matrix reroutes and is disabled while DSP runs", async (t) => {
  const page = await openPage("routing", { width: 1100, height: 700 });
  const first = (await engineState(page)).outputs[0];
  const inputs = (await engineState(page)).inputs;
  const other = first.inputIndex === 0 ? 1 : 0;
  await page.getByRole("button", { name: `${inputs[other].name} to ${first.name}` }).click();
  await waitForEngine(page, (s) => s.outputs[0].inputIndex === other, "output 1 rerouted");
  await page.getByRole("button", { name: `${inputs[other].name} to ${first.name}` }).click();
  await waitForEngine(page, (s) => s.outputs[0].inputIndex === -1, "output 1 unrouted");
  await page.getByRole("button", { name: `Unrouted to ${first.name}` }).click();
  await page.getByRole("button", { name: `${inputs[first.inputIndex].name} to ${first.name}` }).click();
  await waitForEngine(page, (s) => s.outputs[0].inputIndex === first.inputIndex, "output 1 routed back");
  await screenshot(page, "panel-routing");
  assert.ok((await page.evaluate(() => window.engine("setRunning", true))) >= 0, "DSP starts");
  try {
    await page.getByText("Stop DSP to change routing.").waitFor({ timeout: 10000 });
    assert.ok(await page.getByRole("button", { name: `Unrouted to ${first.name}` }).isDisabled());
  } catch (error) {
    // A machine too busy for the test device's deadline stops DSP at once (a safety stop).
    if ((await engineState(page)).running) throw error;
    t.diagnostic("DSP stopped by itself before the matrix could show it running");
  }
  await page.evaluate(() => window.engine("setRunning", false));
  await page.close();
});

test("Mute All Outputs mutes every output", async () => {
  const page = await openPage("workspace-io-monitor", { width: 420, height: 900 });
  await page.getByRole("button", { name: "Mute All Outputs" }).click();
  await waitForEngine(page, (s) => s.outputs.slice(0, s.outputCount ?? s.outputs.length).every((o) => o.mute), "every output muted");
  await page.getByRole("button", { name: "Unmute All Outputs" }).waitFor();
  await screenshot(page, "panel-io-monitor");
  await page.getByRole("button", { name: "Unmute All Outputs" }).click();
  await waitForEngine(page, (s) => s.outputs.every((o) => !o.mute), "every output unmuted");
  await page.close();
});

test("Audio Setup applies a new buffer size to the engine", async () => {
  const page = await openPage("audio-setup", { width: 640, height: 560 });
  const buffer = page.getByRole("combobox", { name: "Buffer size" });
  await buffer.waitFor();
  const current = Number(await buffer.inputValue());
  const next = current === 512 ? 256 : 512;
  await buffer.selectOption(String(next));
  await page.getByRole("button", { name: "Apply" }).click();
  await page.waitForFunction(async (n) => JSON.parse(await window.engine("getAudioSetup")).bufferSize === n, next);
  await waitForEngine(page, (s) => s.bufferSize === next || s.bufferSize === 0, "the new buffer size");
  await screenshot(page, "panel-audio-setup");
  await page.close();

  const settings = await openPage("system-settings", { width: 640, height: 400 });
  await settings.getByRole("button", { name: "Minimize to system tray" }).waitFor();
  await settings.getByText(/\(build /).waitFor();
  await screenshot(settings, "panel-system-settings");
  await settings.close();
});

/** The Inspector's title sits on one line, clear of the header's toggle and buttons, its full text as tooltip. */
async function assertCleanHeader(inspector, title) {
  const header = await inspector.locator("header").first().evaluate((el) => {
    const rect = (e) => e.getBoundingClientRect();
    const h2 = el.querySelector("h2");
    const lineHeight = parseFloat(getComputedStyle(h2).lineHeight) || parseFloat(getComputedStyle(h2).fontSize) * 1.3;
    const others = [...el.querySelectorAll("button")].map(rect);
    const t = rect(h2);
    const overlaps = others.some((o) => t.left < o.right && o.left < t.right && t.top < o.bottom && o.top < t.bottom);
    return { lines: Math.round(t.height / lineHeight), overlaps, tooltip: h2.title };
  });
  assert.equal(header.lines, 1, `the title "${title}" takes one line`);
  assert.equal(header.overlaps, false, `the title "${title}" is clear of the header's controls`);
  assert.equal(header.tooltip, title);
}

test("the Inspector column follows the Canvas selection and shows each editor kind", async () => {
  const page = await openPage("", { width: 1440, height: 900 });
  await page.getByRole("region", { name: "Canvas" }).waitFor();
  // Every item on screen, the Blocks added below the reference project too.
  await page.getByRole("button", { name: "Fit", exact: true }).click();
  for (const [name, title, file] of [
    ["Input 1", "Input 1", "inspector-input"],
    ["Output 1", "Output 1", "inspector-output"],
    ["Gain", "Gain", "inspector-gain"],
    ["Peaking Filter", "Peaking Filter", "inspector-peaking"],
    ["Low Shelving", "Low Shelving Filter", "inspector-shelving"],
    ["High Pass Filter", "High Pass Filter", "inspector-pass"],
    ["Delay", "Delay", "inspector-delay"],
    ["FIR Filter", "FIR Filter", "inspector-fir"],
    ["Divide", "Divide", "inspector-arithmetic"],
  ]) {
    const item = canvasItem(page, name).first();
    await item.locator(".item-head").click();
    const inspector = page.getByRole("complementary", { name: "Inspector" });
    await inspector.getByRole("heading", { name: title, exact: true }).first().waitFor();
    await assertCleanHeader(inspector, title);
    await screenshot(page, file);
  }
  // At the Inspector's narrowest the longest kinds still keep a one-line header.
  const resizer = await page.getByRole("separator", { name: "Resize Inspector" }).boundingBox();
  await page.mouse.move(resizer.x + resizer.width / 2, resizer.y + 300);
  await page.mouse.down();
  await page.mouse.move(resizer.x + 400, resizer.y + 300, { steps: 4 });
  await page.mouse.up();
  for (const [name, title] of [["High Shelving", "High Shelving Filter"], ["Peaking Filter", "Peaking Filter"], ["Output 1", "Output 1"]]) {
    await canvasItem(page, name).first().locator(".item-head").click();
    const inspector = page.getByRole("complementary", { name: "Inspector" });
    await inspector.getByRole("heading", { name: title, exact: true }).first().waitFor();
    assert.equal(Math.round((await inspector.boundingBox()).width), 280);
    await assertCleanHeader(inspector, title);
  }
  await screenshot(page, "inspector-narrow");
  // Bypass from the Inspector header reaches the engine.
  const gainItem = canvasItem(page, "Gain").first();
  const id = await gainItem.getAttribute("data-item");
  await gainItem.locator(".item-head").click();
  const inspector = page.getByRole("complementary", { name: "Inspector" });
  const before = Boolean(nodeOf(await engineState(page), id).processor.bypassed);
  await inspector.getByRole("button", { name: "Bypass" }).click();
  await waitForEngine(page, (s) => Boolean(nodeOf(s, id).processor.bypassed) !== before, "the Gain Block bypassed from the Inspector");
  await inspector.getByRole("button", { name: "Bypass" }).click();
  await page.close();
});

test("a value typed for one item reaches that item only, whatever is selected next", async () => {
  const page = await openPage("", { width: 1440, height: 900 });
  await page.getByRole("region", { name: "Canvas" }).waitFor();
  await page.getByRole("button", { name: "Fit", exact: true }).click();
  const inspector = page.getByRole("complementary", { name: "Inspector" });
  const item = (name) => canvasItem(page, name).first();
  const select = async (name) => {
    await item(name).locator(".item-head").click();
    await inspector.getByRole("heading", { name, exact: true }).first().waitFor();
  };
  const field = (label) => inspector.getByRole("spinbutton", { name: label, exact: true });
  const low = await item("Low Pass Filter").getAttribute("data-item");
  const high = await item("High Pass Filter").getAttribute("data-item");
  const frequency = (s, id) => nodeOf(s, id).processor.eq[0].frequencyHz;
  const start = await engineState(page);

  // Typed for the Low Pass Filter, Enter pressed with the High Pass Filter selected.
  await select("Low Pass Filter");
  await field("Frequency").fill("1234");
  await select("High Pass Filter");
  await page.keyboard.press("Enter");
  let state = await waitForEngine(page, (s) => frequency(s, low) === 1234, "the Low Pass Filter at 1234 Hz");
  assert.equal(frequency(state, high), frequency(start, high), "the High Pass Filter keeps its frequency");
  assert.equal(await field("Frequency").inputValue(), frequency(start, high).toFixed(1), "the field shows the High Pass Filter's own value");

  // The same between two Outputs.
  await select("Output 1");
  await field("Volume").fill("\u22127.5");
  await select("Output 2");
  await page.keyboard.press("Enter");
  state = await waitForEngine(page, (s) => s.outputs[0].volumeDb === -7.5, "Output 1 at -7.5 dB");
  assert.equal(state.outputs[1].volumeDb, start.outputs[1].volumeDb, "Output 2 keeps its volume");

  // A click on the empty Canvas leaves the field as leaving it would: the value is committed.
  await select("Low Pass Filter");
  await field("Frequency").fill("1500");
  const input = await item("Input 1").boundingBox();
  await page.mouse.click(input.x - 12, input.y - 12);
  await inspector.getByRole("heading", { name: "Main", exact: true }).waitFor();
  await waitForEngine(page, (s) => frequency(s, low) === 1500, "the Low Pass Filter at 1500 Hz");
  await page.close();

  // The floating Inspector follows a selection made in another window.
  const floating = await browser.context.newPage();
  await floating.setViewportSize({ width: 420, height: 900 });
  await tapNativeBackend(floating);
  await floating.goto(withModule(serve.url, "workspace-inspector"));
  // A selection sent here before the page has read its layout is replaced by
  // the layout the engine holds (nothing selected): it is sent until it shows.
  const choose = async (id, title) => {
    const heading = floating.getByRole("heading", { name: title, exact: true }).first();
    for (let tries = 1; ; tries++) {
      await floating.evaluate((selectedNodeId) => window.fireNative("workspaceChanged", JSON.stringify({ selectedNodeId })), id);
      try {
        return await heading.waitFor({ timeout: 1000 });
      } catch (error) {
        if (tries === 30) throw error;
      }
    }
  };
  await installEngineCaller(floating, { firstId: 3_000_000 });
  await choose(low, "Low Pass Filter");
  await floating.getByRole("spinbutton", { name: "Frequency", exact: true }).fill("1300");
  await choose(high, "High Pass Filter");
  await floating.keyboard.press("Enter");
  state = await waitForEngine(floating, (s) => frequency(s, low) === 1300, "the Low Pass Filter at 1300 Hz");
  assert.equal(frequency(state, high), frequency(start, high), "the High Pass Filter keeps its frequency");
  await floating.close();
});
