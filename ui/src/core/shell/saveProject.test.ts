import { describe, expect, it } from "vitest";
import { saveProjectFile, type SaveInvoke } from "./saveProject";

describe("saving from the page", () => {
  it.each([
    ["a taken workspace and a written file", true, true, false, true, ["setAnalyzerWorkspace", "saveProject"]],
    ["a refused workspace", false, true, false, false, ["setAnalyzerWorkspace"]],
    ["a failed write", true, false, false, false, ["setAnalyzerWorkspace", "saveProject"]],
    ["a broken bridge", true, true, true, false, ["setAnalyzerWorkspace", "saveProject"]],
  ])("%s", async (_label, workspace, written, throws, ok, calls) => {
    const seen: string[] = [];
    const invoke = (async (name: string) => {
      seen.push(name);
      if (name === "setAnalyzerWorkspace") return workspace;
      if (throws) throw new Error("closed");
      return written;
    }) as SaveInvoke;
    expect(await saveProjectFile(invoke, "{}", false)).toBe(ok);
    expect(seen).toEqual(calls);
  });

  it("Save As asks for the file", async () => {
    const seen: unknown[][] = [];
    await saveProjectFile((async (...call: unknown[]) => (seen.push(call), true)) as SaveInvoke, '{"version":3}', true);
    expect(seen).toEqual([["setAnalyzerWorkspace", '{"version":3}'], ["saveProjectAs"]]);
  });
});
