import { useSyncExternalStore } from "react";
import { createAnalyzerController, type AnalyzerController } from "../../core/analyzer/controller";
import type { ProjectSession } from "../../core/project/session";
import type { ProjectState } from "../../core/project/types";
import { useServices, type AppServices } from "../shell/services";

// One controller per window, shared by the sidebar, the dashboard and the settings column.
const controllers = new WeakMap<ProjectSession, AnalyzerController>();

export function outputNodes(state: ProjectState) {
  return (state.canvas?.nodes ?? []).filter((n) => n.type === "Output");
}

export function outputLabel(state: ProjectState, id: string): string {
  const node = outputNodes(state).find((n) => n.id === id);
  return node ? `Output ${node.channelIndex + 1}` : "Output";
}

function controllerFor(services: AppServices): AnalyzerController {
  let controller = controllers.get(services.session);
  if (controller) return controller;
  const { session, bridge, reportError } = services;
  const c = createAnalyzerController({
    invoke: bridge.invokeNative,
    state: () => session.getSnapshot().state,
    isOutput: (id) => outputNodes(session.getSnapshot().state).some((n) => n.id === id),
    reportError,
    // After the next frame; a hidden window draws no frames, so a timer sends it then.
    scheduleSend: (send) => {
      requestAnimationFrame(() => setTimeout(send, 0));
      setTimeout(send, 100);
    },
    noteStored: (stored) => session.noteAnalyzerWorkspaceStored(stored),
  });
  c.receiveState(session.getSnapshot().state);
  session.subscribe(() => c.receiveState(session.getSnapshot().state));
  controllers.set(session, c);
  controller = c;
  return controller;
}

export function useAnalyzerController(): AnalyzerController {
  return controllerFor(useServices());
}

export function useAnalyzer() {
  const controller = useAnalyzerController();
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return { controller, ...snapshot };
}
