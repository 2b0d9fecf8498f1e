import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { EVENTS, isCommandName, isConfirmationKind, type ConfirmationKind } from "../../core/bridge/events";
import { commandForKey, TEXT_FIELD_COMMANDS } from "../../core/shell/shortcuts";
import { ConfirmDialog, Dialog } from "../controls/Dialog";
import { MasterVolumeButton } from "./MasterVolumePopover";
import { CanvasStage, InspectorColumn, NavigationRail, Sidebar } from "./Layout";
import { createMainCommands, dismissTip, tipDismissed, type MainUi } from "./mainCommands";
import { openOverlays } from "../../core/controls/openOverlays";
import { commandKeyIsMeta, useServices, useSession } from "./services";
import { TopBar, type TopBarOverlay } from "./TopBar";
import { isTextField } from "./WindowRoot";
import { shellPlugins } from "./registry";
import { AboutDialog } from "../help/AboutDialog";

type DialogState =
  | { kind: "unsaved"; before: "new" | "open"; answer: (a: "save" | "discard" | "cancel") => void }
  | { kind: "confirm"; confirmation: ConfirmationKind; answer: (ok: boolean) => void }
  | null;

const CONFIRMATIONS: Record<ConfirmationKind, { title: string; message: string; confirm: string; danger: boolean }> = {
  quitComputerAudio: {
    title: "Computer Audio is active",
    message:
      "DSP has been stopped and Master Mute is on. Quitting Corvana releases the system-audio mute, so audio from other apps may immediately return without crossover processing. Stop playback in other apps or mute the amplifier before quitting.",
    confirm: "Quit Anyway",
    danger: true,
  },
  runComputerAudio: {
    title: "Run Computer Audio?",
    message: "The original system playback will remain suppressed. Only audio processed by Corvana will be sent to the selected output device.",
    confirm: "Run",
    danger: false,
  },
};

export function MainWindow() {
  const services = useServices();
  const { bridge } = services;
  const { state, workspace } = useSession();
  const [overlay, setOverlay] = useState<TopBarOverlay>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [tipHidden, setTipHidden] = useState(tipDismissed);

  const ui = useMemo<MainUi>(
    () => ({
      askUnsavedChanges: (before) => new Promise((answer) => setDialog({ kind: "unsaved", before, answer })),
      confirmRunComputerAudio: () =>
        new Promise((answer) => setDialog({ kind: "confirm", confirmation: "runComputerAudio", answer })),
      onTipDismissed: () => setTipHidden(true),
    }),
    [],
  );
  const commands = useMemo(() => createMainCommands(services, ui), [services, ui]);

  const closeDialog = useCallback(() => setDialog(null), []);
  const setMasterVolume = useCallback(
    (valueDb: number, gestureId: string) => {
      services.session.applyLocal("masterVolumeDb", valueDb);
      void services.session.commitMutation("setParameter", "masterVolumeDb", valueDb, gestureId);
    },
    [services],
  );

  // Commands of the native menus, tray and shortcuts.
  useEffect(
    () =>
      bridge.subscribe(EVENTS.shortcut, (name) => {
        if (isCommandName(name)) void commands.run(name);
      }),
    [bridge, commands],
  );

  // A project named by a launch of the application (the file manager).
  useEffect(
    () =>
      bridge.subscribe(EVENTS.openProject, (path) => {
        if (typeof path !== "string" || path === "") return;
        setOverlay(null);
        openOverlays.closeAll();
        void commands.openLaunched(path);
      }),
    [bridge, commands],
  );

  useEffect(
    () =>
      bridge.subscribe(EVENTS.confirmation, (kind) => {
        if (!isConfirmationKind(kind)) return;
        setOverlay(null);
        openOverlays.closeAll();
        setDialog({
          kind: "confirm",
          confirmation: kind,
          answer: (ok) => {
            if (!ok) return;
            if (kind === "quitComputerAudio") void bridge.invokeNative("confirmQuit");
            else void commands.setRunning(true);
          },
        });
      }),
    [bridge, commands],
  );

  // Keys: the page turns the command keys into command names itself, and
  // lets text fields keep their own editing keys.
  const saveButton = useRef<HTMLButtonElement>(null);
  const dialogOpen = useRef(false);
  dialogOpen.current = dialog !== null;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (dialogOpen.current || e.defaultPrevented) return;
      const inText = isTextField(e.target);
      if ((e.key === "Delete" || e.key === "Backspace") && !inText && !e.ctrlKey && !e.metaKey && !e.altKey) {
        if (!e.repeat) shellPlugins.canvasCommand?.("delete");
        return;
      }
      const match = commandForKey(e, commandKeyIsMeta());
      if (!match) return;
      if ("command" in match && inText && TEXT_FIELD_COMMANDS.has(match.command)) return;
      e.preventDefault();
      if ("command" in match) void commands.run(match.command);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [commands]);

  const [aboutOpen, setAboutOpen] = useState(false);
  useEffect(() => {
    const show = () => setAboutOpen(true);
    shellPlugins.showAbout = show;
    return () => {
      if (shellPlugins.showAbout === show) shellPlugins.showAbout = undefined;
    };
  }, []);

  const canvasEmpty = (state.canvas?.nodes?.length ?? 0) === 0;
  const showTip = canvasEmpty && !tipHidden;

  return (
    <div className="main-window">
      <TopBar
        running={state.running}
        canvasEmpty={canvasEmpty}
        showTip={showTip}
        commands={commands}
        overlay={overlay}
        setOverlay={setOverlay}
        onDismissTip={() => {
          dismissTip();
          setTipHidden(true);
        }}
        masterVolume={<MasterVolumeButton className="quiet" valueDb={state.masterVolumeDb} onChange={setMasterVolume} onCommit={setMasterVolume} />}
      />
      <div className="workspace">
        <NavigationRail workspace={workspace} />
        {workspace.modulesVisible && <Sidebar workspace={workspace} />}
        <main className="stage">
          <CanvasStage state={state} />
        </main>
        {workspace.inspectorVisible && <InspectorColumn workspace={workspace} />}
      </div>
      {aboutOpen && <AboutDialog mainWindow onClose={() => setAboutOpen(false)} />}
      {dialog?.kind === "unsaved" && (
        <Dialog
          title="Unsaved changes"
          onCancel={() => (closeDialog(), dialog.answer("cancel"))}
          initialFocusRef={saveButton}
          actions={
            <>
              <button type="button" className="button" onClick={() => (closeDialog(), dialog.answer("cancel"))}>Cancel</button>
              <button type="button" className="button" onClick={() => (closeDialog(), dialog.answer("discard"))}>Don’t Save</button>
              <button ref={saveButton} type="button" className="button primary" onClick={() => (closeDialog(), dialog.answer("save"))}>Save</button>
            </>
          }
        >
          <p>
            {dialog.before === "new"
              ? "Save the current project before creating a new one?"
              : "Save the current project before opening another one?"}
          </p>
        </Dialog>
      )}
      {dialog?.kind === "confirm" && (
        <ConfirmDialog
          title={CONFIRMATIONS[dialog.confirmation].title}
          message={CONFIRMATIONS[dialog.confirmation].message}
          confirmLabel={CONFIRMATIONS[dialog.confirmation].confirm}
          danger={CONFIRMATIONS[dialog.confirmation].danger}
          onCancel={() => (closeDialog(), dialog.answer(false))}
          onConfirm={() => (closeDialog(), dialog.answer(true))}
        />
      )}
    </div>
  );
}
