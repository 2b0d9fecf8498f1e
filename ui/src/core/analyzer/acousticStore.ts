// Answers of the native prediction, kept per curve for the window's graphs.
// A curve whose inputs change is asked again; while one call of a curve is in
// flight, the newest inputs wait and are asked next, and the old answer stays
// shown until the new one arrives.

export interface AcousticStoreRequest<T> {
  /** Compared item by item (identity) with the last inputs of this curve. */
  inputs: readonly unknown[];
  request(): unknown;
  read(answer: unknown): T;
}

interface Entry {
  inputs: readonly unknown[] | null;
  value: unknown;
  inFlight: boolean;
  next: AcousticStoreRequest<unknown> | null;
}

const sameInputs = (a: readonly unknown[] | null, b: readonly unknown[]) =>
  a !== null && a.length === b.length && a.every((v, i) => v === b[i]);

export function createAcousticStore(invoke: (name: string, requestJson: string) => Promise<unknown>) {
  const entries = new Map<string, Entry>();
  const listeners = new Set<() => void>();
  let version = 0;
  const emit = () => {
    version++;
    listeners.forEach((l) => l());
  };
  const start = (key: string, entry: Entry, req: AcousticStoreRequest<unknown>) => {
    entry.inFlight = true;
    entry.inputs = req.inputs;
    let text: string;
    try {
      text = JSON.stringify(req.request());
    } catch {
      entry.inFlight = false;
      return;
    }
    void invoke("analyzeAcoustic", text)
      .then((answer) => req.read(answer), () => req.read(null))
      .then((value) => {
        entry.value = value;
        entry.inFlight = false;
        const waiting = entry.next;
        entry.next = null;
        if (waiting) start(key, entry, waiting);
        emit();
      });
  };
  return {
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    version: () => version,
    /** Asks for a curve when its inputs changed; nothing when they are the same as last asked. */
    ensure<T>(key: string, req: AcousticStoreRequest<T>) {
      let entry = entries.get(key);
      if (!entry) entries.set(key, (entry = { inputs: null, value: undefined, inFlight: false, next: null }));
      if (entry.inFlight) {
        if (!sameInputs(entry.inputs, req.inputs)) entry.next = req as AcousticStoreRequest<unknown>;
        else entry.next = null;
        return;
      }
      if (!sameInputs(entry.inputs, req.inputs)) start(key, entry, req as AcousticStoreRequest<unknown>);
    },
    /** Whether the answer shown is the one for these inputs (none asked for or in flight). */
    settled(key: string, inputs: readonly unknown[]): boolean {
      const entry = entries.get(key);
      return entry !== undefined && !entry.inFlight && entry.next === null && sameInputs(entry.inputs, inputs);
    },
    /** The last answer of a curve (possibly for older inputs), or undefined. */
    get<T>(key: string): T | undefined {
      return entries.get(key)?.value as T | undefined;
    },
  };
}

export type AcousticStore = ReturnType<typeof createAcousticStore>;
