// Text typed into a field belongs to what it was typed for: one item's
// parameter. A field that is handed another item while text is pending (the
// Canvas selection moved under a focused field) commits the text to the item
// it was typed for first, as leaving the field would; the next item never
// receives it, and a field that goes away does not drop it.

export interface PendingEditTarget {
  /** What the field edits, for example a parameter path: it names the item and the parameter. */
  key: string;
  /** Applies committed text to this target (parse, clamp, send). */
  commit(text: string): void;
}

export interface PendingEditOptions {
  /** The pending text changed: the field shows something else. */
  onChange(): void;
}

export interface PendingEdit {
  /**
   * The field now edits `target`. For the same key it only refreshes the
   * target (latest value and handler); for another key, text typed for the
   * previous one is committed to that one before the switch.
   */
  setTarget(target: PendingEditTarget): void;
  /** The user typed: `text` is the field's whole text, for the current target. */
  edit(text: string): void;
  /** The pending text if it was typed for `key`, else null (the field shows the stored value). */
  textFor(key: string): string | null;
  /** Enter, leaving the field, or the field going away: commit to the target the text was typed for. */
  commit(): void;
  /** Escape: the text is dropped. Returns whether anything was pending. */
  cancel(): boolean;
  /** Removes and returns the pending text of the current target (a stepper starts from it). */
  take(): string | null;
}

export function createPendingEdit(options: PendingEditOptions): PendingEdit {
  let target: PendingEditTarget | null = null;
  let pending: { key: string; text: string } | null = null;

  const clear = () => {
    const had = pending !== null;
    pending = null;
    if (had) options.onChange();
    return had;
  };

  const commit = () => {
    if (!pending) return;
    const { key, text } = pending;
    clear();
    // The target is only ever replaced after its own text was committed.
    if (target && target.key === key) target.commit(text);
  };

  return {
    setTarget(next) {
      if (pending && pending.key !== next.key) commit();
      target = next;
    },
    edit(text) {
      if (!target) return;
      pending = { key: target.key, text };
      options.onChange();
    },
    textFor(key) {
      return pending && pending.key === key ? pending.text : null;
    },
    commit,
    cancel: clear,
    take() {
      if (!pending || !target || pending.key !== target.key) return null;
      const { text } = pending;
      clear();
      return text;
    },
  };
}
