// The shared controls in the main window against corvana-cli serve, through
// the master volume popover: a fader drag is one undo step and every key press
// its own, the Level field's steppers step and repeat while held, it reads
// units and explains a limited or refused value, and the popover takes focus,
// closes on Escape or a press outside and gives focus back; menus opened
// inside a modal dialog can be used.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { installEngineCaller, launchBrowser, root, screenshot, startServe, stopServe } from "./helpers.mjs";

let serve;
let browser;
let page;

before(async () => {
  serve = await startServe([join(root, "bench", "projects", "reference-3way-stereo.corv")]);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(serve.url);
  await page.getByRole("button", { name: /^(Run|Stop)$/ }).waitFor();
  // A second client of the same backend reaches the engine directly.
  await installEngineCaller(page);
});

after(async () => {
  await browser?.close();
  if (serve) assert.equal(await stopServe(serve.child), 0, "serve stops cleanly");
});

const engine = () => page.evaluate(async () => JSON.parse(await window.engine("getState")));

async function engineVolume(expected) {
  let actual;
  for (let i = 0; i < 100; ++i) {
    actual = (await engine()).masterVolumeDb;
    if (actual === expected) return;
    await page.waitForTimeout(50);
  }
  assert.fail(`the engine's master volume stayed at ${actual} dB instead of ${expected} dB`);
}

const masterButton = () => page.getByRole("button", { name: /^Master\s/ });
const popover = () => page.getByRole("dialog", { name: "Master Volume" });
const slider = () => popover().getByRole("slider", { name: "Master Volume" });

// Straight to the engine (the page's own Ctrl+Z waits until telemetry says
// there is something to undo); the page learns of it through telemetry, and
// the next step starts only once the button shows the engine's value.
async function undo(expected) {
  await page.evaluate(() => window.engine("undo"));
  await engineVolume(expected);
  await page.getByRole("button", { name: `Master ${expected.toFixed(1)} dB`, exact: true }).waitFor();
}

test("a fader drag is one undo step, every key press its own", async () => {
  const start = (await engine()).masterVolumeDb;
  await masterButton().click();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "slider", "the fader has focus");

  const box = await slider().boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.6, y);
  await page.mouse.down();
  for (const f of [0.5, 0.4, 0.3, 0.25]) await page.mouse.move(box.x + box.width * f, y);
  await page.mouse.up();
  const dragged = Number(await slider().getAttribute("aria-valuenow"));
  assert.ok(dragged < -20 && dragged > -60, `the drag moved the fader (${dragged} dB)`);
  await engineVolume(dragged);

  await page.keyboard.press("Escape");
  assert.equal(await popover().count(), 0);
  assert.match(await page.evaluate(() => document.activeElement?.textContent ?? ""), /^Master/, "focus is back on the button");
  await undo(start);

  await masterButton().click();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await engineVolume(Math.round((start - 0.2) * 10) / 10);
  await undo(Math.round((start - 0.1) * 10) / 10);
  await undo(start);
  assert.equal((await engine()).canUndo, false);

  await page.mouse.click(5, 500);
  assert.equal(await popover().count(), 0, "a press outside closes the popover");
});

test("the Level field restores bad text, steps by click and repeats while a stepper is held", async () => {
  await masterButton().click();
  const level = popover().getByRole("spinbutton", { name: "Level" });
  await level.fill("-20");
  await level.press("Enter");
  await engineVolume(-20);

  await level.fill("loud");
  await level.press("Enter");
  assert.equal(await level.inputValue(), "-20.0");
  await level.fill("-30");
  await level.press("Escape");
  assert.equal(await level.inputValue(), "-20.0");
  assert.equal(await popover().count(), 1, "Escape in an edited field only restores it");

  await popover().getByRole("button", { name: "Increase Level" }).click();
  await engineVolume(-19.9);

  // Held past the 550 ms delay: repeats at least every 120 ms; the closing click adds nothing.
  const down = await popover().getByRole("button", { name: "Decrease Level" }).boundingBox();
  await page.mouse.move(down.x + down.width / 2, down.y + down.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(1100);
  await page.mouse.up();
  await page.waitForTimeout(200);
  const held = Number(await level.inputValue());
  assert.ok(held <= -20.1 && held >= -21.5, `holding stepped down several times (${held} dB)`);
  await engineVolume(held);
  assert.equal(await level.inputValue(), held.toFixed(1), "no step after release");
  await page.keyboard.press("Escape");
});

test("the Level field reads units and a true minus, and says under it why a value changed or came back", async () => {
  await masterButton().click();
  const level = popover().getByRole("spinbutton", { name: "Level" });
  const note = popover().getByRole("status");
  await level.fill("\u22126 dB");
  await level.press("Enter");
  await engineVolume(-6);
  assert.equal(await note.textContent(), "");

  await level.fill("5");
  await level.press("Enter");
  await engineVolume(0);
  assert.equal(await note.textContent(), "Limited to \u2212100–0 dB");
  assert.equal(await level.getAttribute("aria-describedby"), await note.getAttribute("id"));
  await screenshot(page, "number-field-limited");

  await level.fill("loud");
  await level.press("Enter");
  assert.equal(await level.inputValue(), "0.0", "the old value comes back");
  assert.equal(await note.textContent(), "“loud” is not a number.");
  await level.fill("-1");
  assert.equal(await note.textContent(), "", "typing again clears the note");
  await level.press("Enter");
  await engineVolume(-1);
  await page.keyboard.press("Escape");
});

test("the text-field menu opens inside a modal dialog and works there", async () => {
  await masterButton().click();
  const level = popover().getByRole("spinbutton", { name: "Level" });
  await level.fill("-8");
  await level.press("Enter");
  await engineVolume(-8);
  await page.keyboard.press("Escape");

  await page.getByRole("button", { name: "New", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Unsaved changes" });
  await dialog.waitFor();
  // A text field of the dialog's own, as a rename dialog has: everything
  // outside a modal dialog is inert, so its menu must open inside.
  await page.evaluate(() => {
    const field = document.createElement("input");
    field.value = "Left Tweeter";
    field.setAttribute("aria-label", "Name");
    document.querySelector("dialog[open]").append(field);
  });
  await dialog.getByRole("textbox", { name: "Name" }).click({ button: "right" });
  await page.getByRole("menu", { name: "Edit" }).getByRole("menuitem", { name: "Select All" }).click({ timeout: 3000 });
  assert.deepEqual(
    await page.evaluate(() => {
      const field = document.querySelector("dialog[open] input[aria-label=Name]");
      return [field.selectionStart, field.selectionEnd, document.activeElement === field];
    }),
    [0, "Left Tweeter".length, true],
  );
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await dialog.count(), 0);
});
