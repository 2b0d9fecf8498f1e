// Frame times of the Canvas while a script drags one Block for 2 s, and the
// time Fit and a zoom step take to draw, in Chromium against corvana-cli serve
// with the largest reference project; once as is and once with 6x CPU
// throttling. A measurement, not a test: it prints its figures.
//   CORVANA_CLI=build/source/corvana-cli node bench/page/measure-canvas-drag.mjs
import { join } from "node:path";
import { launchBrowser, root, startServe, stopServe } from "../../tests/e2e/helpers.mjs";
import { quantile, startFrames, stopFrames } from "./frames.mjs";

const project = join(root, "bench", "projects", "reference-8way-stereo-max.corv");

function stats(deltas) {
  return {
    frames: deltas.length,
    median: quantile(deltas, 0.5).toFixed(1),
    p95: quantile(deltas, 0.95).toFixed(1),
    max: Math.max(...deltas).toFixed(1),
    over50: deltas.filter((d) => d > 50).length,
  };
}

/** The renderer's own main-thread work in ms (script, style, layout), whatever else the machine runs. */
async function work(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  return {
    task: get("TaskDuration") * 1000,
    script: get("ScriptDuration") * 1000,
    layout: (get("LayoutDuration") + get("RecalcStyleDuration")) * 1000,
  };
}

const diff = (a, b) => ({ taskMs: (b.task - a.task).toFixed(1), scriptMs: (b.script - a.script).toFixed(1), styleLayoutMs: (b.layout - a.layout).toFixed(1) });

async function measure(page, throttle) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: throttle });
  await page.getByRole("button", { name: /^\d+%$/ }).click();
  await page.waitForTimeout(300);

  // A Block near the top left of the visible area.
  const block = page.getByRole("region", { name: "Canvas" }).getByRole("option").filter({ hasText: "Filter" }).first();
  const box = await block.boundingBox();
  const start = { x: box.x + 40, y: box.y + 30 };

  await startFrames(page);
  await page.mouse.move(start.x, start.y);
  const before = await work(cdp);
  await page.mouse.down();
  const t0 = Date.now();
  let i = 0;
  while (Date.now() - t0 < 2000) {
    const phase = (Date.now() - t0) / 2000;
    await page.mouse.move(start.x + 300 * Math.sin(phase * Math.PI), start.y + 120 * phase);
    i += 1;
  }
  await page.mouse.up();
  const deltas = await stopFrames(page);
  const dragWork = diff(before, await work(cdp));

  // Fit and one zoom step: from the click to the frame that shows it.
  const redraw = async (name) =>
    page.evaluate(async (label) => {
      const button = [...document.querySelectorAll(".canvas-zoom button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent) === label);
      // Clicked at the start of a frame; the next frame shows the new view.
      const t = await new Promise((r) => requestAnimationFrame((now) => {
        button.click();
        r(now);
      }));
      const frame = await new Promise((r) => requestAnimationFrame((now) => r(now - t)));
      return { frameMs: frame.toFixed(1) };
    }, name);
  let w = await work(cdp);
  const fit = { ...(await redraw("Fit")), ...diff(w, (w = await work(cdp))) };
  const zoomIn = { ...(await redraw("Zoom In")), ...diff(w, await work(cdp)) };
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
  return { throttle, moves: i, drag: { ...stats(deltas), ...dragWork }, fit, zoomIn };
}

const served = await startServe([project]);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(served.url);
  await page.getByRole("button", { name: "100%" }).waitFor();
  const items = await page.getByRole("region", { name: "Canvas" }).getByRole("option").count();
  console.log(`items on the Canvas: ${items}`);
  for (const throttle of [1, 6]) console.log(JSON.stringify(await measure(page, throttle)));
} finally {
  await browser.close();
  await stopServe(served.child);
}
