// The Analyzer's drawing in Chromium against corvana-cli serve with the largest
// reference project: four graphs of a log-sweep result (live curves, H2 and H3)
// with N traces of 4096 points on every graph (default 2, so 8 in all; pass 8
// for 32). Prints, through the Performance API inside the page:
//   - first render: from the click on the transfer function to the commit of
//     every curve, and to the start of the frame that paints them (the dashboard
//     draws curves from the frame after a switch, so this holds one frame more);
//   - redraw after a style change: from the click on a palette colour to the
//     commit of the new stroke, and to the start of the frame that paints it;
//   - with PROFILE=1, the functions that took the most time over the style changes;
//   - frame intervals while the pointer moves over a graph (cursor read-out).
// A measurement, not a test.
//   CORVANA_CLI=build/source/corvana-cli node bench/page/measure-analyzer.mjs [traces per graph]
import { join } from "node:path";
import { installEngineCaller, launchBrowser, root, startServe, stopServe } from "../../tests/e2e/helpers.mjs";
import { quantile, startFrames, stopFrames } from "./frames.mjs";

const project = join(root, "bench", "projects", "reference-8way-stereo-max.corv");
const perGraph = Number(process.argv[2] ?? 2);
const POINTS = 4096;

const fmt = (n) => n.toFixed(1);

/** Traces shaped like measurements, inside each kind's default range. */
function traceValues(kind, n) {
  const xs = [];
  const ys = [];
  for (let i = 0; i < POINTS; i++) {
    const t = i / (POINTS - 1);
    if (kind === "impulse") {
      xs.push(t * 80);
      ys.push(Math.exp(-t * 40) * Math.sin(t * 400 + n) * 0.01);
    } else {
      xs.push(20 * 1000 ** t);
      const wobble = Math.sin(t * 60 + n) * 2 + Math.sin(t * 900) * 0.5;
      ys.push(kind === "phase" ? Math.sin(t * 30 + n) * 170 : kind === "distortion" ? -70 - n * 3 + wobble : -6 - n * 4 + wobble);
    }
  }
  return { xs, ys };
}

