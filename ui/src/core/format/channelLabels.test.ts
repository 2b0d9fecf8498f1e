import { describe, expect, it } from "vitest";
import { channelLabel } from "./channelLabels";

describe("channelLabel", () => {
  it.each([
    ["Input", 1, [], "No input channels"],
    ["Output", 3, [], "No output channels"],
    ["Input", 3, ["Mic", "Line"], "Input 3 · Unavailable"],
    ["Input", 1, ["Input 1", "Input 2"], "Input 1"],
    ["Output", 2, ["a", "OUTPUT2"], "Output 2"],
    ["Output", 2, ["a", "2"], "Output 2"],
    ["Output", 1, ["  "], "Output 1"],
    ["Input", 2, ["Left", " Right "], "2 · Right"],
  ] as const)("%s %i of %j is %s", (kind, n, names, label) => {
    expect(channelLabel(kind, n, names)).toBe(label);
  });
});
