// serve's file dialogs drawn by the page: a file browser over a temporary root
// for Save As, Open, trace import (from the server and uploaded), CSV export
// (written and downloaded), the FIR Browse, and ways out of the root refused.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installEngineCaller, launchBrowser, root, screenshot, startServe, stopServe } from "./helpers.mjs";

let server;
let browser;
let page;
const dir = mkdtempSync(join(tmpdir(), "corvana-files-"));
// The application's settings, with one recent project inside the root and one outside.
const config = mkdtempSync(join(tmpdir(), "corvana-files-config-"));
const trace = readFileSync(join(root, "tests", "fixtures", "traces", "woofer-nearfield.frd"), "utf8");

before(async () => {
  mkdirSync(join(dir, "projects"));
  mkdirSync(join(dir, "traces"));
  copyFileSync(join(root, "tests", "fixtures", "projects", "subsystems-math.corv"), join(dir, "projects", "Math.corv"));
  writeFileSync(join(dir, "traces", "woofer.frd"), trace);
  writeFileSync(join(dir, "coefficients.txt"), "# sample_rate_hz: 48000\n1.0\n0.5\n-0.25\n");
  mkdirSync(join(config, "Halvorn"));
  copyFileSync(join(root, "tests", "fixtures", "projects", "subsystems-math.corv"), join(config, "Elsewhere.corv"));
  const recent = [join(config, "Elsewhere.corv"), join(dir, "projects", "Math.corv")].join("&#10;");
  writeFileSync(join(config, "Halvorn", "Corvana.settings"),
    `<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="recentProjects" val="${recent}"/>\n</PROPERTIES>\n`);
  server = await startServe(["--root", dir], { env: { XDG_CONFIG_HOME: config } });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  page.on("pageerror", (e) => console.log("pageerror:", e.message));
  await page.goto(server.url);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  await installEngineCaller(page);
});

after(async () => {
  await browser?.close();
  if (server) assert.equal(await stopServe(server.child), 0);
  rmSync(dir, { recursive: true, force: true });
  rmSync(config, { recursive: true, force: true });
});

const dialog = (title) => page.getByRole("dialog", { name: title });
// Every dialog starts in the folder used last; the first crumb is the root.
const toRoot = (d) => d.getByRole("navigation", { name: "Folder" }).getByRole("button").first().click();
const entry = (d, name) => d.getByRole("listbox", { name: "Files and folders" }).getByRole("option", { name: new RegExp(`^${name.replace(/\./g, "\\.")}`) });

test("Save As writes a new file in a new folder, and Open reopens a project through the browser", async () => {
  // Ctrl+S on an untitled project asks for a file; Escape cancels.
  await page.keyboard.press("Control+s");
  await dialog("Save Corvana project").getByRole("textbox", { name: "File name" }).waitFor();
  await page.keyboard.press("Escape");
  await dialog("Save Corvana project").waitFor({ state: "detached" });
  // So does the "Save" of the Unsaved-changes question.
  await page.evaluate(() => window.engine("setParameter", "masterVolumeDb", -3));
  await page.waitForFunction(() => document.title.includes(" •"));
  await page.getByRole("button", { name: "New", exact: true }).click();
  await page.getByRole("dialog", { name: "Unsaved changes" }).getByRole("button", { name: "Save", exact: true }).click();
  await dialog("Save Corvana project").getByRole("textbox", { name: "File name" }).waitFor();
  await page.keyboard.press("Escape");
  await dialog("Save Corvana project").waitFor({ state: "detached" });
  assert.ok((await page.title()).includes(" •"), "a cancelled save creates no new project");

  await page.getByRole("button", { name: "Save Options" }).click();
  await page.getByRole("menuitem", { name: /Save As/ }).click();
  const save = dialog("Save Corvana project");
  await entry(save, "projects").waitFor();
  assert.equal(await save.getByRole("option").first().textContent().then((t) => t.includes("projects")), true, "folders come first");
  await save.getByRole("button", { name: "New Folder" }).click();
  await save.getByRole("textbox", { name: "Folder name" }).fill("Rooms");
  await save.getByRole("textbox", { name: "Folder name" }).press("Enter");
  await save.getByRole("navigation", { name: "Folder" }).getByText("Rooms").waitFor();
  await save.getByRole("textbox", { name: "File name" }).fill("Living");
  await save.getByRole("button", { name: "Save", exact: true }).click();
  await save.waitFor({ state: "detached" });
  const written = join(dir, "Rooms", "Living.corv");
  assert.ok(existsSync(written), "Living.corv written");
  await page.waitForFunction(() => document.title.startsWith("Living"));

  // Saving over it again asks first.
  await page.keyboard.press("Control+Shift+S");
  await save.getByRole("textbox", { name: "File name" }).fill("Living.corv");
  await save.getByRole("textbox", { name: "File name" }).press("Enter");
  await page.getByRole("alertdialog", { name: "Replace file?" }).getByRole("button", { name: "Replace" }).click();
  await save.waitFor({ state: "detached" });

  // Open: a folder by Enter, a way out of the root refused, then the project.
  await page.getByRole("button", { name: "Open", exact: true }).click();
  const open = dialog("Open Corvana project");
  const path = open.getByRole("textbox", { name: "Path" });
  for (const escape of ["../../etc/passwd", "/etc/passwd", "../../no/such/file.corv"]) {
    await path.fill(escape);
    await path.press("Enter");
    await open.getByRole("alert").getByText(/outside the folder that serve may use/).waitFor();
  }
  await toRoot(open);
  await entry(open, "projects").click();
  await screenshot(page, "serve-file-browser");
  await open.getByRole("listbox", { name: "Files and folders" }).press("Enter");
  await entry(open, "Math.corv").dblclick();
  await open.waitFor({ state: "detached" });
  await page.waitForFunction(() => document.title.startsWith("Math"));

  // Open Recent lists a project outside the root but refuses it with a message.
  await page.getByRole("button", { name: "Open Recent" }).click();
  await page.getByRole("menuitem", { name: /^Elsewhere/ }).click();
  const refusal = page.getByRole("alertdialog", { name: "Corvana" });
  await refusal.getByText(/Elsewhere\.corv is outside the folder that serve may use .*--root/).waitFor();
  await refusal.getByRole("button", { name: "OK" }).click();
  assert.ok((await page.title()).startsWith("Math"));
  await page.getByRole("button", { name: "Open Recent" }).click();
  await page.getByRole("menuitem", { name: /^Living/ }).waitFor();
  await page.keyboard.press("Escape");

  // Reopen the saved file by its path.
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await path.fill(`${dir}/Rooms/Living.corv`);
  await path.press("Enter");
  await page.waitForFunction(() => document.title.startsWith("Living"));
});

