import { useCallback, useMemo } from "react";
import { useServices } from "../shell/services";

/** The edit services of one editor: nothing is changed while the item is locked. */
export function useEditing(locked: boolean) {
  const { session, bridge } = useServices();
  const set = useCallback(
    (path: string, value: unknown, gestureId?: string) => {
      if (locked) return;
      session.applyLocal(path, value);
      void (gestureId ? session.commitMutation("setParameter", path, value, gestureId) : session.commitMutation("setParameter", path, value));
    },
    [locked, session],
  );
  // A typed number is the parameter's at `path`: its field never hands the text to another item.
  const field = useCallback((path: string) => ({ editKey: path, onCommit: (value: number) => set(path, value) }), [set]);
  return useMemo(() => ({ set, field, session, bridge }), [set, field, session, bridge]);
}

export const frameHost = {
  requestFrame: (cb: () => void) => requestAnimationFrame(cb),
  cancelFrame: (h: number) => cancelAnimationFrame(h),
};
