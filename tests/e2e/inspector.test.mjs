// The Inspector column in Chromium against corvana-cli serve, for what the
// Canvas selection can be besides one Block: one Subsystem (selected, or shown
// with nothing selected inside it), several items, and nothing at the top level;
// a name typed for a Subsystem stays its own when the selection moves on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { canvasItem, installEngineCaller, launchBrowser, root, screenshot, startServe, stopServe } from "./helpers.mjs";

let serve;
let browser;
let page;
let group;

const engineState = () => page.evaluate(async () => JSON.parse(await window.engine("getState")));
const inspector = () => page.getByRole("complementary", { name: "Inspector" });
const stage = () => page.getByRole("region", { name: "Canvas" });
const readout = (label) => inspector().getByRole("status", { name: label, exact: true });

async function waitForEngine(predicate, what) {
  for (let i = 0; i < 100; ++i) {
    const state = await engineState();
    if (predicate(state)) return state;
    await page.waitForTimeout(50);
  }
  assert.fail(`the engine never showed ${what}`);
}

before(async () => {
  serve = await startServe([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(serve.url);
  await stage().waitFor();
  await installEngineCaller(page);
  // Two Blocks of the first way grouped into a Subsystem, as the Canvas would.
  const blocks = (await engineState()).canvas.nodes.filter((n) => n.type === "Peaking Filter").slice(0, 2);
  const id = await page.evaluate((ids) => window.engine("createCanvasSubmodule", ids, 900, 700, ""), blocks.map((b) => b.id));
  assert.equal(typeof id, "string", "the Subsystem was made");
  group = (await waitForEngine((s) => s.canvas.submodules.some((m) => m.id === id), "the Subsystem")).canvas.submodules.find((m) => m.id === id);
  await page.getByRole("button", { name: "Fit", exact: true }).click();
});

after(async () => {
  await browser?.close();
  if (serve) assert.equal(await stopServe(serve.child), 0, "serve stops cleanly");
});

test("one Subsystem selected: its facts, a rename and the lock reach the engine, Enter Subsystem goes in", async () => {
  const box = canvasItem(stage(), group.name);
  await box.locator(".item-head").click();
  await inspector().getByRole("heading", { name: group.name, exact: true }).waitFor();
  const inputs = (group.inputPorts ?? group.inputs).length;
  const outputs = (group.outputPorts ?? group.outputs).length;
  for (const [label, value] of [["Type", "Subsystem"], ["Blocks", "2"], ["Input Ports", String(inputs)], ["Output Ports", String(outputs)]]) {
    assert.equal(await readout(label).textContent(), value, label);
  }
  assert.ok(inputs >= 1 && outputs >= 1, "grouping a wired chain made ports");
  await screenshot(page, "inspector-subsystem");

  // A new name, committed with Enter, is the engine's and the Canvas's.
  const name = inspector().getByRole("textbox", { name: "Name" });
  await name.fill("  First Way EQ  ");
  await name.press("Enter");
  await waitForEngine((s) => s.canvas.submodules.find((m) => m.id === group.id)?.name === "First Way EQ", "the new name");
  await inspector().getByRole("heading", { name: "First Way EQ", exact: true }).waitFor();
  await canvasItem(stage(), "First Way EQ").waitFor();

  // Locked, its fields are read-only; unlocked, they are back.
  await inspector().getByRole("button", { name: "Lock Module" }).click();
  await waitForEngine((s) => s.canvas.submodules.find((m) => m.id === group.id)?.locked === true, "the Subsystem locked");
  assert.ok(await name.isDisabled(), "a locked Subsystem cannot be renamed");
  assert.ok(await inspector().getByRole("button", { name: "Enter Subsystem" }).isEnabled(), "a locked Subsystem can still be entered");
  await screenshot(page, "inspector-subsystem-locked");
  await inspector().getByRole("button", { name: "Unlock Module" }).click();
  await waitForEngine((s) => s.canvas.submodules.find((m) => m.id === group.id)?.locked === false, "the Subsystem unlocked");
  assert.ok(await name.isEnabled());

  // Inside it, with nothing selected, the Inspector still shows it, without the way in.
  await inspector().getByRole("button", { name: "Enter Subsystem" }).click();
  await page.getByRole("navigation", { name: "Canvas level" }).getByRole("button", { name: "First Way EQ" }).and(page.locator("[aria-current=page]")).waitFor();
  await inspector().getByRole("heading", { name: "First Way EQ", exact: true }).waitFor();
  assert.equal(await readout("Blocks").textContent(), "2");
  assert.equal(await inspector().getByRole("button", { name: "Enter Subsystem" }).count(), 0);
  await page.getByRole("navigation", { name: "Canvas level" }).getByRole("button", { name: "Main" }).click();
});

test("several items selected, then nothing: the count, then the whole system", async () => {
  await page.getByRole("navigation", { name: "Canvas level" }).getByRole("button", { name: "Main" }).and(page.locator("[aria-current=page]")).waitFor();
  // Everything on the level, from the keys.
  await canvasItem(stage(), "Input 1").locator(".item-head").click();
  await page.keyboard.press("Control+a");
  const state = await engineState();
  const grouped = new Set(state.canvas.submodules.flatMap((m) => m.nodeIds));
  const topLevel = state.canvas.nodes.filter((n) => !grouped.has(n.id)).length + state.canvas.submodules.filter((m) => !m.parentSubmoduleId).length;
  await inspector().getByRole("heading", { name: `${topLevel} Blocks`, exact: true }).waitFor();
  await inspector().getByRole("heading", { name: `${topLevel} Blocks selected` }).waitFor();
  await inspector().getByText("Move, copy, group, or delete the selection from the Canvas.").waitFor();
  assert.equal(await inspector().getByRole("textbox").count(), 0, "no editor for a mixed selection");
  await screenshot(page, "inspector-several");

  // Two items picked with Shift and a marquee add up.
  const first = await canvasItem(stage(), "Input 1").boundingBox();
  const second = await canvasItem(stage(), "Input 2").boundingBox();
  const corner = { x: Math.min(first.x, second.x) - 12, y: Math.min(first.y, second.y) - 12 };
  await page.mouse.click(corner.x, corner.y);
  await inspector().getByRole("heading", { name: "Main", exact: true }).waitFor();
  await page.mouse.move(corner.x, corner.y);
  await page.mouse.down();
  await page.mouse.move(first.x + first.width + 8, first.y + first.height + 8, { steps: 8 });
  await page.mouse.up();
  await inspector().getByRole("heading", { name: "Input 1", exact: true }).first().waitFor();
  await page.keyboard.down("Shift");
  await page.mouse.move(second.x - 8, second.y - 8);
  await page.mouse.down();
  await page.mouse.move(second.x + second.width + 8, second.y + second.height + 8, { steps: 8 });
  await page.mouse.up();
  await page.keyboard.up("Shift");
  await inspector().getByRole("heading", { name: "2 Blocks selected" }).waitFor();

  // A click on the background clears the selection: the system's facts.
  await page.mouse.click(corner.x, corner.y);
  await inspector().getByRole("heading", { name: "Main", exact: true }).waitFor();
  const blocks = state.canvas.nodes.filter((n) => n.type !== "Input" && n.type !== "Output" && !grouped.has(n.id)).length + state.canvas.submodules.filter((m) => !m.parentSubmoduleId).length;
  for (const [label, value] of [["Type", "System"], ["Blocks", String(blocks)], ["Inputs", String(state.inputCount ?? state.inputs.length)], ["Outputs", String(state.outputCount ?? state.outputs.length)]]) {
    assert.equal(await readout(label).textContent(), value, label);
  }
  await screenshot(page, "inspector-system");
});

test("a name typed for a Subsystem is committed to it when another item is selected", async () => {
  const name = (s) => s.canvas.submodules.find((m) => m.id === group.id)?.name;
  const current = name(await engineState());
  await canvasItem(stage(), current).locator(".item-head").click();
  await inspector().getByRole("textbox", { name: "Name" }).fill("Woofer EQ");
  await canvasItem(stage(), "Input 1").locator(".item-head").click();
  await inspector().getByRole("heading", { name: "Input 1", exact: true }).first().waitFor();
  await page.keyboard.press("Enter");
  await waitForEngine((s) => name(s) === "Woofer EQ", "the Subsystem renamed");
});
