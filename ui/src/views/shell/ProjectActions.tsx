import { useRef, useState } from "react";
import { ChevronDown, Disk, Folder, NewFile } from "./icons";
import type { MainCommands } from "./mainCommands";
import { MenuPopover } from "./MenuPopover";
import { useJustSaved } from "./savedNotice";
import { shortcut, useServices } from "./services";

export type ProjectMenu = "openRecent" | "save" | null;

interface RecentProject {
  name: string;
  path: string;
}

function readRecent(value: unknown): RecentProject[] {
  if (!Array.isArray(value)) return [];
  return value.filter((e): e is RecentProject => !!e && typeof e.name === "string" && typeof e.path === "string");
}

export function ProjectActions(props: {
  running: boolean;
  commands: MainCommands;
  menu: ProjectMenu;
  setMenu: (menu: ProjectMenu) => void;
}) {
  const { bridge } = useServices();
  const { running, commands, menu, setMenu } = props;
  const openArrow = useRef<HTMLButtonElement>(null);
  const saveArrow = useRef<HTMLButtonElement>(null);
  const [recent, setRecent] = useState<RecentProject[]>([]);
  const justSaved = useJustSaved();

  const toggleRecent = async () => {
    if (menu === "openRecent") return setMenu(null);
    setRecent(readRecent(await bridge.invokeNative("getRecentProjects")));
    setMenu("openRecent");
  };

  return (
    <div className="project-actions" role="group" aria-label="Project">
      <button className="button" disabled={running} title={`New (${shortcut("N")})`} onClick={() => void commands.newProject()}>
        <NewFile /> New
      </button>
      <div className="split-button">
        <button className="button split-main" disabled={running} title={`Open (${shortcut("O")})`} onClick={() => void commands.open()}>
          <Folder /> Open
        </button>
        <button
          ref={openArrow}
          className="button split-arrow"
          disabled={running}
          aria-label="Open Recent"
          title="Open Recent"
          aria-haspopup="menu"
          aria-expanded={menu === "openRecent"}
          onClick={() => void toggleRecent()}
        >
          <ChevronDown />
        </button>
      </div>
      {menu === "openRecent" && (
        <MenuPopover anchor={openArrow} label="Open Recent" onClose={() => setMenu(null)} className="recent-menu">
          <div className="menu-title" aria-hidden="true">Open Recent</div>
          {recent.length === 0 && <div role="menuitem" aria-disabled="true" className="menu-empty">No Recent Projects</div>}
          {recent.map((entry) => (
            <button
              key={entry.path}
              role="menuitem"
              className="menu-item recent-item"
              title={entry.path}
              onClick={() => {
                setMenu(null);
                void commands.openRecent(entry.path);
              }}
            >
              <span className="recent-name">{entry.name}</span>
              <span className="recent-path">{entry.path}</span>
            </button>
          ))}
          {recent.length > 0 && (
            <>
              <div role="separator" className="menu-separator" />
              <button
                role="menuitem"
                className="menu-item"
                onClick={() => {
                  void bridge.invokeNative("clearRecentProjects");
                  setRecent([]);
                }}
              >
                Clear Recent Projects
              </button>
            </>
          )}
        </MenuPopover>
      )}
      <div className="split-button">
        <button className="button split-main" title={`Save (${shortcut("S")})`} onClick={() => void commands.save(false)}>
          <Disk /> Save
        </button>
        <button
          ref={saveArrow}
          className="button split-arrow"
          aria-label="Save Options"
          title="Save Options"
          aria-haspopup="menu"
          aria-expanded={menu === "save"}
          onClick={() => setMenu(menu === "save" ? null : "save")}
        >
          <ChevronDown />
        </button>
        {/* Below Save, over the page: the bar itself does not move. */}
        <span className={`saved-notice${justSaved ? " is-shown" : ""}`} role="status">
          {justSaved ? "Saved" : ""}
        </span>
      </div>
      {menu === "save" && (
        <MenuPopover anchor={saveArrow} label="Save" onClose={() => setMenu(null)}>
          <button
            role="menuitem"
            className="menu-item"
            onClick={() => {
              setMenu(null);
              void commands.save(true);
            }}
          >
            <span>Save As…</span>
            <span className="menu-shortcut">{shortcut("S", true)}</span>
          </button>
        </MenuPopover>
      )}
    </div>
  );
}
