// How the page reads the answer of an editing native function.

/** What a parameter function answers besides the revision: the values the engine stored. */
export type StoredValues = Record<string, unknown>;

export type MutationOutcome =
  | { ok: true; revision: number | null; stored?: StoredValues }
  | { ok: false };

/**
 * true is success; false, null and undefined are failure; an object is the
 * answer of a parameter function: its settingsRevision and the stored values;
 * anything else is read as a number: a finite revision (0 included) is
 * success, the rest (-1, text that is no number) failure.
 */
export function interpretMutationResult(result: unknown): MutationOutcome {
  if (result === true) return { ok: true, revision: null };
  if (result === false || result === null || result === undefined) return { ok: false };
  if (typeof result === "object" && !Array.isArray(result)) {
    const { settingsRevision, ...stored } = result as Record<string, unknown>;
    const revision = Number(settingsRevision);
    return Number.isFinite(revision) && revision >= 0 ? { ok: true, revision, stored } : { ok: false };
  }
  const revision = Number(result);
  return Number.isFinite(revision) && revision >= 0 ? { ok: true, revision } : { ok: false };
}

export interface MutationContext {
  invoke(name: string, ...params: unknown[]): Promise<unknown>;
  refresh(): Promise<void>;
  beginEdit(): void;
  endEdit(): void;
  /** Raises the known settings revision to at least this value. */
  noteRevision(revision: number): void;
  /** Shows what the engine stored, unless the page has changed the value again since. */
  adoptStored?(stored: StoredValues): void;
}

/**
 * Calls an editing native function. On success the optimistic local state
 * stands; on failure the snapshot is read again so the native truth replaces it.
 */
export async function commitMutation(ctx: MutationContext, name: string, ...params: unknown[]): Promise<boolean> {
  ctx.beginEdit();
  let result: unknown;
  try {
    result = await ctx.invoke(name, ...params);
  } catch {
    result = null;
  } finally {
    ctx.endEdit();
  }
  const outcome = interpretMutationResult(result);
  if (!outcome.ok) {
    await ctx.refresh();
    return false;
  }
  if (outcome.revision !== null) ctx.noteRevision(outcome.revision);
  if (outcome.stored) ctx.adoptStored?.(outcome.stored);
  return true;
}
