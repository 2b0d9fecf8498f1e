import { describe, expect, it } from "vitest";
import { createFingerprintWatch, createLiveRuns, liveStaleMembers } from "./liveRuns";
import { emptyWorkspace } from "./workspaceDocument";
import type { AnalyzerWorkspace } from "./types";

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

describe("Live runs", () => {
  it("runs one at a time, never twice at once for an id, and the latest request last", async () => {
    const started: string[] = [];
    const finish: Array<() => void> = [];
    const runs = createLiveRuns((id) => {
      started.push(id);
      return new Promise<void>((resolve) => finish.push(resolve));
    });
    runs.request(["woofer", "tweeter"]);
    expect(started).toEqual(["woofer"]);
    // Edits while the woofer runs: it runs again afterwards, the tweeter is not queued twice.
    runs.request(["woofer", "tweeter"]);
    runs.request(["woofer"]);
    expect(runs.waiting()).toEqual(["tweeter", "woofer"]);
    finish.shift()!();
    await flush();
    expect(started).toEqual(["woofer", "tweeter"]);
    finish.shift()!();
    await flush();
    expect(started).toEqual(["woofer", "tweeter", "woofer"]);
    finish.shift()!();
    await flush();
    expect(runs.running()).toBeNull();
  });

  it("says when runs start and when none runs or waits any more", async () => {
    const heard: boolean[] = [];
    const finish: Array<() => void> = [];
    const runs = createLiveRuns(() => new Promise<void>((resolve) => finish.push(resolve)), (busy) => heard.push(busy));
    runs.request([]);
    runs.request(["a", "b"]);
    runs.request(["a"]);
    expect(heard).toEqual([true]);
    finish.shift()!();
    await flush();
    finish.shift()!();
    await flush();
    expect(heard).toEqual([true]);
    finish.shift()!();
    await flush();
    expect(heard).toEqual([true, false]);
    runs.request(["b"]);
    expect(heard).toEqual([true, false, true]);
  });

  it("goes on after a failed run", async () => {
    const started: string[] = [];
    const runs = createLiveRuns(async (id) => {
      started.push(id);
      if (id === "a") throw new Error("gone");
    });
    runs.request(["a", "b"]);
    await flush();
    await flush();
    expect(started).toEqual(["a", "b"]);
  });

  it("picks the out-of-date ok members of Live sums only", async () => {
    const ok = (key: string) => ({ key, data: { status: "ok" } });
    const doc: AnalyzerWorkspace = {
      ...emptyWorkspace(),
      results: { a: ok("old"), b: ok("now"), c: ok("old"), d: { key: "old", data: { status: "error" } } },
      sums: [
        { id: "s1", name: "Sum", memberIds: ["a", "b", "d"], live: true, smoothing: "none", graphs: [] },
        { id: "s2", name: "Sum 2", memberIds: ["c"], live: false, smoothing: "none", graphs: [] },
        { id: "s3", name: "Sum 3", memberIds: ["a"], live: true, smoothing: "none", graphs: [] },
      ],
    };
    expect(liveStaleMembers(doc, () => "now")).toEqual(["a"]);
    // Followed state changes ask once per edit.
    const started: string[] = [];
    const runs = createLiveRuns(async (id) => void started.push(id));
    const taken: string[][] = [];
    const follow = (key: string, signature: (id: string) => string) => runs.follow(doc, () => key, signature, (ids) => taken.push(ids));
    follow("now", () => "path");
    follow("now", () => "path");
    await flush();
    follow("newer", (id) => (id === "a" ? "edited" : "path"));
    await flush();
    await flush();
    // b's path reads as before: its result is taken as current without a run.
    expect(started).toEqual(["a", "a"]);
    expect(taken).toEqual([["b"]]);
    // An edit off a member's path makes its result current without a run.
    const current = { ...doc, results: { ...doc.results, a: ok("newer"), b: ok("newer") } };
    runs.follow(current, () => "newest", (id) => (id === "a" ? "edited" : "edited again"), (ids) => taken.push(ids));
    await flush();
    expect(taken).toEqual([["b"], ["a"]]);
    expect(started).toEqual(["a", "a", "b"]);
  });

  it("asks for a snapshot once per analysis revision that came without a new fingerprint", () => {
    const stale = createFingerprintWatch();
    const asks = [
      { analysisFingerprint: "a", analysisRevision: 1 },
      { analysisFingerprint: "a", analysisRevision: 1 },
      // This window's own edit: the revision moves by telemetry alone.
      { analysisFingerprint: "a", analysisRevision: 2 },
      { analysisFingerprint: "a", analysisRevision: 2 },
      // The snapshot it asked for.
      { analysisFingerprint: "b", analysisRevision: 2 },
      { analysisFingerprint: "b", analysisRevision: 3 },
      // An edit and its undo: the same fingerprint again, read with the newest revision.
      { analysisFingerprint: "b", analysisRevision: 4 },
    ].map((state) => stale(state));
    expect(asks).toEqual([false, false, true, false, false, true, true]);
  });
});
