// The main window in Chromium against corvana-cli serve with a real project:
// Run/Stop, master volume and undo reach the engine, telemetry moves the DSP
// read-out, native errors show as the "Corvana" dialog, New asks first.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { installEngineCaller, launchBrowser, root, screenshot, startServe, stopServe } from "./helpers.mjs";

const project = join(root, "bench", "projects", "reference-3way-stereo.corv");
let serve;
let browser;

before(async () => {
  serve = await startServe([project]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (serve) assert.equal(await stopServe(serve.child), 0, "serve stops cleanly");
});

/** The page, plus a side channel to the engine through the same backend. */
async function openPage() {
  const page = await browser.context.newPage();
  await page.goto(serve.url);
  await page.getByRole("button", { name: /^(Run|Stop)$/ }).waitFor();
  await installEngineCaller(page, { recordTelemetry: true });
  return page;
}

const engineState = (page) => page.evaluate(async () => JSON.parse(await window.engine("getState")));

async function waitForEngine(page, predicate, what) {
  for (let i = 0; i < 100; ++i) {
    if (predicate(await engineState(page))) return;
    await page.waitForTimeout(50);
  }
  assert.fail(`the engine never showed ${what}`);
}

test("Run/Stop reaches the engine, the button follows, telemetry moves the DSP read-out", async () => {
  const page = await openPage();
  await screenshot(page, "reference-project");
  const run = page.getByRole("button", { name: "Run", exact: true });
  const stop = page.getByRole("button", { name: "Stop", exact: true });
  await run.click();
  // Stop shows only once the engine has accepted the start.
  await stop.waitFor();

  const usage = page.getByRole("button", { name: /DSP Usage/ });
  await page.waitForFunction(() => {
    const text = [...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("DSP Usage"))?.textContent ?? "";
    return /DSP Usage\s*\d+\.\d%/.test(text) && !/\s0\.0%/.test(text);
  }, null, { timeout: 10000 });
  await usage.click();
  const popover = page.getByRole("dialog", { name: "DSP Performance" });
  await popover.getByText(/^(Running|Stopped)$/).waitFor();
  await page.waitForTimeout(1500);
  assert.ok(await popover.getByRole("img", { name: "DSP load over the last 10 seconds" }).isVisible());
  await screenshot(page, "dsp-performance-popover");
  await page.keyboard.press("Escape");
  assert.equal(await popover.count(), 0);

  if (await stop.isVisible()) await stop.click();
  await run.waitFor();
  await waitForEngine(page, (s) => s.running === false, "DSP stopped");

  // A change from elsewhere (the menu, the tray, a safety stop) reaches the
  // button through telemetry: after the next ticks it says what the engine says.
  const buttonFollowsEngine = () =>
    page.waitForFunction(() => {
      const recent = window.telemetry.slice(-1)[0];
      const label = [...document.querySelectorAll("button")].map((b) => b.textContent.trim()).find((t) => t === "Run" || t === "Stop");
      return window.telemetry.length >= 2 && recent && label === (recent.running ? "Stop" : "Run");
    }, null, { timeout: 5000 });
  await page.evaluate(() => window.engine("setRunning", true).then(() => (window.telemetry = [])));
  await buttonFollowsEngine();
  await page.evaluate(() => window.engine("setRunning", false).then(() => (window.telemetry = [])));
  await buttonFollowsEngine();
  await run.waitFor();
  await page.close();
});

test("a master volume typed in the popover is one undo step, and Ctrl+Z undoes it", async () => {
  const page = await openPage();
  const before = await engineState(page);
  assert.equal(before.canUndo, false);
  await page.getByRole("button", { name: /^Master/ }).click();
  const popover = page.getByRole("dialog", { name: "Master Volume" });
  const level = popover.getByRole("spinbutton", { name: "Level" });
  await level.fill("-12,5");
  await level.press("Enter");
  await waitForEngine(page, (s) => s.masterVolumeDb === -12.5, "-12.5 dB");
  await page.getByRole("button", { name: /^Master\s+-12\.5 dB$/ }).waitFor();
  await screenshot(page, "master-volume-popover");
  await page.keyboard.press("Escape");

  assert.equal((await engineState(page)).canUndo, true);
  await page.locator("body").click({ position: { x: 700, y: 500 } });
  await page.keyboard.press("Control+z");
  await waitForEngine(page, (s) => s.masterVolumeDb === before.masterVolumeDb, "the master volume undone");
  const after = await engineState(page);
  assert.equal(after.canUndo, false, "one undo step");
  await page.getByRole("button", { name: new RegExp(`^Master\\s+${before.masterVolumeDb.toFixed(1)} dB$`) }).waitFor();
  await page.close();
});

test("a native error arrives as the Corvana dialog", async () => {
  const page = await openPage();
  await page.evaluate(() => window.engine("setParameter", "nodes.nothing.gainDb", 1));
  const dialog = page.getByRole("alertdialog", { name: "Corvana" });
  await dialog.waitFor({ timeout: 5000 });
  assert.ok((await dialog.textContent()).length > "CorvanaOK".length);
  await screenshot(page, "error-dialog");
  await dialog.getByRole("button", { name: "OK" }).click();
  assert.equal(await dialog.count(), 0);
  await page.close();
});

test("New with unsaved changes asks first", async () => {
  const page = await openPage();
  await page.evaluate(() => window.engine("setParameter", "masterVolumeDb", -2));
  await page.getByRole("button", { name: "New", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Unsaved changes" });
  await dialog.getByText("Save the current project before creating a new one?").waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await dialog.count(), 0);
  assert.equal((await engineState(page)).projectName, "reference-3way-stereo");

  await page.getByRole("button", { name: "New", exact: true }).click();
  await dialog.getByRole("button", { name: "Don’t Save" }).click();
  await waitForEngine(page, (s) => s.hasUnsavedChanges === false && s.projectName !== "reference-3way-stereo", "a new project");
  const fresh = await engineState(page);
  assert.ok(fresh.canvas.nodes.every((n) => n.type === "Input" || n.type === "Output"));
  await screenshot(page, "new-project");
  await page.close();
});
