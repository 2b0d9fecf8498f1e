// The predicted acoustic sum in Chromium against corvana-cli serve with the
// 3-way reference project: three transfer functions (woofer, midrange, tweeter
// of the left side), each with a measured driver, in one Live sum. Prints:
//   - from the end of a crossover-frequency edit (the engine's answer to
//     setParameter) to the sum's magnitude curve drawn anew: median and p95;
//   - frame intervals while the crossover frequency is moved at frame rate
//     (one edit per frame, as a handle drag sends them) with Live on.
// A measurement, not a test.
//   CORVANA_CLI=build/source/corvana-cli node bench/page/measure-prediction.mjs [edits]
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { installEngineCaller, launchBrowser, root, startServe, stopServe, tapNativeBackend } from "../../tests/e2e/helpers.mjs";
import { quantile, startFrames, stopFrames } from "./frames.mjs";

const project = join(root, "bench", "projects", "reference-3way-stereo.corv");
const edits = Number(process.argv[2] ?? 20);
const fmt = (n) => n.toFixed(1);
const fixture = (name) => readFileSync(join(root, "tests", "fixtures", "traces", name), "utf8");

const serve = await startServe([project]);
const browser = await launchBrowser();
try {
  await tapNativeBackend(browser.context);
  await browser.context.addInitScript(() => {
    window.callLog = [];
    window.interceptNative = (payload) => {
      if (window.logCalls) window.callLog.push([performance.now(), payload.name, payload.resultId]);
      if (payload.name !== "importAnalyzerTrace") return false;
      setTimeout(() => window.fireNative("__juce__complete", { promiseId: payload.resultId, result: JSON.stringify(window.nextTraceFile) }));
      return true;
    };
  });
  const page = await browser.context.newPage();
  page.setDefaultTimeout(120000);
  await page.goto(serve.url);
  await page.getByRole("button", { name: "Run", exact: true }).waitFor();
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Analyzer" }).click();
  const drivers = { "Output 1": "woofer-nearfield.frd", "Output 2": "mid-commas.txt", "Output 3": "tweeter-semicolon.csv" };
  for (const [output, file] of Object.entries(drivers)) {
    await page.getByRole("button", { name: output, exact: true }).click({ button: "right" });
    await page.getByRole("menu", { name: "NEW ANALYSIS" }).getByRole("menuitem", { name: "Transfer Function" }).click();
    await page.getByRole("button", { name: "Analyze", exact: true }).click();
    await page.locator('svg[data-analysis-id$=":magnitude"] polyline.analyzer-live-response').waitFor();
    await page.evaluate((f) => { window.nextTraceFile = f; }, { fileName: file, content: fixture(file) });
    await page.getByRole("button", { name: "Set Driver Response…" }).click();
    await page.locator('svg[data-analysis-id$=":magnitude"] .analyzer-legend text', { hasText: "Acoustic" }).waitFor();
  }
  await page.getByRole("button", { name: "New Sum" }).first().click();
  const sumLine = 'svg[data-analysis-id^="sum-"][data-analysis-id$=":magnitude"] polyline.analyzer-live-response';
  await page.locator(sumLine).waitFor();
  await page.getByRole("button", { name: "Live" }).first().click();
  await installEngineCaller(page);

  // With TRACE=1, the native calls and their answers after one edit, in ms from its end.
  if (process.env.TRACE) {
    const trace = await page.evaluate(async () => {
      const names = new Map();
      const log = [];
      window.__JUCE__.backend.addEventListener("telemetryChanged", () => log.push([performance.now(), "telemetry"]));
      window.__JUCE__.backend.addEventListener("__juce__complete", (p) => {
        const size = typeof p.result === "string" ? p.result.length : JSON.stringify(p.result ?? null).length;
        if (names.has(p.promiseId)) log.push([performance.now(), `${names.get(p.promiseId)} answered (${(size / 1024).toFixed(0)} kB)`]);
      });
      window.interceptNative = ((inner) => (payload) => {
        names.set(payload.resultId, payload.name);
        log.push([performance.now(), `${payload.name} (${(JSON.stringify(payload.params).length / 1024).toFixed(0)} kB)`]);
        return inner(payload);
      })(window.interceptNative);
      await window.engine("setParameter", "nodes.node1.eq.0.frequencyHz", 720);
      const end = performance.now();
      await new Promise((r) => setTimeout(r, 1500));
      return log.map(([t, name]) => `${(t - end).toFixed(0)} ${name}`);
    });
    console.log(trace.join("\n"));
  }

  // Edit to drawn: each edit waits for the sum of its own result before the next.
  const latencies = [];
  for (let i = 0; i < edits; i++) {
    const hz = i % 2 ? 500 : 650 + i * 5;
    latencies.push(
      await page.evaluate(
        async ({ hz, selector }) => {
          const line = document.querySelector(selector);
          const before = line.getAttribute("points");
          await window.engine("setParameter", "nodes.node1.eq.0.frequencyHz", hz);
          const end = performance.now();
          await new Promise((resolve) => {
            const check = () => {
              const now = document.querySelector(selector);
              const busy = document.querySelector(".sum-graphs")?.getAttribute("aria-busy") !== "false";
              if (now && now.getAttribute("points") !== before && !busy) resolve();
              else requestAnimationFrame(check);
            };
            check();
          });
          // The frame that paints it.
          await new Promise((r) => requestAnimationFrame(() => r()));
          return performance.now() - end;
        },
        { hz, selector: sumLine },
      ),
    );
  }
  console.log(`edit to sum drawn (${edits} edits): median ${fmt(quantile(latencies, 0.5))} ms, p95 ${fmt(quantile(latencies, 0.95))} ms`);

  // A drag: one edit per frame for two seconds, frames recorded meanwhile.
  await startFrames(page);
  const sent = await page.evaluate(async () => {
    let n = 0;
    const start = performance.now();
    while (performance.now() - start < 2000) {
      const t = (performance.now() - start) / 2000;
      void window.engine("setParameter", "nodes.node1.eq.0.frequencyHz", 400 + 400 * Math.sin(t * Math.PI));
      n++;
      await new Promise((r) => requestAnimationFrame(() => r()));
    }
    return n;
  });
  const frames = await stopFrames(page);
  console.log(`frames while moving the crossover with Live on (${sent} edits): median ${fmt(quantile(frames, 0.5))} ms, p95 ${fmt(quantile(frames, 0.95))} ms, longest ${fmt(Math.max(...frames))} ms`);
} finally {
  await browser.close();
  await stopServe(serve.child);
}
