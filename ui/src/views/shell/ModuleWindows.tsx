// The separate windows. Their panels arrive with the editors, the Analyzer,
// the manual and the device panels; until then each says what it will show.
import type { WindowKind } from "../../core/shell/windowKind";
import { ManualViewer } from "../help/ManualViewer";
import { AboutDialog } from "../help/AboutDialog";
import { useState } from "react";
import { BlockEditor } from "../inspector/BlockEditor";
import { EditorIsWindow } from "../inspector/EditorFrame";
import { Inspector } from "../inspector/Inspector";
import { AudioSetupPanel } from "../panels/AudioSetupPanel";
import { IoMonitor } from "../panels/IoMonitor";
import { RoutingMatrix } from "../panels/RoutingMatrix";
import { SystemSettingsPanel } from "../panels/SystemSettingsPanel";
import { useServices } from "./services";
import { DetachedAnalyzerGraph } from "../analyzer";

export function ModuleWindow({ kind }: { kind: Exclude<WindowKind, { kind: "main" }> }) {
  const { session } = useServices();
  switch (kind.kind) {
    case "help":
      return <ManualViewer initialPage={kind.pageId} />;
    case "analyzer-graph":
      return <DetachedAnalyzerGraph analysisId={kind.analysisId} />;
    case "workspace-inspector":
      return (
        <main className="module-window">
          <Inspector ownWindow onCollapse={() => session.updateWorkspace("inspectorVisible", false)} />
        </main>
      );
    case "workspace-io-monitor":
      return (
        <Frame
          title="Monitor"
          subtitle="Input and output levels"
          actions={
            <>
              <button className="button small" onClick={() => session.updateWorkspace("ioMonitorDetached", false)}>Dock</button>
              <button className="button small" onClick={() => session.updateWorkspace("ioMonitorVisible", false)}>Hide</button>
            </>
          }
        >
          <IoMonitor
            onSelectChannel={(id) => {
              session.updateWorkspace("selectedNodeId", id);
              session.updateWorkspace("inspectorVisible", true);
            }}
          />
        </Frame>
      );
    case "audio-setup":
      return <Frame title="Audio Setup"><AudioSetupPanel /></Frame>;
    case "routing":
      return <Frame title="Routing"><RoutingMatrix /></Frame>;
    case "system-settings":
      return <Frame title="System Settings"><SettingsWithAbout /></Frame>;
    case "module":
      // The editor's own header titles the window.
      return (
        <div className="module-window editor-window">
          <main className="module-window-body">
            <EditorIsWindow.Provider value={true}>
              <BlockEditor id={kind.moduleId} />
            </EditorIsWindow.Provider>
          </main>
        </div>
      );
  }
}

function Frame(props: { title: string; subtitle?: string; actions?: React.ReactNode; children: React.ReactNode }) {
  return (
    <div className="module-window">
      <header className="module-window-header">
        <div className="panel-titles">
          <h1>{props.title}</h1>
          {props.subtitle && <p>{props.subtitle}</p>}
        </div>
        <div className="module-window-actions">{props.actions}</div>
      </header>
      <main className="module-window-body">{props.children}</main>
    </div>
  );
}

function SettingsWithAbout() {
  const [aboutOpen, setAboutOpen] = useState(false);
  return (
    <>
      <SystemSettingsPanel onOpenAbout={() => setAboutOpen(true)} />
      {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
    </>
  );
}
