// Module windows of a page that runs in a browser (corvana-cli serve): the
// native side has no windows there, so it answers { openInBrowser: id } and
// the page opens its own address with the "module" query in a browser window
// named after the module. A second request for the module brings the same
// window forward; a blocked pop-up waits for a click.

import type { BridgeClient } from "../bridge/client";
import type { NativeFunctionArgs, NativeFunctionName } from "../bridge/nativeFunctions";
import { WORKSPACE_KEYS } from "../project/normaliseWorkspace";
import type { Workspace, WorkspaceKey } from "../project/types";

export interface BrowserWindowRequest {
  moduleId: string;
  url: string;
  name: string;
  features: string;
}

/** What the page needs of a browser window it opened. */
export interface BrowserWindowHandle {
  readonly closed: boolean;
  focus(): void;
  close(): void;
}

export const MONITOR_WINDOW = "workspace-io-monitor";

/** The module a native answer asks the page to open, or null for any other answer. */
export function browserWindowModule(answer: unknown): string | null {
  if (typeof answer !== "object" || answer === null) return null;
  const id = (answer as { openInBrowser?: unknown }).openInBrowser;
  return typeof id === "string" && id !== "" ? id : null;
}

/** The window's own address with "module" set to the module (any previous one dropped). */
export function moduleWindowAddress(href: string, moduleId: string): string {
  const hashAt = href.indexOf("#");
  const withoutHash = hashAt < 0 ? href : href.slice(0, hashAt);
  const queryAt = withoutHash.indexOf("?");
  const base = queryAt < 0 ? withoutHash : withoutHash.slice(0, queryAt);
  const kept = (queryAt < 0 ? "" : withoutHash.slice(queryAt + 1))
    .split("&")
    .filter((part) => part !== "" && part.split("=")[0] !== "module");
  return `${base}?${[...kept, `module=${encodeURIComponent(moduleId)}`].join("&")}`;
}

/** Every page of the manual shares one window, as in the application. */
export function browserWindowName(moduleId: string): string {
  return `corvana:${moduleId.startsWith("help") ? "help" : moduleId}`;
}

// The application's default window sizes.
const SIZES: Record<string, [number, number]> = {
  help: [1080, 760],
  "analyzer-graph": [1000, 700],
  "workspace-inspector": [980, 680],
  [MONITOR_WINDOW]: [320, 720],
  "audio-setup": [760, 520],
  routing: [900, 600],
  "system-settings": [600, 400],
};
const EDITOR_SIZE: [number, number] = [900, 640];

function sizeKey(moduleId: string): string {
  if (moduleId.startsWith("help")) return "help";
  if (moduleId.startsWith("analyzer-graph:")) return "analyzer-graph";
  return moduleId;
}

export function browserWindowFeatures(moduleId: string): string {
  const [width, height] = SIZES[sizeKey(moduleId)] ?? EDITOR_SIZE;
  return `popup,width=${width},height=${height}`;
}

const LABELS: Record<string, string> = {
  help: "User Manual",
  "analyzer-graph": "Analyzer graph",
  "workspace-inspector": "Inspector",
  [MONITOR_WINDOW]: "Monitor",
  "audio-setup": "Audio Setup",
  routing: "Routing",
  "system-settings": "System Settings",
};

/** How the blocked-window notice names the module. */
export function browserWindowLabel(moduleId: string): string {
  return LABELS[sizeKey(moduleId)] ?? "editor";
}

export function browserWindowRequest(moduleId: string, href: string): BrowserWindowRequest {
  return {
    moduleId,
    url: moduleWindowAddress(href, moduleId),
    name: browserWindowName(moduleId),
    features: browserWindowFeatures(moduleId),
  };
}

export function monitorWindowShown(workspace: Pick<Workspace, "ioMonitorDetached" | "ioMonitorVisible">): boolean {
  return workspace.ioMonitorDetached && workspace.ioMonitorVisible;
}

/** Closing a panel's window hides the panel, as the application's window does. */
export function workspaceChangeForClosedWindow(moduleId: string, workspace: Workspace): [WorkspaceKey, boolean] | null {
  if (moduleId === MONITOR_WINDOW && monitorWindowShown(workspace)) return ["ioMonitorVisible", false];
  return null;
}

/** The Monitor's window is wanted only while the layout shows the Monitor there. */
export function browserWindowWanted(moduleId: string, workspace: Workspace): boolean {
  return moduleId !== MONITOR_WINDOW || monitorWindowShown(workspace);
}

/** A panel's own window goes away when the layout no longer shows it there. */
export function panelWindowEnds(moduleId: string, before: Workspace, after: Workspace): boolean {
  return moduleId === MONITOR_WINDOW && monitorWindowShown(before) && !monitorWindowShown(after);
}

export interface BrowserWindowsSnapshot {
  /** The window the browser refused to open, until it is opened or dismissed. */
  blocked: BrowserWindowRequest | null;
}

