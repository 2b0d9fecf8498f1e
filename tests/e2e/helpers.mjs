// Shared pieces of the browser tests: Debian's Chromium, a static server for
// the built page (the preview, without the native side) and corvana-cli serve.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const root = fileURLToPath(new URL("../..", import.meta.url));
export const screenshots = join(root, "build", "screenshots");

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "corvana-chromium-"));
  // A fresh profile directory each run (Playwright passes it as --user-data-dir).
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** The built page: CORVANA_UI_DIST, else the newer of the CMake build's and ui/dist. */
export function pageDirectory() {
  const candidates = process.env.CORVANA_UI_DIST
    ? [process.env.CORVANA_UI_DIST]
    : [join(root, "build", "ui", "dist"), join(root, "ui", "dist")];
  const built = candidates
    .filter((dir) => existsSync(join(dir, "assets", "app.js")) && statSync(join(dir, "assets", "app.js")).size > 0)
    .sort((a, b) => statSync(join(b, "assets", "app.js")).mtimeMs - statSync(join(a, "assets", "app.js")).mtimeMs);
  if (built.length === 0) throw new Error(`no built page in ${candidates.join(" or ")} (npm --prefix ui run build)`);
  return built[0];
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

/** Serves the built page as plain files, as an ordinary web server would. */
export function serveStatic(dir) {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
      const file = join(dir, path === "/" ? "index.html" : path);
      if (!file.startsWith(dir) || !existsSync(file)) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
    });
    server.listen(0, "127.0.0.1", () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// serve apart from the machine's audio configuration (ALSA without devices or
// plugins, a JACK server nobody runs): it always runs on its test device.
const serveConfig = mkdtempSync(join(tmpdir(), "corvana-serve-config-"));
process.on("exit", () => rmSync(serveConfig, { recursive: true, force: true }));
const serveEnv = {
  ...process.env,
  ALSA_CONFIG_PATH: join(root, "tests", "support", "alsa.conf"),
  JACK_DEFAULT_SERVER: `corvana-no-server-${process.pid}`,
  // serve opens the device stored in the user's settings: a developer's own must not count here.
  XDG_CONFIG_HOME: serveConfig,
  PULSE_SERVER: `unix:/nonexistent/corvana-no-sound-server-${process.pid}`,
};

export function startServe(args = [], { cwd, env = {} } = {}) {
  const cli = process.env.CORVANA_CLI;
  if (!cli) throw new Error("CORVANA_CLI must name the corvana-cli executable");
  return new Promise((resolve, reject) => {
    const child = spawn(cli, ["serve", ...args], { stdio: ["ignore", "pipe", "pipe"], env: { ...serveEnv, ...env }, cwd });
    let out = "";
    const timer = setTimeout(() => reject(new Error("serve printed no address")), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("http://127.0.0.1:"));
      if (line) {
        clearTimeout(timer);
        resolve({ child, url: line.trim() });
      }
    });
    child.on("exit", (code) => reject(new Error(`serve exited with ${code}`)));
  });
}

export async function stopServe(child) {
  if (child.exitCode !== null) return 0;
  const exited = new Promise((r) => child.once("exit", (code) => r(code)));
  child.kill("SIGINT");
  return exited;
}

export async function screenshot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, `${name}.png`) });
}

/**
 * Gives the page a second caller of native functions, window[name](fn, ...params),
 * that bypasses the page's own client so a test can read the engine directly.
 * Its ids start far above the page's own; with recordTelemetry every
 * "telemetryChanged" payload is kept in window.telemetry.
 */
export function installEngineCaller(page, { name = "engine", firstId = 1_000_000, recordTelemetry = false } = {}) {
  return page.evaluate(
    ({ name, firstId, recordTelemetry }) => {
      const backend = window.__JUCE__.backend;
      let next = firstId;
      const pending = new Map();
      backend.addEventListener("__juce__complete", (p) => {
        const resolve = pending.get(p.promiseId);
        if (resolve) {
          pending.delete(p.promiseId);
          resolve(p.result);
        }
      });
      if (recordTelemetry) {
        window.telemetry = [];
        backend.addEventListener("telemetryChanged", (t) => window.telemetry.push(t));
      }
      window[name] = (fn, ...params) =>
        new Promise((resolve) => {
          const resultId = next++;
          pending.set(resultId, resolve);
          backend.emitEvent("__juce__invoke", { name: fn, params, resultId });
        });
    },
    { name, firstId, recordTelemetry },
  );
}

/**
 * Taps the native backend of every page of a browser context, as the native
 * side would be seen by the page: window.fireNative(id, payload) delivers an
 * event only the native side sends (a menu shortcut, a completion), and
 * window.interceptNative(payload), when a test sets it and it returns true,
 * answers a native call in place of the native side.
 */
export function tapNativeBackend(context) {
  return context.addInitScript(() => {
    let value;
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => value,
      set(v) {
        const b = v.backend;
        const sinks = new Map();
        const add = b.addEventListener.bind(b);
        const remove = b.removeEventListener.bind(b);
        b.addEventListener = (id, fn) => {
          const token = add(id, fn);
          sinks.set(token, { id, fn });
          return token;
        };
        b.removeEventListener = (token) => {
          sinks.delete(token);
          remove(token);
        };
        window.fireNative = (id, payload) => {
          for (const s of [...sinks.values()]) if (s.id === id) s.fn(payload);
        };
        const emit = b.emitEvent.bind(b);
        b.emitEvent = (id, payload) => {
          if (id === "__juce__invoke" && window.interceptNative?.(payload)) return;
          emit(id, payload);
        };
        value = v;
      },
    });
  });
}

/** A Canvas item by its title: the start of its name (its summary follows). */
export function canvasItem(scope, title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return scope.getByRole("option", { name: new RegExp(`^${escaped}(?:\\s|$)`) });
}
