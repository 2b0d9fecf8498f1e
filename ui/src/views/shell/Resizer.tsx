import { useRef } from "react";
import { clampPanelSize, PANEL_LIMITS } from "../../core/project/normaliseWorkspace";
import { useServices } from "./services";

type PanelKey = keyof typeof PANEL_LIMITS;

/**
 * A vertical splitter. While dragging the size changes only in this window;
 * the release (or a cancel) sends the final size.
 */
export function Resizer(props: { panel: PanelKey; size: number; grows: "right" | "left"; label: string }) {
  const { session } = useServices();
  const drag = useRef<{ x: number; size: number; last: number } | null>(null);
  const sizeAt = (clientX: number) => {
    const d = drag.current!;
    const dx = clientX - d.x;
    return clampPanelSize(props.panel, props.grows === "right" ? d.size + dx : d.size - dx);
  };
  const finish = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    document.body.classList.remove("resizing-workspace");
    session.updateWorkspace(props.panel, d.last, true);
  };
  const { min, max } = PANEL_LIMITS[props.panel];
  return (
    <div
      className="resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={props.label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={props.size}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { x: e.clientX, size: props.size, last: props.size };
        document.body.classList.add("resizing-workspace");
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        const size = sizeAt(e.clientX);
        if (size === drag.current.last) return;
        drag.current.last = size;
        session.updateWorkspace(props.panel, size, false);
      }}
      onPointerUp={finish}
      onPointerCancel={finish}
      onLostPointerCapture={finish}
    />
  );
}
