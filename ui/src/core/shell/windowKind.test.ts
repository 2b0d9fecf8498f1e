import { describe, expect, it } from "vitest";
import { windowKindFromQuery } from "./windowKind";

describe("window kind", () => {
  it.each([
    ["", { kind: "main" }],
    ["?module=", { kind: "main" }],
    ["?ui=abc", { kind: "main" }],
    ["?ui=abc&module=help", { kind: "help", pageId: "overview" }],
    ["?module=help:canvas", { kind: "help", pageId: "canvas" }],
    ["?module=helpme", { kind: "help", pageId: "overview" }],
    ["?module=analyzer-graph:tf1:magnitude", { kind: "analyzer-graph", analysisId: "tf1:magnitude" }],
    ["?module=workspace-inspector", { kind: "workspace-inspector" }],
    ["?module=workspace-io-monitor", { kind: "workspace-io-monitor" }],
    ["?module=audio-setup", { kind: "audio-setup" }],
    ["?module=routing", { kind: "routing" }],
    ["?module=system-settings", { kind: "system-settings" }],
    ["?module=node3", { kind: "module", moduleId: "node3" }],
    ["?module=out2.iir", { kind: "module", moduleId: "out2.iir" }],
    ["?ui=1&module=analyzer-graph%3Atf%201&module=routing", { kind: "analyzer-graph", analysisId: "tf 1" }],
  ])("%s", (search, kind) => {
    expect(windowKindFromQuery(search)).toEqual(kind);
  });
});