export interface BrowserWindowsDeps {
  /** window.open: the window, or null when the browser blocked it. */
  open(url: string, name: string, features: string): BrowserWindowHandle | null;
  /** The address of this page. */
  address(): string;
  /** A window this page opened was closed by the user. */
  onClosed(moduleId: string): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface BrowserWindows {
  /** Opens or brings forward the module's window. */
  open(moduleId: string): void;
  /** Closes the module's window, if this page opened it. */
  close(moduleId: string): void;
  /** Opens the blocked window (from a click, which the browser allows). */
  retry(): void;
  dismiss(): void;
  /** Notices windows closed by the user (the timer calls it). */
  poll(): void;
  subscribe(listener: () => void): () => void;
  getSnapshot(): BrowserWindowsSnapshot;
}

/** How often the page looks whether the user closed one of its windows. */
export const CLOSED_POLL_MS = 500;

export function createBrowserWindows(deps: BrowserWindowsDeps): BrowserWindows {
  const opened = new Map<string, { moduleId: string; url: string; handle: BrowserWindowHandle }>();
  const listeners = new Set<() => void>();
  let snapshot: BrowserWindowsSnapshot = { blocked: null };
  let timer: unknown = null;

  const setBlocked = (blocked: BrowserWindowRequest | null) => {
    if (snapshot.blocked === blocked) return;
    snapshot = { blocked };
    for (const listener of [...listeners]) listener();
  };

  const poll = () => {
    for (const [name, entry] of [...opened]) {
      if (!entry.handle.closed) continue;
      opened.delete(name);
      deps.onClosed(entry.moduleId);
    }
    if (opened.size === 0 && timer !== null) {
      deps.clearInterval(timer);
      timer = null;
    }
  };

  const show = (request: BrowserWindowRequest) => {
    const known = opened.get(request.name);
    // The same page in a window still open only comes forward: opening it
    // again would reload it and lose what its user is doing there.
    if (known && !known.handle.closed && known.url === request.url) {
      known.handle.focus();
      setBlocked(null);
      return;
    }
    const handle = deps.open(request.url, request.name, request.features);
    if (!handle) {
      setBlocked(request);
      return;
    }
    handle.focus();
    opened.set(request.name, { moduleId: request.moduleId, url: request.url, handle });
    timer ??= deps.setInterval(poll, CLOSED_POLL_MS);
    setBlocked(null);
  };

  return {
    open: (moduleId) => show(browserWindowRequest(moduleId, deps.address())),
    close(moduleId) {
      const name = browserWindowName(moduleId);
      const known = opened.get(name);
      opened.delete(name);
      if (known && !known.handle.closed) known.handle.close();
      if (snapshot.blocked?.moduleId === moduleId) setBlocked(null);
    },
    retry() {
      if (snapshot.blocked) show(snapshot.blocked);
    },
    dismiss: () => setBlocked(null),
    poll,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,
  };
}

/** The bridge whose answers that name a browser window open it; the caller sees true. */
export function withBrowserWindows(client: BridgeClient, windows: Pick<BrowserWindows, "open">): BridgeClient {
  return {
    hasNativeBackend: client.hasNativeBackend,
    subscribe: client.subscribe,
    invokeNative<N extends NativeFunctionName>(name: N, ...params: NativeFunctionArgs[N]) {
      return client.invokeNative(name, ...params).then((answer) => {
        const moduleId = browserWindowModule(answer);
        if (moduleId === null) return answer;
        windows.open(moduleId);
        return true;
      });
    },
  };
}

/**
 * A window the page opened in the browser shares no layout with the native
 * side: its layout changes go to the page that opened it, which keeps the
 * layout (and the windows it shows).
 */
export function withLayoutForwarding(client: BridgeClient, forward: (key: string, value: unknown) => void): BridgeClient {
  return {
    hasNativeBackend: client.hasNativeBackend,
    subscribe: client.subscribe,
    invokeNative<N extends NativeFunctionName>(name: N, ...params: NativeFunctionArgs[N]) {
      if (name !== "setWorkspaceState") return client.invokeNative(name, ...params);
      const [key, value] = params as unknown as [string, unknown];
      forward(key, value);
      return Promise.resolve(true);
    },
  };
}

/** The message a module window posts to its opener with a layout change. */
export function layoutMessage(key: string, value: unknown): { corvanaLayout: { key: string; value: unknown } } {
  return { corvanaLayout: { key, value } };
}

/** The layout change a posted message carries, or null for any other message. */
export function layoutChangeFromMessage(data: unknown): [WorkspaceKey, unknown] | null {
  if (typeof data !== "object" || data === null) return null;
  const change = (data as { corvanaLayout?: unknown }).corvanaLayout;
  if (typeof change !== "object" || change === null) return null;
  const { key, value } = change as { key?: unknown; value?: unknown };
  return typeof key === "string" && (WORKSPACE_KEYS as readonly string[]).includes(key) ? [key as WorkspaceKey, value] : null;
}
