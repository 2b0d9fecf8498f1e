// The separate windows. Their panels arrive with the editors, the Analyzer,
// the manual and the device panels; until then each says what it will show.
import type { WindowKind } from "../../core/shell/windowKind";
import { PlannedPlace } from "./PlannedPlace";
import { useServices, useSession } from "./services";

export function ModuleWindow({ kind }: { kind: Exclude<WindowKind, { kind: "main" }> }) {
  const { session } = useServices();
  const { workspace } = useSession();
  switch (kind.kind) {
    case "help":
      return <Frame title="Corvana User Manual"><PlannedPlace title="User Manual">The offline manual opens here at the page “{kind.pageId}”.</PlannedPlace></Frame>;
    case "analyzer-graph":
      return <Frame title="Analyzer Graph"><PlannedPlace title="Analyzer Graph">The graph of analysis “{kind.analysisId}” is drawn here.</PlannedPlace></Frame>;
    case "workspace-inspector":
      return (
        <Frame title="Inspector" actions={<button className="button small" onClick={() => session.updateWorkspace("inspectorVisible", false)}>Hide</button>}>
          <PlannedPlace title="Inspector">
            {workspace.selectedNodeId ? `The settings of “${workspace.selectedNodeId}” appear here.` : "The settings of the selected item appear here."}
          </PlannedPlace>
        </Frame>
      );
    case "workspace-io-monitor":
      return (
        <Frame
          title="I/O Monitor"
          actions={
            <>
              <button className="button small" onClick={() => session.updateWorkspace("ioMonitorDetached", false)}>Dock</button>
              <button className="button small" onClick={() => session.updateWorkspace("ioMonitorVisible", false)}>Hide</button>
            </>
          }
        >
          <PlannedPlace title="I/O Monitor">Input and output levels with volume, mute and solo appear here.</PlannedPlace>
        </Frame>
      );
    case "audio-setup":
      return <Frame title="Audio Setup"><PlannedPlace title="Audio Setup">The driver, input and output devices, sample rate and buffer size are chosen here.</PlannedPlace></Frame>;
    case "routing":
      return <Frame title="Routing"><PlannedPlace title="Routing">The matrix of inputs to outputs appears here.</PlannedPlace></Frame>;
    case "system-settings":
      return <Frame title="System Settings"><PlannedPlace title="System Settings">Application settings such as minimizing to the system tray appear here.</PlannedPlace></Frame>;
    case "module":
      return <Frame title={kind.moduleId}><PlannedPlace title="Block Editor">The editor of “{kind.moduleId}” appears here.</PlannedPlace></Frame>;
  }
}

function Frame(props: { title: string; actions?: React.ReactNode; children: React.ReactNode }) {
  return (
    <div className="module-window">
      <header className="module-window-header">
        <h1>{props.title}</h1>
        <div className="module-window-actions">{props.actions}</div>
      </header>
      <div className="module-window-body">{props.children}</div>
    </div>
  );
}
