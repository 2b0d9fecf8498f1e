import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createBridgeClient, type NativeBackend } from "./core/bridge/client";
import { createPreviewBackend } from "./core/bridge/previewBackend";
import { createProjectSession } from "./core/project/session";
import { createDisplayTick, createMeterStore } from "./core/store/meterStore";
import { windowKindFromQuery } from "./core/shell/windowKind";
import { createBrowserWindows, withBrowserWindows, workspaceChangeForClosedWindow } from "./core/shell/browserWindows";
import { ErrorBoundary } from "./views/shell/ErrorBoundary";
import { MainWindow } from "./views/shell/MainWindow";
import { ModuleWindow } from "./views/shell/ModuleWindows";
import { WindowRoot } from "./views/shell/WindowRoot";
import "./styles/tokens.css";
import "./styles/shell.css";

declare global {
  interface Window {
    __JUCE__?: { backend?: NativeBackend };
  }
}

// Served to a browser, the page opens its module windows itself.
const windows = createBrowserWindows({
  open: (url, name, features) => window.open(url, name, features),
  address: () => window.location.href,
  onClosed: (moduleId) => {
    const change = workspaceChangeForClosedWindow(moduleId, session.getSnapshot().workspace);
    if (change) session.updateWorkspace(...change);
  },
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
});
const bridge = withBrowserWindows(createBridgeClient(window.__JUCE__?.backend, createPreviewBackend), windows);
const meters = createMeterStore();
const session = createProjectSession({
  invoke: bridge.invokeNative,
  meters,
  log: (message, error) => console.error(message, error),
});
const tick = createDisplayTick({
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
  isVisible: () => document.visibilityState === "visible",
  onVisibilityChange: (fn) => {
    document.addEventListener("visibilitychange", fn);
    return () => document.removeEventListener("visibilitychange", fn);
  },
});
const kind = windowKindFromQuery(window.location.search);

// In an ordinary browser the simulated native side can be driven from the
// console (and by the browser tests), for example to empty the canvas.
if (!bridge.hasNativeBackend) {
  const refresh = async () => {
    await session.refresh();
    session.adoptWorkspace(await bridge.invokeNative("getWorkspaceState"));
  };
  (window as unknown as Record<string, unknown>).corvanaPreview = { invoke: bridge.invokeNative, refresh };
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <WindowRoot bridge={bridge} session={session} meters={meters} tick={tick} windows={windows} separateWindow={kind.kind !== "main"}>
        {kind.kind === "main" ? <MainWindow /> : <ModuleWindow kind={kind} />}
      </WindowRoot>
    </ErrorBoundary>
  </StrictMode>,
);
