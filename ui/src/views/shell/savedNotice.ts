import { useEffect, useState, useSyncExternalStore } from "react";
import { SAVED_NOTICE_MS } from "../../core/shell/documentTitle";

// Saves counted in this window, for the top bar's short "Saved".
let saves = 0;
const listeners = new Set<() => void>();

export function noteSaved() {
  saves += 1;
  for (const listener of [...listeners]) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

/** True for a short while after each save. */
export function useJustSaved(): boolean {
  const count = useSyncExternalStore(subscribe, () => saves);
  const [shown, setShown] = useState(0);
  useEffect(() => {
    if (count === 0) return;
    setShown(count);
    const timer = setTimeout(() => setShown(0), SAVED_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [count]);
  return shown !== 0;
}
