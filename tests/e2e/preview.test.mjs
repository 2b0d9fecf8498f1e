// The built page in Chromium without the native side: it runs on its preview
// backend, lays out the main window and accepts the command keys.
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

async function openPage(query = "") {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(server.url + query);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  return { page, errors };
}

test("the main window lays out its top bar, rail, sidebar, stage and Inspector", async () => {
  const { page, errors } = await openPage();
  for (const name of ["New", "Open", "Open Recent", "Save", "Save Options", "Audio Setup", "System", "Collapse Sidebar"]) {
    await page.getByRole("button", { name, exact: true }).waitFor();
  }
  for (const name of ["Library", "Structure", "Monitor", "Analyzer"]) {
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name }).waitFor();
  }
  assert.ok(await page.getByRole("heading", { name: "Corvana", level: 1 }).isVisible());
  assert.ok(await page.getByText("Drag Blocks to the Canvas").isVisible());
  assert.ok(await page.getByRole("complementary", { name: "Inspector" }).isVisible());
  assert.ok(await page.getByRole("button", { name: /^Master\s+0\.0 dB$/ }).isVisible());
  assert.ok(await page.getByRole("button", { name: /DSP Usage\s+0\.0%/ }).isVisible());

  // The rail: another section shows it, the active one again hides the sidebar.
  const rail = page.getByRole("navigation", { name: "Sections" });
  await rail.getByRole("button", { name: "Monitor" }).click();
  assert.ok(await page.getByText("Input and output levels").isVisible());
  await rail.getByRole("button", { name: "Monitor" }).click();
  assert.equal(await page.getByText("Input and output levels").count(), 0);
  await rail.getByRole("button", { name: "Library" }).click();

  // The sidebar resizer stops at its limit.
  const sidebar = page.getByRole("complementary", { name: "Library" });
  const handle = await page.getByRole("separator", { name: "Resize Sidebar" }).boundingBox();
  await page.mouse.move(handle.x + 2, handle.y + 200);
  await page.mouse.down();
  await page.mouse.move(handle.x + 600, handle.y + 200, { steps: 4 });
  await page.mouse.up();
  assert.equal(Math.round((await sidebar.boundingBox()).width), 420);
  assert.deepEqual(errors, []);
  await page.close();
});

test("Ctrl+R runs the preview project and Stop stops it", async () => {
  const { page } = await openPage();
  const run = page.getByRole("button", { name: "Run", exact: true });
  assert.equal(await run.isEnabled(), true);
  await page.keyboard.press("Control+r");
  const stop = page.getByRole("button", { name: "Stop", exact: true });
  await stop.waitFor();
  assert.equal(await stop.getAttribute("title"), "Stop DSP (Ctrl R)");
  // A held key repeats: the repeat is swallowed, DSP stays running.
  await page.evaluate(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "r", ctrlKey: true, repeat: true })));
  await page.waitForTimeout(100);
  assert.ok(await stop.isVisible());
  await stop.click();
  await run.waitFor();

  await page.close();
});

test("an empty canvas disables Run and shows the Audio Setup tip until it is dismissed", async () => {
  const { page } = await openPage();
  await page.evaluate(async () => {
    await window.corvanaPreview.invoke("resetProject", "empty", []);
    await window.corvanaPreview.refresh();
  });
  const run = page.getByRole("button", { name: "Run", exact: true });
  await page.waitForFunction(() => document.querySelector("button.run-stop")?.disabled === true);
  assert.equal(await run.getAttribute("title"), "Add a node before running DSP");
  await page.keyboard.press("Control+r");
  await page.waitForTimeout(100);
  assert.ok(await run.isVisible(), "Ctrl+R does nothing with an empty canvas");

  const tip = page.getByRole("note", { name: "Set up your audio devices" });
  await tip.waitFor();
  await screenshot(page, "empty-project");
  assert.ok(await tip.getByText("Choose the input, output, sample rate, and buffer before you begin.").isVisible());
  await tip.getByRole("button", { name: "Dismiss" }).click();
  assert.equal(await tip.count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("corvana.audio-setup-hint-dismissed.v1")), "1");
  await page.reload();
  await run.waitFor();
  await page.waitForTimeout(200);
  assert.equal(await tip.count(), 0);
  await page.evaluate(() => localStorage.removeItem("corvana.audio-setup-hint-dismissed.v1"));
  await page.close();
});

