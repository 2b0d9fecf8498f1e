// serve as a browser uses it: a new project file named on the command line is
// written by the first Ctrl+S, and module windows open as browser windows
// (one per module), a closed Monitor window hides the Monitor, and a pop-up
// the browser blocks waits for a click.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, screenshot, startServe, stopServe } from "./helpers.mjs";

let folder;
let server;
let browser;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "corvana-serve-windows-"));
  // A relative name, resolved in the folder serve starts in.
  server = await startServe(["NEW.corv"], { cwd: folder });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (server) assert.equal(await stopServe(server.child), 0);
  rmSync(folder, { recursive: true, force: true });
});

async function openMain() {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(60000);
  await page.goto(server.url);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  return page;
}

const moduleOf = (page) => new URL(page.url()).searchParams.get("module");

test("serve NEW.corv starts a new project that Ctrl+S writes to NEW.corv", async () => {
  const page = await openMain();
  await page.waitForFunction(() => document.title.startsWith("NEW"));
  assert.equal(existsSync(join(folder, "NEW.corv")), false);
  await page.keyboard.press("Control+s");
  for (let i = 0; i < 300 && !existsSync(join(folder, "NEW.corv")); ++i) await new Promise((r) => setTimeout(r, 100));
  const saved = JSON.parse(readFileSync(join(folder, "NEW.corv"), "utf8"));
  assert.equal(saved.projectName, "NEW");
  assert.equal(saved.outputs.length, 4, "the default project");
  assert.deepEqual(readdirSync(folder), ["NEW.corv"], "written in place, nothing left beside it");
  await page.close();
});

test("Audio Setup, System Settings and an Analyzer graph open as browser windows, once each", async () => {
  const page = await openMain();
  const popup = () => page.waitForEvent("popup");

  let opening = popup();
  await page.getByRole("button", { name: "Audio Setup", exact: true }).click();
  const audio = await opening;
  assert.equal(moduleOf(audio), "audio-setup");
  await audio.getByRole("heading", { name: "Audio Setup" }).waitFor();

  // Asked again, the same window comes forward: the next window opened is
  // System Settings, answered after the second request.
  await page.getByRole("button", { name: "Audio Setup", exact: true }).click();
  opening = popup();
  await page.getByRole("button", { name: "System", exact: true }).click();
  const settings = await opening;
  assert.equal(moduleOf(settings), "system-settings");
  await settings.getByRole("heading", { name: "System Settings" }).waitFor();
  assert.equal(browser.context.pages().filter((p) => moduleOf(p) === "audio-setup").length, 1, "one Audio Setup window");

  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Analyzer" }).click();
  await page.getByRole("button", { name: "Output 1", exact: true }).click({ button: "right" });
  await page.getByRole("menu", { name: "NEW ANALYSIS" }).getByRole("menuitem", { name: "Transfer Function" }).click();
  await page.getByRole("button", { name: "Analyze", exact: true }).click();
  const detach = page.getByRole("button", { name: "Open Magnitude in a separate window" });
  await detach.waitFor();
  opening = popup();
  await detach.click();
  const graph = await opening;
  assert.match(moduleOf(graph), /^analyzer-graph:.+:magnitude$/);
  // The flat response of the new project is a line with no height: attached, not "visible".
  await graph.locator("polyline.analyzer-live-response").first().waitFor({ state: "attached" });
  await graph.setViewportSize({ width: 1000, height: 700 });
  await screenshot(graph, "serve-analyzer-graph-window");
  for (const p of [audio, settings, graph, page]) await p.close();
});

test("closing the Monitor's window offers Open Monitor and Dock Monitor; Dock closes it", async () => {
  const page = await openMain();
  const sidebar = page.getByRole("complementary", { name: "Monitor" });
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Monitor" }).click();
  let opening = page.waitForEvent("popup");
  await sidebar.getByRole("button", { name: "Detach Monitor" }).click();
  let monitor = await opening;
  assert.equal(moduleOf(monitor), "workspace-io-monitor");
  await monitor.getByRole("heading", { name: "Monitor" }).waitFor();
  await sidebar.getByText("Monitor is in a separate window").waitFor();

  await monitor.close();
  await sidebar.getByText("Monitor window is hidden").waitFor();
  await sidebar.getByRole("button", { name: "Dock Monitor" }).waitFor();

  opening = page.waitForEvent("popup");
  await sidebar.getByRole("button", { name: "Open Monitor" }).click();
  monitor = await opening;
  await sidebar.getByText("Monitor is in a separate window").waitFor();
  const closed = monitor.waitForEvent("close");
  await monitor.getByRole("button", { name: "Dock", exact: true }).click();
  await closed;
  await sidebar.getByRole("button", { name: "Detach Monitor" }).waitFor();
  await page.close();
});

test("a window the browser blocks is announced and opens on a click", async () => {
  const page = await browser.context.newPage();
  // Headless Chromium lets every pop-up through; this page refuses them, as
  // a browser does one opened without a click, until the test allows them.
  await page.addInitScript(() => {
    const open = window.open.bind(window);
    window.popupsBlocked = true;
    window.open = (...args) => (window.popupsBlocked ? null : open(...args));
  });
  await page.goto(server.url);
  await page.getByRole("button", { name: "System", exact: true }).click();
  const notice = page.getByRole("alert").filter({ hasText: "The browser blocked the System Settings window." });
  await notice.waitFor();
  await screenshot(page, "serve-blocked-window");
  await page.evaluate(() => { window.popupsBlocked = false; });
  const opening = page.waitForEvent("popup");
  await notice.getByRole("button", { name: "Open System Settings" }).click();
  const settings = await opening;
  assert.equal(moduleOf(settings), "system-settings");
  await notice.waitFor({ state: "detached" });
  for (const p of [settings, page]) await p.close();
});
