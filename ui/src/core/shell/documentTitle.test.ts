import { describe, expect, it } from "vitest";
import { documentTitle } from "./documentTitle";

describe("the window title", () => {
  it.each([
    ["Room", true, "Room • — Corvana"],
    ["Room", false, "Room — Corvana"],
    ["", false, "Untitled — Corvana"],
    [undefined, true, "Untitled • — Corvana"],
  ])("%s, unsaved %s: %s", (name, unsaved, title) => {
    expect(documentTitle(name, unsaved)).toBe(title);
  });
});
