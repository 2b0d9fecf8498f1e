import { useEffect, useLayoutEffect, useReducer, useState } from "react";
import { createPendingEdit } from "../../core/controls/pendingEdit";

/**
 * The typed text of a field that edits `key` (an item's parameter path):
 * when the field is handed another key, or goes away, the text is committed
 * through the `commit` of the key it was typed for.
 */
export function usePendingEdit(key: string, commit: (text: string) => void) {
  const [, changed] = useReducer((n: number) => n + 1, 0);
  const [edit] = useState(() => createPendingEdit({ onChange: changed }));
  // Before paint, so text typed for the previous item is committed to it before anything else can.
  useLayoutEffect(() => edit.setTarget({ key, commit }));
  useEffect(() => () => edit.commit(), [edit]);
  return { edit, text: edit.textFor(key) };
}
