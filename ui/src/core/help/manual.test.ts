import { describe, expect, it } from "vitest";
import { MANUAL_TOPICS } from "./manual";
import { MANUAL_SECTIONS } from "./pages";

const TOPICS: [string, string, string, string][] = [
  ["overview", "start", "Manual Overview", "マニュアルの概要"],
  ["getting-started", "start", "Getting Started", "はじめに"],
  ["audio-setup", "start", "Audio Setup", "Audio Setup"],
  ["workspace", "workspace", "Signal Flow Workspace", "Signal Flowワークスペース"],
  ["peaking-filter", "dsp-blocks", "Peaking Filter", "Peaking Filter"],
  ["shelving-filters", "dsp-blocks", "Shelving Filters", "Shelving Filter"],
  ["pass-filters", "dsp-blocks", "Pass Filters", "Pass Filter"],
  ["gain-delay", "dsp-blocks", "Gain and Delay", "GainとDelay"],
  ["fir-filter", "dsp-blocks", "FIR Filter", "FIR Filter"],
  ["math-blocks", "dsp-blocks", "Math Blocks", "演算Block"],
  ["analyzer", "analysis", "Analyzer", "Analyzer"],
  ["projects", "reference", "Projects and Recovery", "プロジェクトと復旧"],
  ["safety", "reference", "Safe Operation", "安全な運用"],
  ["troubleshooting", "reference", "Troubleshooting", "トラブルシューティング"],
  ["shortcuts", "reference", "Keyboard Shortcuts", "キーボードショートカット"],
];

describe("manual topics", () => {
  it("hold the same 15 ids, sections and titles in order in both languages", () => {
    const shape = (lang: "en" | "ja") => MANUAL_TOPICS[lang].map((t) => [t.id, t.section, t.title]);
    expect(shape("en")).toEqual(TOPICS.map(([id, section, en]) => [id, section, en]));
    expect(shape("ja")).toEqual(TOPICS.map(([id, section, , ja]) => [id, section, ja]));
  });

  it("keep each section's topics together in section order", () => {
    const order = MANUAL_SECTIONS.map((s) => s.id);
    const indices = MANUAL_TOPICS.en.map((t) => order.indexOf(t.section));
    expect(indices).toEqual([...indices].sort((a, b) => a - b));
  });
});
