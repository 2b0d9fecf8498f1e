import { describe, expect, it } from "vitest";
import fixture from "../../../../tests/fixtures/traces/driver-files.json";
import { driverFromFile } from "./acoustic";
import { parseTraceFile } from "./traceFile";

// The native reader (corvana-cli predict, analyze --driver) is checked against the same list.
const files = import.meta.glob("../../../../tests/fixtures/traces/*", { query: "?raw", import: "default", eager: true });

describe("driver files shared with the native reader", () => {
  it.each(fixture.files.map((entry) => [entry.file, entry] as const))("%s", (name, entry) => {
    const text = files[`../../../../tests/fixtures/traces/${name}`];
    expect(text).toBeTypeOf("string");
    if ("error" in entry) {
      expect(() => parseTraceFile(text, name, "magnitude", 48000)).toThrow(entry.error);
      return;
    }
    const parsed = parseTraceFile(text, name, "magnitude", 48000);
    expect(parsed.frequenciesHz).toEqual(entry.frequenciesHz);
    expect(parsed.magnitudeDb).toEqual(entry.magnitudeDb);
    // Without a phase column in every row the page reads 0 where it is missing.
    if (entry.phaseDegrees) expect(parsed.phaseDegrees).toEqual(entry.phaseDegrees);
    // A stored driver has the same columns, and no phase where the file has no usable phase column.
    const driver = driverFromFile(text, name, "out");
    expect([driver.frequenciesHz, driver.magnitudeDb, driver.phaseDegrees]).toEqual([entry.frequenciesHz, entry.magnitudeDb, entry.phaseDegrees]);
    expect(driver.minimumPhase).toBe(entry.phaseDegrees === null);
  });
});
