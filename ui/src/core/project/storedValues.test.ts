import { beforeAll, describe, expect, it } from "vitest";
import { applyFilterLocal, applyLocal, readParameter } from "./applyLocal";
import { normaliseState } from "./normaliseState";
import type { ProjectState } from "./types";
import { createPreviewBackend } from "../bridge/previewBackend";

// The same cases the native tests run against the engine.
import fixture from "../../../../tests/fixtures/parameters/stored-values.json";

interface StoredCase {
  call?: string;
  path: string;
  value?: unknown;
  values?: number[];
  stored?: unknown;
  also?: Record<string, unknown>;
  refused?: boolean;
}

const FILTER_FIELDS = ["frequencyHz", "gainDb", "q"] as const;

function expectStored(actual: unknown, expected: unknown, where: string) {
  if (typeof expected === "number") expect(Number(actual), where).toBeCloseTo(expected, 6);
  else expect(actual, where).toEqual(expected);
}

// One test per case, in the fixture's order on one preview project: the
// whole table at once outlasts a test's time limit on a busy machine.
describe("the page's parameter rules store what the engine stores, in the optimistic update and the preview's answers", () => {
  const backend = createPreviewBackend();
  const call = (name: string, ...params: unknown[]) => backend.invoke(name, params);
  const state = (): ProjectState => normaliseState(JSON.parse(call("getState") as string))!;

  beforeAll(() => {
    expect(state().sampleRateHz).toBe(fixture.sampleRateHz);
    fixture.blocks.forEach((b, k) => expect(call("addCanvasModule", b.kind, 100 * k, 600), b.kind).toBe(b.id));
    for (const m of fixture.modules) {
      expect(call("insertModule", m.side, m.channel, "in", "right")).toBe(m.id);
      expect(call("configureModule", m.side, m.channel, m.id, m.kind)).toBeGreaterThan(0);
    }
  });

  const cases = (fixture.cases as StoredCase[]).map((c) => ({ ...c, where: `${c.call ?? "setParameter"} ${c.path} ${JSON.stringify(c.value ?? c.values)}` }));
  it.each(cases)("$where", (c) => {
    const { where } = c;
    const before = state();
    const name = c.call ?? "setParameter";
    const filter = name !== "setParameter";
    const local = filter
      ? applyFilterLocal(before, c.path, c.values![0], c.values![1], c.values![2])
      : applyLocal(before, c.path, c.value);
    const answer = filter ? call(name, c.path, ...c.values!) : call(name, c.path, c.value);
    if (c.refused) {
      expect(answer, where).toBe(-1);
      expect(local, where).toBe(before);
      expect(state().settingsRevision, where).toBe(before.settingsRevision);
      return;
    }
    const after = state();
    const reply = answer as Record<string, unknown>;
    expect(reply.settingsRevision, where).toBe(after.settingsRevision);
    const expected: Record<string, unknown> = { ...c.also };
    if (filter) {
      FILTER_FIELDS.forEach((field, k) => {
        expected[`${c.path}.eq.0.${field}`] = (c.stored as number[])[k];
        expectStored(reply[field], (c.stored as number[])[k], `${where}: answer ${field}`);
      });
    } else {
      expected[c.path] = c.stored;
      expectStored(reply.value, c.stored, `${where}: answer`);
    }
    for (const [path, value] of Object.entries(expected)) {
      expectStored(readParameter(local, path), value, `${where}: optimistic ${path}`);
      expectStored(readParameter(after, path), value, `${where}: preview ${path}`);
    }
  });
});
