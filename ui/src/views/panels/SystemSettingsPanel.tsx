import { useEffect, useRef, useState } from "react";
import { Toggle } from "../controls";
import { useServices, useSession } from "../shell/services";
import "../../styles/panels.css";

/** Tray behaviour and the version. */
export function SystemSettingsPanel({ onOpenAbout }: { onOpenAbout?(): void }) {
  const { bridge } = useServices();
  const { state } = useSession();
  const [tray, setTray] = useState(false);
  const [trayAvailable, setTrayAvailable] = useState(true);
  const pending = useRef(false);

  useEffect(() => {
    const read = async () => {
      // Only an explicit false means no tray: hosts without the question have one or no windows.
      setTrayAvailable((await bridge.invokeNative("isSystemTrayAvailable")) !== false);
      if (pending.current) return;
      setTray(Boolean(await bridge.invokeNative("getMinimizeToTray")));
    };
    void read();
    window.addEventListener("focus", read);
    return () => window.removeEventListener("focus", read);
  }, [bridge]);

  const change = async (next: boolean) => {
    if (pending.current) return;
    pending.current = true;
    const old = tray;
    setTray(next);
    try {
      setTray(Boolean(await bridge.invokeNative("setMinimizeToTray", next)));
    } catch {
      setTray(old);
    } finally {
      pending.current = false;
    }
  };

  // Shown only once the native side has said which version runs.
  const version = [state.appVersion, state.buildNumber ? `(build ${state.buildNumber})` : ""].filter(Boolean).join(" ");
  return (
    <div className="system-settings">
      <div className="settings-row">
        <span className="settings-label">Minimize to system tray</span>
        <Toggle label="Minimize to system tray" hideLabel pressed={tray} onChange={change} />
      </div>
      {!trayAvailable && (
        <p className="settings-note" role="note">
          No system tray is available on this desktop. Closing or minimising the main window only minimises it.
        </p>
      )}
      {version && (
        <div className="settings-row">
          <span className="settings-label">Version</span>
          <span className="settings-value numeric">{version}</span>
        </div>
      )}
      {onOpenAbout && (
        <div className="settings-row">
          <span className="settings-label">About and Legal</span>
          <button type="button" className="button small" onClick={onOpenAbout}>
            Open…
          </button>
        </div>
      )}
    </div>
  );
}
