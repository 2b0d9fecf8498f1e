import type { ReactNode } from "react";
import type { NavigationSection, ProjectState, Workspace } from "../../core/project/types";
import { Blocks, Chart, CollapseLeft, Meters, PanelRight, Tree } from "./icons";
import { CanvasView, LibraryPanel, StructurePanel } from "../canvas";
import { MainInspector } from "../inspector/MainInspector";
import { IoMonitor } from "../panels/IoMonitor";
import { Resizer } from "./Resizer";
import { sidebarSize } from "../../core/shell/sidebarSize";
import { AnalyzerOutputTree, AnalyzerSaveHook, AnalyzerSettings, AnalyzerStage, useAnalyzerShowsDashboard, useAnalyzerShowsSettings } from "../analyzer";
import { useServices, useSession } from "./services";

const SECTIONS: { id: NavigationSection; label: string; icon: ReactNode }[] = [
  { id: "library", label: "Library", icon: <Blocks /> },
  { id: "structure", label: "Structure", icon: <Tree /> },
  { id: "monitor", label: "Monitor", icon: <Meters /> },
  { id: "analyzer", label: "Analyzer", icon: <Chart /> },
];

export function NavigationRail({ workspace }: { workspace: Workspace }) {
  const { session } = useServices();
  const press = (id: NavigationSection) => {
    if (id === workspace.navigationSection && workspace.modulesVisible) {
      session.updateWorkspace("modulesVisible", false);
      return;
    }
    session.updateWorkspace("navigationSection", id);
    if (!workspace.modulesVisible) session.updateWorkspace("modulesVisible", true);
  };
  return (
    <nav className="navigation-rail" aria-label="Sections">
      {SECTIONS.map((s) => {
        const active = s.id === workspace.navigationSection;
        return (
          <button
            key={s.id}
            className={`rail-button ${active ? "is-active" : ""} ${active && workspace.modulesVisible ? "is-open" : ""}`}
            aria-pressed={active && workspace.modulesVisible}
            onClick={() => press(s.id)}
          >
            {s.icon}
            <span>{s.label}</span>
          </button>
        );
      })}
      <div className="rail-spacer" />
      <button
        className={`rail-button ${workspace.inspectorVisible ? "is-open" : ""}`}
        aria-pressed={workspace.inspectorVisible}
        title={workspace.inspectorVisible ? "Hide Inspector" : "Show Inspector"}
        onClick={() => session.updateWorkspace("inspectorVisible", !workspace.inspectorVisible)}
      >
        <PanelRight />
        <span>Inspector</span>
      </button>
    </nav>
  );
}

const HEADERS: Record<NavigationSection, [string, string]> = {
  library: ["Library", "Drag Blocks to the Canvas"],
  structure: ["Structure", "Navigate the DSP hierarchy"],
  monitor: ["Monitor", "Input and output levels"],
  analyzer: ["Analyzer", "Select an Output to analyze"],
};

export function Sidebar({ workspace }: { workspace: Workspace }) {
  const { session } = useServices();
  const section = workspace.navigationSection;
  const [title, subtitle] = HEADERS[section];
  const monitorDocked = section === "monitor" && !workspace.ioMonitorDetached;
  return (
    <aside className="sidebar" style={{ width: sidebarSize(workspace).size }} aria-label={title}>
      <header className="panel-header">
        <div className="panel-titles">
          <h2>{title}</h2>
          <p>{subtitle}</p>
        </div>
        {monitorDocked && (
          <button className="button quiet small" onClick={() => session.updateWorkspace("ioMonitorDetached", true)}>
            Detach Monitor
          </button>
        )}
        <button
          className="button quiet icon small"
          aria-label="Collapse Sidebar"
          title="Collapse Sidebar"
          onClick={() => session.updateWorkspace("modulesVisible", false)}
        >
          <CollapseLeft />
        </button>
      </header>
      <div className="panel-body">
        {section === "library" && <LibraryPanel />}
        {section === "structure" && <StructurePanel />}
        {section === "monitor" &&
          (workspace.ioMonitorDetached ? (
            <div className="monitor-detached">
              <p>{workspace.ioMonitorVisible ? "Monitor is in a separate window" : "Monitor window is hidden"}</p>
              {!workspace.ioMonitorVisible && (
                <button className="button" onClick={() => session.updateWorkspace("ioMonitorVisible", true)}>Open Monitor</button>
              )}
              <button className="button" onClick={() => session.updateWorkspace("ioMonitorDetached", false)}>Dock Monitor</button>
            </div>
          ) : (
            <IoMonitor />
          ))}
        {section === "analyzer" && <AnalyzerOutputTree />}
      </div>
      {/* Inside its panel's landmark, on the panel's edge. */}
      <Resizer {...sidebarSize(workspace)} grows="right" />
    </aside>
  );
}

export function CanvasStage(_props: { state: ProjectState }) {
  const { workspace } = useSession();
  // The Canvas stays mounted under the Analyzer's dashboard.
  const dashboard = useAnalyzerShowsDashboard(workspace.navigationSection === "analyzer");
  return (
    <>
      <AnalyzerSaveHook />
      <section className="canvas-stage" style={dashboard ? { display: "none" } : undefined}>
        <CanvasView metersActive={!dashboard} />
      </section>
      {dashboard && <AnalyzerStage />}
    </>
  );
}

export function InspectorColumn({ workspace }: { workspace: Workspace }) {
  const { session } = useServices();
  const analyzer = useAnalyzerShowsSettings(workspace.navigationSection === "analyzer");
  return (
    <>
      <aside className="inspector" style={{ width: workspace.inspectorHeight }} aria-label={analyzer ? "Analyzer Settings" : "Inspector"}>
        <Resizer panel="inspectorHeight" size={workspace.inspectorHeight} grows="left" label="Resize Inspector" />
        {analyzer ? (
          <AnalyzerSettings onHide={() => session.updateWorkspace("inspectorVisible", false)} />
        ) : (
          <MainInspector />
        )}
      </aside>
    </>
  );
}