test("the Audio Setup tip covers none of the controls, at the default and the narrowest window size", async () => {
  const { page } = await openPage();
  await page.evaluate(async () => {
    await window.corvanaPreview.invoke("resetProject", "empty", []);
    await window.corvanaPreview.refresh();
  });
  const tip = page.getByRole("note", { name: "Set up your audio devices" });
  const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  for (const [width, height] of [[1440, 900], [980, 620]]) {
    await page.setViewportSize({ width, height });
    await tip.waitFor();
    await page.waitForTimeout(100);
    const box = await tip.boundingBox();
    const regions = {
      Inspector: page.getByRole("complementary", { name: "Inspector" }),
      Library: page.getByRole("complementary", { name: "Library" }),
      "Canvas level": page.getByRole("navigation", { name: "Canvas level" }),
      "0 Blocks": page.getByText("0 Blocks", { exact: true }),
    };
    for (const [name, region] of Object.entries(regions)) {
      assert.ok(!overlaps(box, await region.boundingBox()), `at ${width} px the tip covers ${name}`);
    }
    // Every top-bar control stays inside the window, and the tip inside the Canvas.
    for (const button of await page.getByRole("banner").getByRole("button").all()) {
      if (await button.evaluate((el) => el.closest('[role="note"]') !== null)) continue;
      const b = await button.boundingBox();
      assert.ok(b.x >= 0 && b.x + b.width <= width, `at ${width} px "${await button.textContent()}" is cut off`);
      assert.ok(!overlaps(box, b), `at ${width} px the tip covers "${await button.textContent()}"`);
    }
    const canvas = await page.getByRole("region", { name: "Canvas" }).boundingBox();
    assert.ok(box.x >= canvas.x && box.x + box.width <= canvas.x + canvas.width, `at ${width} px the tip leaves the Canvas`);
    await screenshot(page, `empty-project-${width}`);
  }
  await page.close();
});

test("the preview's editing calls answer like the native ones", async () => {
  const { page } = await openPage();
  const answers = await page.evaluate(async () => {
    const call = window.corvanaPreview.invoke;
    const state = JSON.parse(await call("getState"));
    return {
      revision: state.settingsRevision,
      setParameter: await call("setParameter", "masterVolumeDb", -6, "gesture"),
      badPath: await call("setParameter", "nodes.nothing.gainDb", 1),
      addBlock: await call("addCanvasModule", "Gain", 300, 100),
      addEmpty: await call("addCanvasModule", "Empty", 300, 100),
      connect: await call("connectCanvasNodes", "in1", "node1"),
      move: await call("moveCanvasNode", "node1", 320, 140),
      undo: await call("undo"),
      hasUnsavedChanges: await call("hasUnsavedChanges"),
      unknown: await call("noSuchFunction"),
    };
  });
  assert.deepEqual(answers.setParameter, { settingsRevision: answers.revision + 1, value: -6 });
  assert.equal(answers.badPath, -1);
  assert.equal(answers.addBlock, "node1");
  assert.equal(answers.addEmpty, false);
  assert.match(answers.connect, /^connection\d+$/);
  assert.equal(answers.move, true);
  assert.ok(answers.undo > answers.setParameter.settingsRevision);
  assert.equal(answers.hasUnsavedChanges, true);
  assert.equal(answers.unknown, true);
  await page.close();
});

