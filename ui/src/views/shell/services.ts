// What every view of a window can reach: the bridge, the window's session
// (state, workspace and the editing services), the meter store and its tick.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { BridgeClient } from "../../core/bridge/client";
import type { ProjectSession, SessionSnapshot } from "../../core/project/session";
import type { DisplayTick, MeterSnapshot, MeterStore } from "../../core/store/meterStore";
import { shortcutLabel } from "../../core/shell/shortcuts";

export interface AppServices {
  bridge: BridgeClient;
  session: ProjectSession;
  meters: MeterStore;
  tick: DisplayTick;
  reportError(text: string): void;
}

export const ServicesContext = createContext<AppServices | null>(null);

export function useServices(): AppServices {
  const services = useContext(ServicesContext);
  if (!services) throw new Error("The window's services are missing.");
  return services;
}

export function useSession(): SessionSnapshot {
  const { session } = useServices();
  return useSyncExternalStore(session.subscribe, session.getSnapshot);
}

export function useMeters(): MeterSnapshot {
  const { meters } = useServices();
  return useSyncExternalStore(meters.subscribe, meters.getSnapshot);
}

export const commandKeyIsMeta = () => /Mac|iPhone|iPad/i.test(navigator.userAgent) && !/Windows/i.test(navigator.userAgent);

export const shortcut = (key: string, shift = false) => shortcutLabel(key, shift, navigator.userAgent);
