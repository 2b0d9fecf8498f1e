import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import type { BridgeClient } from "../../core/bridge/client";
import { EVENTS } from "../../core/bridge/events";
import type { ProjectSession } from "../../core/project/session";
import type { DisplayTick, MeterStore } from "../../core/store/meterStore";
import { commandForKey, TEXT_FIELD_COMMANDS, undoKey } from "../../core/shell/shortcuts";
import { documentTitle } from "../../core/shell/documentTitle";
import { takeHistoryStep, type HistoryDirection } from "../../core/project/history";
import { MessageDialog } from "../controls/Dialog";
import { ServicesContext, commandKeyIsMeta, type AppServices } from "./services";
import { TextEditMenu } from "./TextEditMenu";
import { BrowserWindowNotice } from "./BrowserWindowNotice";
import type { BrowserWindows } from "../../core/shell/browserWindows";
import { FileBrowserHost } from "./FileBrowserDialog";
import { shellPlugins } from "./registry";

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement;
}

/** Undo or redo from any window: a step only when the engine has one, never while DSP runs. */
export async function runHistory(services: Pick<AppServices, "bridge" | "session">, which: HistoryDirection) {
  await takeHistoryStep(
    {
      state: () => services.session.getSnapshot().state,
      refresh: () => services.session.refresh(),
      clearSelection: () => shellPlugins.clearSelection?.(),
      step: (w) => services.bridge.invokeNative(w),
    },
    which,
  );
}

/**
 * The root of every window: reads the state and workspace, follows telemetry,
 * shows native errors, and provides the text-field context menu and the
 * undo keys.
 */
export function WindowRoot(props: {
  bridge: BridgeClient;
  session: ProjectSession;
  meters: MeterStore;
  tick: DisplayTick;
  /** A separate window: its command keys go to the native side. */
  separateWindow?: boolean;
  /** The page's own browser windows (served to a browser). */
  windows?: BrowserWindows;
  children: ReactNode;
}) {
  const { bridge, session, meters, tick, separateWindow } = props;
  const [errors, setErrors] = useState<string[]>([]);
  const reportError = useCallback((text: string) => setErrors((list) => [...list, String(text)]), []);
  const services = useMemo<AppServices>(() => ({ bridge, session, meters, tick, reportError }), [bridge, session, meters, tick, reportError]);

  useEffect(() => {
    const offError = bridge.subscribe(EVENTS.error, (message) => reportError(String(message ?? "")));
    const offWorkspace = bridge.subscribe(EVENTS.workspace, (payload) => session.adoptWorkspace(payload));
    let offTelemetry = () => {};
    let live = true;
    // Both requests leave at once: the window shows when the state arrives,
    // without waiting a round trip for the layout first.
    const workspace = bridge.invokeNative("getWorkspaceState").then(
      (value) => session.adoptWorkspace(value),
      (error) => console.error("Corvana could not read the layout", error),
    );
    void (async () => {
      await session.refresh();
      await workspace;
      if (live) offTelemetry = bridge.subscribe(EVENTS.telemetry, (payload) => session.handleTelemetry(payload));
    })();
    // A window that becomes visible again may have missed events.
    const onVisible = () => {
      if (document.visibilityState === "visible") void session.refresh();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      live = false;
      offError();
      offWorkspace();
      offTelemetry();
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [bridge, session, reportError]);

  // The tab and every window name the project and whether it is saved.
  useEffect(() => {
    const update = () => {
      const { state } = session.getSnapshot();
      const title = documentTitle(state.projectName, state.hasUnsavedChanges);
      if (document.title !== title) document.title = title;
    };
    update();
    return session.subscribe(update);
  }, [session]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const which = undoKey(e, commandKeyIsMeta());
      if (!which || isTextField(e.target)) return;
      e.preventDefault();
      if (e.repeat) return;
      void runHistory(services, which);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [services]);

  // The main window runs its command keys itself (MainWindow); a separate
  // window sends them to be run as the menu runs them.
  useEffect(() => {
    if (!separateWindow) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const match = commandForKey(e, commandKeyIsMeta());
      if (!match) return;
      if ("command" in match && isTextField(e.target) && TEXT_FIELD_COMMANDS.has(match.command)) return;
      e.preventDefault();
      if ("command" in match) void bridge.invokeNative("performCommand", match.command);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [bridge, separateWindow]);

  return (
    <ServicesContext.Provider value={services}>
      {props.children}
      <TextEditMenu />
      {props.windows && <BrowserWindowNotice windows={props.windows} />}
      <FileBrowserHost bridge={bridge} />
      {errors.length > 0 && (
        <MessageDialog key={errors.length} title="Corvana" message={errors[0]} onClose={() => setErrors((list) => list.slice(1))} />
      )}
    </ServicesContext.Provider>
  );
}