test("Ctrl+Z undoes only while DSP is stopped and there is a step to undo", async () => {
  const { page } = await openPage();
  const masterVolume = () => page.evaluate(async () => JSON.parse(await window.corvanaPreview.invoke("getState")).masterVolumeDb);
  await page.evaluate(async () => {
    await window.corvanaPreview.invoke("setParameter", "masterVolumeDb", -3);
    await window.corvanaPreview.refresh();
  });
  await page.getByRole("button", { name: /^Master\s+-3\.0 dB$/ }).waitFor();
  await page.keyboard.press("Control+r");
  await page.getByRole("button", { name: "Stop", exact: true }).waitFor();
  await page.keyboard.press("Control+z");
  await page.waitForTimeout(200);
  assert.equal(await masterVolume(), -3);
  await page.keyboard.press("Control+r");
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  await page.keyboard.press("Control+z");
  await page.getByRole("button", { name: /^Master\s+0\.0 dB$/ }).waitFor();
  assert.equal(await masterVolume(), 0);

  // With nothing left to undo the key does nothing: the selection stays.
  const input = canvasItem(page.getByRole("region", { name: "Canvas" }), "Input 1");
  await input.click();
  await page.getByRole("complementary", { name: "Inspector" }).getByRole("heading", { name: "Input 1", exact: true, level: 2 }).waitFor();
  await page.keyboard.press("Control+z");
  await page.waitForTimeout(200);
  assert.equal(await page.getByRole("complementary", { name: "Inspector" }).getByRole("heading", { name: "Input 1", exact: true, level: 2 }).count(), 1);
  await page.close();
});

test("a text field's context menu cuts, copies and pastes through the native clipboard", async () => {
  const { page } = await openPage();
  const field = page.getByPlaceholder("Search Blocks");
  await field.fill("peaking");
  await field.selectText();
  await field.click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Edit" });
  await menu.getByRole("menuitem", { name: "Copy" }).click();
  assert.equal(await page.evaluate(() => window.corvanaPreview.invoke("getClipboardText")), "peaking");
  await field.click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Select All" }).click();
  await field.click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Cut" }).click();
  assert.equal(await field.inputValue(), "");
  await field.click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Paste" }).click();
  assert.equal(await field.inputValue(), "peaking");
  // Elsewhere the web view's own context menu stays closed.
  await page.getByRole("navigation", { name: "Sections" }).click({ button: "right" });
  assert.equal(await menu.count(), 0);
  await page.close();
});

const focused = (page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");

test("menus follow the keys: arrows move the focus, Enter chooses, Escape closes and gives the focus back", async () => {
  const { page } = await openPage();
  // The Open Recent menu takes the focus on its first entry; the arrows wrap.
  const arrow = page.getByRole("button", { name: "Open Recent", exact: true });
  await arrow.click();
  const recent = page.getByRole("menu", { name: "Open Recent" });
  await recent.waitFor();
  assert.match(await focused(page), /^Listening Room\.corv/);
  await page.keyboard.press("ArrowUp");
  assert.equal(await focused(page), "Clear Recent Projects");
  await page.keyboard.press("ArrowDown");
  assert.match(await focused(page), /^Listening Room\.corv/);
  await page.keyboard.press("End");
  await page.keyboard.press("Escape");
  await recent.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Open Recent");

  // The text-field menu leaves the focus in its field until an arrow moves it in.
  const field = page.getByPlaceholder("Search Blocks");
  await field.fill("peaking");
  await field.click({ button: "right" });
  const edit = page.getByRole("menu", { name: "Edit" });
  await edit.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Search Blocks");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(page), "Cut");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(page), "Copy");
  await page.keyboard.press("s");
  assert.equal(await focused(page), "Select All");
  await page.keyboard.press("Enter");
  await edit.waitFor({ state: "detached" });
  assert.deepEqual(await field.evaluate((f) => [f.selectionStart, f.selectionEnd, document.activeElement === f]), [0, 7, true]);
  await field.click({ button: "right" });
  await page.keyboard.press("ArrowUp");
  assert.equal(await focused(page), "Select All");
  await page.keyboard.press("Escape");
  await edit.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Search Blocks");
  assert.equal(await field.inputValue(), "peaking");
  await page.close();
});

test("a disabled primary button looks disabled, not like the action it stands for", async () => {
  const { page } = await openPage();
  // The colours at rest: no transition under way, no pointer over the button.
  const look = async (button) => {
    await page.mouse.move(1, 899);
    return button.evaluate((b) => {
      for (const a of b.getAnimations()) a.finish();
      return [getComputedStyle(b).backgroundColor, getComputedStyle(b).color];
    });
  };
  const run = page.getByRole("button", { name: "Run", exact: true });
  await page.waitForFunction(() => !document.querySelector(".run-stop")?.disabled);
  const action = await look(run);

  // An empty Canvas disables Run.
  const stage = page.getByRole("region", { name: "Canvas" });
  const box = await stage.boundingBox();
  await page.mouse.click(box.x + box.width - 40, box.y + 80);
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  await page.waitForFunction(() => document.querySelector(".run-stop")?.disabled);
  const disabled = await look(run);
  assert.notEqual(disabled[0], action[0], "the background is not the accent");
  assert.notEqual(disabled[1], action[1], "the text is greyed");

  // The Rename button of an empty name looks the same.
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
  await page.getByRole("menu", { name: "CANVAS" }).getByRole("menuitem", { name: /^New Subsystem/ }).click();
  await stage.getByRole("option", { name: /^Subsystem/ }).click({ button: "right" });
  await page.getByRole("menuitem", { name: /^Rename/ }).click();
  const dialog = page.getByRole("dialog", { name: "Rename Subsystem" });
  const rename = dialog.getByRole("button", { name: "Rename", exact: true });
  assert.deepEqual(await look(rename), action);
  await dialog.getByRole("textbox", { name: "Name" }).fill("  ");
  assert.ok(await rename.isDisabled());
  assert.deepEqual(await look(rename), disabled);
  await screenshot(page, "rename-dialog-disabled");
  await page.close();
});

/** A separate window of the preview (?module=), with its own simulated native side. */
async function openWindow(module) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(`${server.url}?module=${encodeURIComponent(module)}`);
  await page.locator(".module-window").waitFor();
  return { page, errors };
}

