// Says that the browser blocked one of the page's windows and opens it on a
// click, which the browser allows.
import { useSyncExternalStore } from "react";
import { browserWindowLabel, type BrowserWindows } from "../../core/shell/browserWindows";

export function BrowserWindowNotice({ windows }: { windows: BrowserWindows }) {
  const { blocked } = useSyncExternalStore(windows.subscribe, windows.getSnapshot);
  if (!blocked) return null;
  const label = browserWindowLabel(blocked.moduleId);
  return (
    <div className="browser-window-notice" role="alert">
      <p>The browser blocked the {label} window.</p>
      <button className="button primary small" onClick={() => windows.retry()}>Open {label}</button>
      <button className="button quiet small" onClick={() => windows.dismiss()}>Dismiss</button>
    </div>
  );
}
