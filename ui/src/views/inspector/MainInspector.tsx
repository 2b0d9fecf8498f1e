import { useMemo } from "react";
import { editorStore, useCanvasActions } from "../canvas/canvasEditor";
import { useEditor } from "../canvas/editorStore";
import { Inspector } from "./Inspector";

/** The main window's Inspector: it follows the Canvas selection and the Subsystem the Canvas shows. */
export function MainInspector() {
  const ids = useEditor(editorStore, (s) => s.selection.nodeIds);
  const level = useEditor(editorStore, (s) => s.level);
  const actions = useCanvasActions();
  const selection = useMemo(() => ({ ids, activeSubmoduleId: level ?? "" }), [ids, level]);
  return <Inspector selection={selection} onEnterSubsystem={(id) => actions.navigate(id)} />;
}
