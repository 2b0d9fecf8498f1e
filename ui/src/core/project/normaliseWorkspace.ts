import type { NavigationSection, Workspace, WorkspaceKey } from "./types";

export const NAVIGATION_SECTIONS: readonly NavigationSection[] = ["library", "structure", "monitor", "analyzer"];

/** Size limits of the resizable panels, in pixels. */
export const PANEL_LIMITS = {
  modulesWidth: { min: 220, max: 420 },
  inspectorHeight: { min: 280, max: 520 },
  ioMonitorWidth: { min: 210, max: 420 },
} as const;

export const DEFAULT_WORKSPACE: Workspace = Object.freeze({
  navigationSection: "library",
  modulesVisible: true,
  inspectorVisible: true,
  inspectorDetached: false,
  ioMonitorVisible: true,
  ioMonitorDetached: false,
  modulesWidth: 280,
  inspectorHeight: 312,
  ioMonitorWidth: 248,
  selectedNodeId: "",
});

export const WORKSPACE_KEYS = Object.keys(DEFAULT_WORKSPACE) as WorkspaceKey[];

export function clampPanelSize(key: keyof typeof PANEL_LIMITS, value: number): number {
  const { min, max } = PANEL_LIMITS[key];
  return Math.min(max, Math.max(min, value));
}

function flag(value: unknown, fallback: boolean): boolean {
  return value === undefined || value === null ? fallback : Boolean(value);
}

function size(key: keyof typeof PANEL_LIMITS, value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return clampPanelSize(key, Number.isFinite(n) ? n : DEFAULT_WORKSPACE[key]);
}

/** Reads a workspace object (text or object) from the native side with defaults and clamps. */
export function normaliseWorkspace(raw: unknown): Workspace {
  let source: unknown = raw;
  if (typeof source === "string") {
    try {
      source = JSON.parse(source);
    } catch {
      source = {};
    }
  }
  const w = (typeof source === "object" && source !== null ? source : {}) as Record<string, unknown>;
  const section = NAVIGATION_SECTIONS.includes(w.navigationSection as NavigationSection)
    ? (w.navigationSection as NavigationSection)
    : "library";
  return {
    navigationSection: section,
    modulesVisible: flag(w.modulesVisible, true),
    inspectorVisible: flag(w.inspectorVisible, true),
    inspectorDetached: false,
    ioMonitorVisible: flag(w.ioMonitorVisible, true),
    ioMonitorDetached: flag(w.ioMonitorDetached, false),
    modulesWidth: size("modulesWidth", w.modulesWidth),
    inspectorHeight: size("inspectorHeight", w.inspectorHeight),
    ioMonitorWidth: size("ioMonitorWidth", w.ioMonitorWidth),
    selectedNodeId: typeof w.selectedNodeId === "string" ? w.selectedNodeId : "",
  };
}

export function workspacesEqual(a: Workspace, b: Workspace): boolean {
  return WORKSPACE_KEYS.every((key) => a[key] === b[key]);
}

/** The workspace with one key changed and normalised again, or the same object when nothing changed. */
export function withWorkspaceValue(workspace: Workspace, key: WorkspaceKey, value: unknown): Workspace {
  const next = normaliseWorkspace({ ...workspace, [key]: value });
  return workspacesEqual(next, workspace) ? workspace : next;
}