test("trace import from the server and uploaded; a CSV export written and downloaded with the same bytes", async () => {
  let result = page.evaluate(() => window.engine("importAnalyzerTrace"));
  const importer = dialog("Import Analyzer trace");
  await toRoot(importer);
  await entry(importer, "traces").dblclick();
  await entry(importer, "woofer.frd").dblclick();
  let imported = JSON.parse(await result);
  assert.equal(imported.fileName, "woofer.frd");
  assert.equal(imported.content, trace);

  result = page.evaluate(() => window.engine("importAnalyzerTrace"));
  const chooser = page.waitForEvent("filechooser");
  await importer.getByRole("button", { name: "Upload…" }).click();
  await (await chooser).setFiles({ name: "mine.csv", mimeType: "text/csv", buffer: Buffer.from("100;1\n200;2\n") });
  imported = JSON.parse(await result);
  assert.deepEqual(imported, { fileName: "mine.csv", content: "100;1\n200;2\n" });

  const csv = "Frequency,Magnitude\r\n100,1.5\r\n200,-2\r\n";
  result = page.evaluate((text) => window.engine("exportAnalyzerData", "Response.csv", text), csv);
  const exporter = dialog("Export Analyzer data");
  await exporter.getByRole("textbox", { name: "File name" }).fill("response");
  await exporter.getByRole("button", { name: "Save", exact: true }).click();
  assert.equal(await result, true);
  const file = readFileSync(join(dir, "traces", "response.csv"));

  result = page.evaluate((text) => window.engine("exportAnalyzerData", "Response.csv", text), csv);
  const download = page.waitForEvent("download");
  await exporter.getByRole("button", { name: "Download" }).click();
  const done = await download;
  assert.equal(done.suggestedFilename(), "Response.csv");
  assert.deepEqual(readFileSync(await done.path()), file);
  assert.equal(await result, true);
});

test("the FIR Browse loads a coefficient file from the server; the page cannot list outside the root", async () => {
  const id = await page.evaluate(() => window.engine("addCanvasModule", "FIR Filter", 600, 300));
  assert.equal(typeof id, "string");
  // The Block's editor in a window of its own: the dialog opens there, not in the main window.
  const url = new URL(server.url);
  url.searchParams.set("module", id);
  const editor = await browser.context.newPage();
  await editor.setViewportSize({ width: 560, height: 900 });
  await editor.goto(url.toString());
  await editor.getByRole("button", { name: "Browse" }).click();
  const browse = editor.getByRole("dialog", { name: "Load FIR coefficients" });
  await toRoot(browse);
  assert.equal(await dialog("Load FIR coefficients").count(), 0, "the main window shows no dialog");
  await entry(browse, "coefficients.txt").dblclick();
  await browse.waitFor({ state: "detached" });
  await editor.getByText("3 taps").first().waitFor();
  const fir = JSON.parse(await page.evaluate((block) => window.engine("getFirData", "node", 0, block), id));
  assert.deepEqual(fir.coefficients, [1, 0.5, -0.25]);
  await editor.close();

  for (const where of ["/", "..", "/etc", "projects/../.."]) {
    const answer = await page.evaluate((p) => window.engine("listFolder", p, "*"), where);
    assert.match(answer.error, /outside the folder that serve may use/, where);
  }
  assert.match((await page.evaluate(() => window.engine("createFolder", "../escaped"))).error, /outside/);
  assert.equal(existsSync(join(dir, "..", "escaped")), false);
});
