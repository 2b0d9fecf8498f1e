// Frame times and engine calls while dragging a peaking handle, on the largest
// reference project against corvana-cli serve with DSP running, and the
// engine's DSP load during the drag beside the load at rest. Prints figures;
// not a test.
//   CORVANA_CLI=build/source/corvana-cli node bench/page/measure-peaking-drag.mjs
import { join } from "node:path";
import { launchBrowser, root, startServe, stopServe } from "../../tests/e2e/helpers.mjs";
import { quantile, startFrames, stopFrames } from "./frames.mjs";

const project = join(root, "bench", "projects", "reference-8way-stereo-max.corv");
const serve = await startServe([project]);
const browser = await launchBrowser();

// A side channel to the engine, and a record of every setPeakingParameters call.
const install = (page) =>
  page.evaluate(() => {
    const backend = window.__JUCE__.backend;
    let next = 3_000_000;
    const pending = new Map();
    backend.addEventListener("__juce__complete", (p) => pending.get(p.promiseId)?.(p.result));
    const emit = backend.emitEvent.bind(backend);
    window.calls = [];
    backend.emitEvent = (id, payload) => {
      if (id === "__juce__invoke" && payload.name === "setPeakingParameters") window.calls.push(performance.now());
      return emit(id, payload);
    };
    window.engine = (name, ...params) =>
      new Promise((resolve) => {
        const resultId = next++;
        pending.set(resultId, resolve);
        emit("__juce__invoke", { name, params, resultId });
      });
  });

try {
  const page = await browser.context.newPage();
  await page.goto(serve.url);
  await page.getByRole("region", { name: "Canvas" }).waitFor();
  await install(page);
  // The project has no Peaking Filter and is at the Block limit: one legacy
  // IIR Filter makes room for one.
  const peakingId = await page.evaluate(async () => {
    const state = JSON.parse(await window.engine("getState"));
    await window.engine("removeCanvasNode", state.canvas.nodes.find((n) => n.type === "IIR Filter").id);
    return window.engine("addCanvasModule", "Peaking Filter", 400, -200);
  });
  if (typeof peakingId !== "string") throw new Error("no room for a Peaking Filter");
  const url = new URL(serve.url);
  url.searchParams.set("module", peakingId);
  await page.goto(url.toString());
  await install(page);
  await page.evaluate(() => window.engine("setRunning", true));

  const load = async (ms) => {
    const samples = [];
    const end = Date.now() + ms;
    while (Date.now() < end) {
      samples.push(JSON.parse(await page.evaluate(() => window.engine("getState"))).dsp.currentPercent);
      await page.waitForTimeout(100);
    }
    return samples.reduce((a, b) => a + b, 0) / samples.length;
  };
  const rest = await load(2000);

  const handle = page.getByRole("slider", { name: "Frequency and gain" });
  await handle.waitFor();
  const box = await handle.boundingBox();
  await startFrames(page);
  const loadDuring = load(3000);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const start = Date.now();
  let moves = 0;
  while (Date.now() - start < 3000) {
    moves++;
    await page.mouse.move(box.x + 60 + 60 * Math.sin(moves / 10), box.y + 20 * Math.cos(moves / 7));
  }
  await page.mouse.up();
  const during = await loadDuring;
  const frames = await stopFrames(page);
  const calls = await page.evaluate(() => window.calls);
  const median = quantile(frames, 0.5);
  const p95 = quantile(frames, 0.95);
  const tight = calls.filter((t, k) => k > 0 && t - calls[k - 1] < 8).length;
  console.log(`pointer moves: ${moves}, frames: ${frames.length}, median frame ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms`);
  console.log(`setPeakingParameters calls: ${calls.length} (${(calls.length / frames.length).toFixed(2)} per frame; ${tight} closer than 8 ms to the one before)`);
  console.log(`DSP load at rest ${rest.toFixed(2)} %, during the drag ${during.toFixed(2)} %`);
  await page.evaluate(() => window.engine("setRunning", false));
} finally {
  await browser.close();
  await stopServe(serve.child);
}