const serve = await startServe([project]);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(120000);
  await page.goto(serve.url);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Analyzer" }).click();
  await page.getByRole("button", { name: "+ New Analysis" }).first().click();
  await page.getByRole("button", { name: /Transfer Function.*Magnitude, Phase, Impulse, Distortion/ }).click();
  await page.getByLabel("Excitation", { exact: true }).selectOption("logSweep");
  await page.getByRole("button", { name: "Analyze", exact: true }).click();
  await page.locator('svg[data-analysis-id$=":distortion"] polyline').nth(2).waitFor();

  // The traces go into the project's document as another window would send them.
  await installEngineCaller(page);
  await page.evaluate(
    async ({ perGraph, traces }) => {
      const doc = JSON.parse(await window.engine("getState")).analyzerWorkspace;
      let id = doc.nextTraceId;
      const colours = ["#e25555", "#16a06a", "#8b5cf6", "#d58900", "#0891b2"];
      for (const graph of doc.analyses) {
        for (let n = 0; n < perGraph; n++) {
          const { xs, ys } = traces[graph.kind][n];
          doc.traces.push({ id, analysisId: graph.id, name: `Measurement ${n + 1}`, color: colours[n % 5], lineWidth: 2, lineStyle: "solid", source: "imported", visible: true, xValues: xs, yValues: ys });
          graph.layerOrder.push(id++);
        }
      }
      doc.nextTraceId = id;
      await window.engine("setAnalyzerWorkspace", JSON.stringify(doc));
    },
    {
      perGraph,
      traces: Object.fromEntries(["magnitude", "phase", "impulse", "distortion"].map((k) => [k, Array.from({ length: perGraph }, (_, n) => traceValues(k, n))])),
    },
  );
  const curves = 4 + 2 + 4 * perGraph;
  await page.waitForFunction((n) => document.querySelectorAll("polyline").length === n, curves);

  // First render: leave the transfer function (the Canvas comes back), then pick it again.
  const firstRender = [];
  const firstCommit = [];
  for (let i = 0; i < 7; i++) {
    await page.getByRole("button", { name: "Output 1", exact: true }).click();
    await page.waitForFunction(() => document.querySelectorAll("polyline").length === 0);
    await page.waitForTimeout(200);
    await page.evaluate((n) => {
      window.__done = null;
      const row = [...document.querySelectorAll(".tf-row")][0];
      row.addEventListener("pointerdown", () => {
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (document.querySelectorAll("polyline").length !== n) return;
          observer.disconnect();
          const committed = performance.now();
          requestAnimationFrame(() => (window.__done = { commit: committed - start, painted: performance.now() - start }));
        });
        observer.observe(document.body, { subtree: true, childList: true, attributes: true });
      }, { once: true, capture: true });
    }, curves);
    await page.locator(".tf-row").first().click();
    await page.waitForFunction(() => window.__done !== null);
    const done = await page.evaluate(() => window.__done);
    firstCommit.push(done.commit);
    firstRender.push(done.painted);
  }

  // Style change: the palette colour of the magnitude graph's first trace.
  await page.locator('svg[data-analysis-id$=":magnitude"]').click({ position: { x: 300, y: 150 } });
  const panel = page.getByRole("complementary", { name: "Analyzer Settings" });
  await panel.getByRole("button", { name: "Style of Measurement 1" }).click();
  const style = page.getByRole("dialog", { name: "Trace Style of Measurement 1" });
  const redrawCommit = [];
  const redrawPainted = [];
  const cdp = process.env.PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
    await cdp.send("Profiler.start");
  }
  for (let i = 0; i < 12; i++) {
    const colour = i % 2 ? "#2563eb" : "#dc2626";
    await page.evaluate((colour) => {
      window.__done = null;
      const button = document.querySelector(`button[aria-label="${colour}"]`);
      button.addEventListener("pointerdown", () => {
        const start = performance.now();
        const observer = new MutationObserver(() => {
          const line = [...document.querySelectorAll('svg[data-analysis-id$=":magnitude"] polyline.analyzer-stored-response')].some((p) => p.getAttribute("stroke") === colour);
          if (!line) return;
          observer.disconnect();
          const committed = performance.now();
          requestAnimationFrame(() => (window.__done = { commit: committed - start, painted: performance.now() - start }));
        });
        observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["stroke"] });
      }, { once: true, capture: true });
    }, colour);
    await style.getByRole("button", { name: colour }).click();
    await page.waitForFunction(() => window.__done !== null);
    const done = await page.evaluate(() => window.__done);
    redrawCommit.push(done.commit);
    redrawPainted.push(done.painted);
    await page.waitForTimeout(100);
  }
  if (cdp) {
    const { profile } = await cdp.send("Profiler.stop");
    const self = new Map();
    const dt = new Map();
    profile.samples.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)));
    for (const node of profile.nodes) {
      const name = `${node.callFrame.functionName || "(anon)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}`;
      self.set(name, (self.get(name) ?? 0) + (dt.get(node.id) ?? 0) / 1000);
    }
    console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([n, t]) => `${t.toFixed(1)} ms ${n}`).join("\n"));
  }
  await page.keyboard.press("Escape");

  // Cursor: the pointer sweeps across the magnitude graph for about 2 s.
  const box = await page.locator('svg[data-analysis-id$=":magnitude"]').boundingBox();
  await startFrames(page);
  const started = Date.now();
  let step = 0;
  while (Date.now() - started < 2000) {
    const phase = (step++ % 120) / 120;
    await page.mouse.move(box.x + 70 + (box.width - 90) * phase, box.y + box.height / 2 + 30 * Math.sin(phase * 6));
  }
  const frames = await stopFrames(page);
  const readouts = await page.locator(".analyzer-cursor").count();

  console.log(`project: ${project.split("/").pop()}; log sweep; ${perGraph} traces of ${POINTS} points per graph (${4 * perGraph} in all), ${curves} curves`);
  console.log(`first render, click to commit: median ${fmt(quantile(firstCommit, 0.5))} ms (max ${fmt(Math.max(...firstCommit))}); to its frame: median ${fmt(quantile(firstRender, 0.5))} ms (max ${fmt(Math.max(...firstRender))})`);
  console.log(`redraw after a style change, click to commit: median ${fmt(quantile(redrawCommit, 0.5))} ms (max ${fmt(Math.max(...redrawCommit))}); to its frame: median ${fmt(quantile(redrawPainted, 0.5))} ms`);
  console.log(`cursor over a graph: ${step} pointer moves, ${frames.length} frames, interval median ${fmt(quantile(frames, 0.5))} ms, p95 ${fmt(quantile(frames, 0.95))} ms, max ${fmt(Math.max(...frames))} ms, ${frames.filter((d) => d > 20).length} over 20 ms; cursor shown: ${readouts > 0}`);
} finally {
  await browser.close();
  await stopServe(serve.child);
}