/** A locked Subsystem holding one Gain Block, selected in the workspace. */
async function lockedSubsystem(page) {
  return page.evaluate(async () => {
    const call = window.corvanaPreview.invoke;
    const block = await call("addCanvasModule", "Gain", 300, 100);
    const id = await call("createCanvasSubmodule", [block], 300, 100, "");
    await call("setCanvasItemsLocked", [id], true);
    await call("setWorkspaceState", "selectedNodeId", id);
    await window.corvanaPreview.refresh();
    return id;
  });
}

test("the separate Monitor and Inspector windows: the panel's header, a locked Subsystem entered", async () => {
  const monitor = await openWindow("workspace-io-monitor");
  await monitor.page.getByRole("heading", { name: "Monitor", exact: true }).waitFor();
  await monitor.page.waitForFunction(() => document.title === "Untitled — Corvana");
  assert.ok(await monitor.page.getByText("Input and output levels", { exact: true }).isVisible());
  await screenshot(monitor.page, "window-io-monitor");
  assert.deepEqual(monitor.errors, []);
  await monitor.page.close();

  const { page, errors } = await openWindow("workspace-inspector");
  await lockedSubsystem(page);
  await page.getByRole("heading", { name: "Subsystem", exact: true }).waitFor();
  assert.ok(await page.getByRole("textbox", { name: "Name" }).isDisabled(), "the locked fields are read-only");
  const enter = page.getByRole("button", { name: "Enter Subsystem" });
  assert.ok(await enter.isEnabled(), "the way in stays open");
  await screenshot(page, "window-inspector-locked-subsystem");
  await enter.click();
  // Inside it, nothing selected: the Subsystem's own facts, without the way in.
  await enter.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Subsystem", exact: true }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("the main window's last gaps: Structure menus, the Monitor's Volume note and width, the title and Saved", async () => {
  const { page, errors } = await openPage();
  assert.equal(await page.title(), "Untitled — Corvana");
  await page.evaluate(async () => {
    const call = window.corvanaPreview.invoke;
    const block = await call("addCanvasModule", "Gain", 300, 100);
    const id = await call("createCanvasSubmodule", [block], 300, 100, "");
    await call("addCanvasSubmodulePort", id, true, 20, 40);
    await window.corvanaPreview.refresh();
  });
  const rail = page.getByRole("navigation", { name: "Sections" });
  await rail.getByRole("button", { name: "Structure" }).click();
  const tree = page.getByRole("tree", { name: "Structure" });
  await tree.getByRole("button", { name: "Expand Subsystem" }).click();
  // Each row opens its item's Canvas menu: a port's, the groups' and Main's.
  for (const [row, menu] of [["In 1", "SUBSYSTEM PORT"], ["Inputs", "CANVAS"], ["Main", "CANVAS"], ["Subsystem", "SUBSYSTEM"]]) {
    await tree.getByRole("treeitem").filter({ has: page.getByText(row, { exact: true }) }).first().click({ button: "right" });
    await page.getByRole("menu", { name: menu, exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
  }

  // The docked Monitor has a width of its own, 210–420, apart from the other sections'.
  await rail.getByRole("button", { name: "Monitor" }).click();
  // A Volume typed beyond its range is limited, and its row says so.
  const volume = page.getByRole("textbox", { name: "Output 1 Volume" });
  await volume.fill("2,2k");
  await volume.press("Enter");
  await page.getByRole("complementary", { name: "Monitor" }).getByRole("status").filter({ hasText: "Limited to \u2212100–12 dB" }).waitFor();
  assert.equal(await volume.inputValue(), "12.0");
  await screenshot(page, "monitor-volume-limited");
  const drag = async (name, dx) => {
    const handle = await page.getByRole("separator", { name }).boundingBox();
    await page.mouse.move(handle.x + 2, handle.y + 200);
    await page.mouse.down();
    await page.mouse.move(handle.x + 2 + dx, handle.y + 200, { steps: 4 });
    await page.mouse.up();
  };
  const width = async (name) => Math.round((await page.getByRole("complementary", { name }).boundingBox()).width);
  await drag("Resize Monitor", -400);
  assert.equal(await width("Monitor"), 210);
  await screenshot(page, "monitor-narrowest");
  await drag("Resize Monitor", 600);
  assert.equal(await width("Monitor"), 420);
  await rail.getByRole("button", { name: "Library" }).click();
  assert.equal(await width("Library"), 280);

  // The edits above are unsaved; a save says so briefly and clears the mark.
  await page.waitForFunction(() => document.title === "Untitled • — Corvana");
  const saved = page.getByRole("status").filter({ hasText: "Saved" });
  assert.equal(await saved.count(), 0);
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await saved.waitFor();
  await page.waitForFunction(() => document.title === "Untitled — Corvana");
  await screenshot(page, "top-bar-saved");
  await saved.waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
  await page.close();
});

test("Audio Setup shows why it has no device list and tries again", async () => {
  const page = await browser.context.newPage();
  // A native side whose first device list cannot be read.
  await page.addInitScript(() => {
    const sinks = new Map();
    let next = 1;
    let asked = 0;
    const setup = { currentType: "ALSA", inputDeviceName: "hw:0", outputDeviceName: "hw:0", sampleRate: 48000, bufferSize: 256, types: [] };
    window.__JUCE__ = {
      backend: {
        addEventListener(id, fn) {
          sinks.set(next, { id, fn });
          return next++;
        },
        removeEventListener: (token) => sinks.delete(token),
        emitEvent(id, payload) {
          if (id !== "__juce__invoke") return;
          const result = payload.name === "getAudioSetup" ? (asked++ === 0 ? "{cut short" : JSON.stringify(setup)) : null;
          setTimeout(() => {
            for (const s of sinks.values()) if (s.id === "__juce__complete") s.fn({ promiseId: payload.resultId, result });
          });
        },
      },
    };
  });
  await page.goto(`${server.url}?module=audio-setup`);
  const alert = page.getByRole("alert");
  await alert.getByText("The audio device list could not be read.").waitFor();
  await screenshot(page, "audio-setup-unreadable");
  await alert.getByRole("button", { name: "Try Again" }).click();
  await page.getByRole("combobox", { name: "Driver" }).waitFor();
  await page.close();
});
