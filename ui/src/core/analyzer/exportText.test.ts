import { describe, expect, it } from "vitest";
import { exportFileBase, exportFormats, exportNameParts, exportStyle, exportText } from "./exportText";
import type { DrawableLayer } from "./types";

const layer = (over: Partial<DrawableLayer>): DrawableLayer => ({
  id: 0,
  name: "Current Response",
  color: "#2563eb",
  lineWidth: 2.4,
  lineStyle: "solid",
  visible: true,
  live: true,
  xValues: [20, 1000.5, 20000],
  yValues: [-3, 0.1, NaN],
  ...over,
});

describe("exportText", () => {
  it("writes the exact layouts of FRD, CSV and TXT", () => {
    expect(exportText("magnitude", [layer({})], null, "frd")).toBe("20\t-3\t0\n1000.5\t0.1\t0\n20000\t0\t0");
    expect(exportText("magnitude", [layer({})], null, "csv")).toBe("x,y\n20,-3\n1000.5,0.1\n");
    expect(exportText("magnitude", [layer({})], null, "txt")).toBe("# x y\n20 -3\n1000.5 0.1\n");
  });

  it("uses the live layer, else the topmost visible one, else nothing", () => {
    const trace = layer({ id: 4, live: false, xValues: [1, 2], yValues: [5, 6] });
    const hiddenLive = layer({ visible: false });
    expect(exportText("magnitude", [hiddenLive, trace], null, "csv")).toBe("x,y\n1,5\n2,6\n");
    expect(exportText("magnitude", [hiddenLive, { ...trace, visible: false }], null, "csv")).toBeNull();
    expect(exportText("magnitude", [], null, "csv")).toBeNull();
  });

  it("writes the distortion table with fewer H3 values", () => {
    const result = {
      status: "ok",
      distortionFrequenciesHz: [100, 1000, 10000],
      thdDb: [-60, -70.5, -80],
      h2Db: [-62, -72, -82],
      h3FrequenciesHz: [100, 1000],
      h3Db: [-65, -75],
    };
    const l = layer({ xValues: result.distortionFrequenciesHz, yValues: result.thdDb });
    expect(exportText("distortion", [l], result, "frd")).toBe(
      "* Frequency(Hz) THD(dB) H2(dB) H3(dB)\n100 -60 -62 -65\n1000 -70.5 -72 -75\n10000 -80 -82",
    );
    expect(exportText("distortion", [l], result, "csv")).toBe(
      "frequency_hz,thd_db,h2_db,h3_db\n100,-60,-62,-65\n1000,-70.5,-72,-75\n10000,-80,-82",
    );
    expect(exportText("distortion", [l], result, "txt")?.split("\n")[0]).toBe("# frequency_hz thd_db h2_db h3_db");
  });

  it("offers FRD except for impulse graphs and makes file-name bases safe", () => {
    expect(exportFormats("impulse").map((f) => f.id)).toEqual(["png", "svg", "csv", "txt"]);
    expect(exportFormats("phase").map((f) => f.id)).toContain("frd");
    expect(exportFileBase(["Output 1", "Harmonic Distortion"])).toBe("Output-1-Harmonic-Distortion");
    expect(exportFileBase(["Ü/ber  a"])).toBe("-ber-a");
  });

  it("names a graph after its target, or the Analyzer once the target is gone", () => {
    expect(exportNameParts("Output 2", "Phase", true)).toEqual(["Output 2", "Phase"]);
    expect(exportNameParts(null, "Phase", true)).toEqual(["Analyzer", "Phase"]);
    expect(exportNameParts(null, "Phase", false)).toEqual(["Phase"]);
  });

  it("styles the legend box and text of the main window's pictures only", () => {
    const main = exportStyle(true);
    expect(main).toContain(".analyzer-legend rect{fill:#fffffff0;stroke:#cbd6e4}");
    expect(main).toContain(".analyzer-legend text{fill:#34455b}");
    expect(main).toContain(".analyzer-cursor{display:none}");
    const graphWindow = exportStyle(false);
    expect(graphWindow).not.toContain("analyzer-legend");
    expect(graphWindow).toContain("text{font-family:system-ui,sans-serif;fill:#74849a}");
  });
});
