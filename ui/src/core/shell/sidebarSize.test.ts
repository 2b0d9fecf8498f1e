import { describe, expect, it } from "vitest";
import { clampPanelSize, normaliseWorkspace } from "../project/normaliseWorkspace";
import { sidebarSize } from "./sidebarSize";

describe("the sidebar's width", () => {
  const workspace = normaliseWorkspace({ modulesWidth: 300, ioMonitorWidth: 230 });
  it.each([
    ["library", false, "modulesWidth", 300],
    ["structure", false, "modulesWidth", 300],
    ["monitor", false, "ioMonitorWidth", 230],
    ["monitor", true, "modulesWidth", 300],
    ["analyzer", false, "modulesWidth", 300],
  ] as const)("%s (detached %s) sizes with %s", (navigationSection, ioMonitorDetached, panel, size) => {
    expect(sidebarSize({ ...workspace, navigationSection, ioMonitorDetached })).toMatchObject({ panel, size });
  });
  it("keeps the Monitor between 210 and 420", () => {
    expect([100, 300, 900].map((w) => clampPanelSize("ioMonitorWidth", w))).toEqual([210, 300, 420]);
  });
});
