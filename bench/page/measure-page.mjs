// Page performance in Debian's Chromium against corvana-cli serve with the
// largest reference project: time from navigation to the first complete render
// of the main window (assets cached), the production bundle's size, and the
// page's main-thread time while DSP runs and telemetry streams.
//
//   CORVANA_CLI=build/source/corvana-cli node bench/page/measure-page.mjs [project.corv]
import { readFileSync, statSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { join } from "node:path";
import { launchBrowser, pageDirectory, root, startServe, stopServe } from "../../tests/e2e/helpers.mjs";

const project = process.argv[2] ?? join(root, "bench", "projects", "reference-8way-stereo-max.corv");
const stored = JSON.parse(readFileSync(project, "utf8"));
const blocks = stored.canvas.nodes.filter((n) => n.type !== "Input" && n.type !== "Output").length;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function bundleSizes() {
  const dir = pageDirectory();
  return ["assets/app.js", "assets/app.css"].map((file) => {
    const bytes = readFileSync(join(dir, file));
    return { file, bytes: statSync(join(dir, file)).size, gzip: gzipSync(bytes).length };
  });
}

// Marks the moment the main window shows the project: the transport is there,
// the state has arrived (the Canvas names its Block count) and a frame is painted.
const RENDER_PROBE = (expectedBlocks) => {
  const check = () => {
    const run = [...document.querySelectorAll("button")].some((b) => /^(Run|Stop)$/.test(b.textContent.trim()));
    // textContent, not innerText: the probe must not force layouts of its own.
    const text = document.body.textContent;
    if (run && text.includes(`${expectedBlocks} Blocks`)) {
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__renderedAt = performance.now()), 0));
    }
  };
  const observer = new MutationObserver(check);
  document.addEventListener("DOMContentLoaded", () => {
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    check();
  });
};

const serve = await startServe([project]);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  // The Canvas breadcrumb counts every item of the level, terminals included.
  await page.addInitScript(RENDER_PROBE, stored.canvas.nodes.length);
  await page.goto(serve.url);
  await page.waitForFunction(() => window.__renderedAt !== undefined, null, { timeout: 30000 });
  const loads = [];
  for (let i = 0; i < 10; ++i) {
    await page.reload();
    await page.waitForFunction(() => window.__renderedAt !== undefined, null, { timeout: 30000 });
    loads.push(await page.evaluate(() => window.__renderedAt));
  }

  // Main-thread share: Chromium's own task accounting over a quiet window.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const taskSeconds = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
  };
  await page.evaluate(() => {
    window.__telemetry = [];
    window.__JUCE__.backend.addEventListener("telemetryChanged", (t) => window.__telemetry.push(t.running));
  });
  const share = async (seconds) => {
    await page.evaluate(() => (window.__telemetry = []));
    const before = await taskSeconds();
    const start = Date.now();
    await page.waitForTimeout(seconds * 1000);
    const after = await taskSeconds();
    const wall = (Date.now() - start) / 1000;
    const running = await page.evaluate(() => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Stop"));
    return {
      taskPercent: (100 * (after.TaskDuration - before.TaskDuration)) / wall,
      scriptPercent: (100 * (after.ScriptDuration - before.ScriptDuration)) / wall,
      layoutPercent: (100 * (after.LayoutDuration + after.RecalcStyleDuration - before.LayoutDuration - before.RecalcStyleDuration)) / wall,
      telemetryHz: (await page.evaluate(() => window.__telemetry.length)) / wall,
      stillRunning: running && (await page.evaluate(() => window.__telemetry.every((r) => r === true))),
    };
  };
  const idle = await share(5);
  await page.getByRole("button", { name: "Run", exact: true }).click();
  await page.getByRole("button", { name: "Stop", exact: true }).waitFor();
  const running = await share(10);
  const runningStopped = !running.stillRunning;
  if (!runningStopped) await page.getByRole("button", { name: "Stop", exact: true }).click();

  const fmt = (n) => n.toFixed(1);
  console.log(`project: ${project.split("/").pop()} (${stored.canvas.nodes.length} nodes, ${blocks} Blocks)`);
  for (const b of bundleSizes()) console.log(`bundle ${b.file}: ${b.bytes} bytes, ${b.gzip} gzip`);
  console.log(`navigation to first complete render (cached, median of 10): ${fmt(median(loads))} ms (min ${fmt(Math.min(...loads))}, max ${fmt(Math.max(...loads))})`);
  console.log(`main thread, DSP stopped: ${fmt(idle.taskPercent)} % (script ${fmt(idle.scriptPercent)} %), telemetry ${fmt(idle.telemetryHz)} Hz`);
  console.log(`main thread, DSP running: ${fmt(running.taskPercent)} % (script ${fmt(running.scriptPercent)} %, style+layout ${fmt(running.layoutPercent)} %), telemetry ${fmt(running.telemetryHz)} Hz${runningStopped ? " — DSP stopped during the window (safety stop)" : ""}`);
} finally {
  await browser.close();
  await stopServe(serve.child);
}
