// How the page reads the answer of an editing native function.

export type MutationOutcome =
  | { ok: true; revision: number | null }
  | { ok: false };

/**
 * true is success; false, null and undefined are failure; anything else is
 * read as a number: a finite revision (0 included) is success, the rest
 * (-1, text that is no number) failure.
 */
export function interpretMutationResult(result: unknown): MutationOutcome {
  if (result === true) return { ok: true, revision: null };
  if (result === false || result === null || result === undefined) return { ok: false };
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
  return true;
}
