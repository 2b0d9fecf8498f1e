import { useEffect, useState, type Dispatch, type SetStateAction } from "react";

/** One graph shown alone until Escape (or the caller) ends it, as on every graph list of the Analyzer. */
export function useFocusMode<T>(): [T | null, Dispatch<SetStateAction<T | null>>] {
  const [focus, setFocus] = useState<T | null>(null);
  useEffect(() => {
    if (focus === null) return;
    const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") setFocus(null); };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [focus]);
  return [focus, setFocus];
}
