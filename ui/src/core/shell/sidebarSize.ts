// The sidebar's width: the docked I/O Monitor keeps a width of its own.
import type { PANEL_LIMITS } from "../project/normaliseWorkspace";
import type { Workspace } from "../project/types";

export interface SidebarSize {
  panel: keyof typeof PANEL_LIMITS;
  size: number;
  label: string;
}

export function sidebarSize(workspace: Workspace): SidebarSize {
  if (workspace.navigationSection === "monitor" && !workspace.ioMonitorDetached) {
    return { panel: "ioMonitorWidth", size: workspace.ioMonitorWidth, label: "Resize Monitor" };
  }
  return { panel: "modulesWidth", size: workspace.modulesWidth, label: "Resize Sidebar" };
}
