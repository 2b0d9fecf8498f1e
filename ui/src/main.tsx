import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createBridgeClient, type NativeBackend } from "./core/bridge/client";
import { createPreviewBackend } from "./core/bridge/previewBackend";
import { createProjectSession } from "./core/project/session";
import { createDisplayTick, createMeterStore } from "./core/store/meterStore";
import { windowKindFromQuery } from "./core/shell/windowKind";
import {
  browserWindowWanted,
  createBrowserWindows,
  layoutChangeFromMessage,
  layoutMessage,
  MONITOR_WINDOW,
  panelWindowEnds,
  withBrowserWindows,
  withLayoutForwarding,
  workspaceChangeForClosedWindow,
} from "./core/shell/browserWindows";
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

const kind = windowKindFromQuery(window.location.search);

// Served to a browser, the page opens its module windows itself, and the
// main window's page keeps the layout for the windows it opened.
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
const client = withBrowserWindows(createBridgeClient(window.__JUCE__?.backend, createPreviewBackend), {
  open: (moduleId) => {
    if (browserWindowWanted(moduleId, session.getSnapshot().workspace)) windows.open(moduleId);
  },
});
const opener = kind.kind !== "main" ? (window.opener as Window | null) : null;
const bridge = opener
  ? withLayoutForwarding(client, (key, value) => opener.postMessage(layoutMessage(key, value), window.location.origin))
  : client;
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
if (kind.kind === "main") {
  window.addEventListener("message", (event) => {
    const change = event.origin === window.location.origin ? layoutChangeFromMessage(event.data) : null;
    if (change) session.updateWorkspace(...change);
  });
  let shown = session.getSnapshot().workspace;
  session.subscribe(() => {
    const next = session.getSnapshot().workspace;
    if (panelWindowEnds(MONITOR_WINDOW, shown, next)) windows.close(MONITOR_WINDOW);
    shown = next;
  });
}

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
