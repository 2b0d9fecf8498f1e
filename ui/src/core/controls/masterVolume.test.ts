import { describe, expect, it } from "vitest";
import { commitMasterVolumeText, formatMasterVolume, masterVolumeChange } from "./masterVolume";

describe("master volume", () => {
  it.each<[string, number, number | null]>([
    ["-12,5", 0, -12.5],
    ["-100", 0, -99],
    ["-100", -99, null],
    ["6", -3, 0],
    ["-3.04", -3, null],
    ["-3.06", -3, -3.1],
    ["\u22126 dB", -3, -6],
    ["loud", -3, null],
    ["", -3, null],
  ])("typing %j at %d dB sends %s", (text, current, sent) => {
    expect(commitMasterVolumeText(text, current)).toBe(sent);
  });

  it("keeps every change within −99…0 dB at 0.1 dB and drops non-changes", () => {
    expect([masterVolumeChange(-100, 0), masterVolumeChange(0.4, -1), masterVolumeChange(-20.04, -20)]).toEqual([-99, 0, null]);
  });

  it("shows one decimal and dB", () => {
    expect([formatMasterVolume(0), formatMasterVolume(-12.345), formatMasterVolume(-0.01)]).toEqual(["0.0 dB", "-12.3 dB", "0.0 dB"]);
  });
});
