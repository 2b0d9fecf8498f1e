import { useCallback, useRef, useSyncExternalStore } from "react";
import type { MeterSnapshot } from "../../core/store/meterStore";
import { useServices } from "./services";

/**
 * A value derived from the meters, re-read at the shared 250 ms tick; the view
 * renders again only when the derived value changes.
 */
export function useTickedValue<T>(select: (meters: MeterSnapshot) => T): T {
  const { meters, tick } = useServices();
  const last = useRef<T>(select(meters.getSnapshot()));
  const selectRef = useRef(select);
  selectRef.current = select;
  const subscribe = useCallback(
    (notify: () => void) =>
      tick.subscribe(() => {
        const next = selectRef.current(meters.getSnapshot());
        if (!Object.is(next, last.current)) {
          last.current = next;
          notify();
        }
      }),
    [meters, tick],
  );
  return useSyncExternalStore(subscribe, () => last.current);
}
