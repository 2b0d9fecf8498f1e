import { describe, expect, it } from "vitest";
import { createOpenOverlays } from "./openOverlays";

describe("open overlays", () => {
  it("closes every open one once, newest first, and forgets closed ones", () => {
    const overlays = createOpenOverlays();
    const closed: string[] = [];
    overlays.opened(() => closed.push("dialog"));
    const gone = overlays.opened(() => closed.push("popover"));
    overlays.opened(() => closed.push("menu"));
    gone();
    expect(overlays.count()).toBe(2);
    overlays.closeAll();
    overlays.closeAll();
    expect(closed).toEqual(["menu", "dialog"]);
    expect(overlays.count()).toBe(0);
  });
});
