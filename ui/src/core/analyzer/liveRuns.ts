// "Live" sums: analyses that follow parameter edits by themselves. The native
// side runs one analysis per window at a time and cancels older requests, so
// the runs go one after another; an id asked for again while it runs is run
// once more afterwards, so the latest edit is always the one analysed last.
import type { AnalyzerWorkspace } from "./types";

/** The members of Live sums whose result is out of date (an ok result under another key). */
export function liveStaleMembers(doc: AnalyzerWorkspace, currentKey: (tfId: string) => string): string[] {
  const ids: string[] = [];
  for (const sum of doc.sums) {
    if (!sum.live) continue;
    for (const id of sum.memberIds) {
      const entry = doc.results[id];
      if (!ids.includes(id) && entry?.data.status === "ok" && entry.key !== currentKey(id)) ids.push(id);
    }
  }
  return ids;
}

/** `busy` hears true when runs start and false once none runs or waits. */
export function createLiveRuns(run: (tfId: string) => Promise<unknown>, busy?: (on: boolean) => void) {
  const waiting: string[] = [];
  let running: string | null = null;
  const asked = new Map<string, string>();
  // The path signature each member's result was made with (or asked for with).
  const made = new Map<string, string>();
  let isBusy = false;
  const setBusy = (on: boolean) => {
    if (isBusy === on) return;
    isBusy = on;
    busy?.(on);
  };
  const next = () => {
    if (running !== null) return;
    const id = waiting.shift();
    setBusy(id !== undefined);
    if (id === undefined) return;
    running = id;
    void run(id)
      .catch(() => undefined)
      .then(() => {
        running = null;
        next();
      });
  };
  return {
    /** Asks for runs of these ids; one already waiting is not queued twice. */
    request(ids: readonly string[]) {
      for (const id of ids) if (!waiting.includes(id)) waiting.push(id);
      next();
    },
    /**
     * Asks for the out-of-date members of Live sums, each once per key: an id
     * waiting or running for the same edits is not asked for again. A member
     * whose path reads the same as when its result was made is not run: its
     * result is only taken as current (the ids go to `current`).
     */
    follow(
      doc: AnalyzerWorkspace,
      currentKey: (tfId: string) => string,
      pathSignature: (tfId: string) => string,
      current: (tfIds: string[]) => void,
    ) {
      const stale = liveStaleMembers(doc, currentKey);
      const unchanged: string[] = [];
      for (const sum of doc.sums) {
        if (!sum.live) continue;
        for (const id of sum.memberIds) {
          const busy = running === id || waiting.includes(id);
          if (busy || doc.results[id]?.data.status !== "ok") continue;
          if (!stale.includes(id)) made.set(id, pathSignature(id));
          else if (made.get(id) === pathSignature(id) && !unchanged.includes(id)) unchanged.push(id);
        }
      }
      if (unchanged.length) current(unchanged);
      for (const id of stale) {
        if (unchanged.includes(id)) continue;
        const key = currentKey(id);
        if (asked.get(id) === key) continue;
        asked.set(id, key);
        made.set(id, pathSignature(id));
        this.request([id]);
      }
    },
    running: () => running,
    waiting: () => [...waiting],
  };
}

/**
 * Whether Live sums need a new state snapshot: results are keyed on the
 * project's analysis fingerprint, which only a snapshot brings. This window's
 * own edits move the analysis revision (through their answers and telemetry)
 * without one, so a revision the fingerprint was not read with asks for one,
 * once per revision.
 */
export function createFingerprintWatch() {
  let fingerprint: unknown = undefined;
  let revision: unknown = undefined;
  return (state: { analysisFingerprint?: unknown; analysisRevision?: unknown }): boolean => {
    if (state.analysisFingerprint !== fingerprint) {
      fingerprint = state.analysisFingerprint;
      revision = state.analysisRevision;
      return false;
    }
    if (state.analysisRevision === revision) return false;
    revision = state.analysisRevision;
    return true;
  };
}
