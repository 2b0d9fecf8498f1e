import { memo, useSyncExternalStore } from "react";
import type { CanvasItem } from "../../core/canvas/levels";
import { itemTitle, kindLabel, orderLabel, type SummaryRow } from "../../core/canvas/summary";
import { isMathKind } from "../../core/canvas/endpoints";
import { portFraction } from "../../core/canvas/geometry";
import { meterFraction, meterTooltip } from "../../core/panels/meters";
import type { MeterStore } from "../../core/store/meterStore";

const PORT_HINT = " · drag either direction to connect";

interface PortDot {
  side: "input" | "output";
  id?: string;
  label?: string;
  name: string;
  /** 0…1 down the item. */
  at: number;
}

function ports(item: CanvasItem): PortDot[] {
  const list: PortDot[] = [];
  if (item.kind !== "input" && item.kind !== "boundaryInput") {
    if (item.kind === "subsystem") {
      const ps = item.submodule!.inputPorts;
      ps.forEach((p, k) => list.push({ side: "input", id: p.id, name: p.name, at: portFraction(k, ps.length) }));
    } else if (isMathKind(item.node?.type)) {
      list.push({ side: "input", id: "a", label: "A", name: "Input A", at: 0.32 }, { side: "input", id: "b", label: "B", name: "Input B", at: 0.68 });
    } else list.push({ side: "input", name: "Input", at: 0.5 });
  }
  if (item.kind !== "output" && item.kind !== "boundaryOutput") {
    if (item.kind === "subsystem") {
      const ps = item.submodule!.outputPorts;
      ps.forEach((p, k) => list.push({ side: "output", id: p.id, name: p.name, at: portFraction(k, ps.length) }));
    } else list.push({ side: "output", name: "Output", at: 0.5 });
  }
  return list;
}

const NO_METERS = () => () => {};

/**
 * A terminal's level: reads the meter store itself, so meters never re-render
 * the Canvas. Without a store (the Canvas hidden under the Analyzer) it is
 * inactive: empty and not listening.
 */
function TerminalMeter({ meters, side, index }: { meters: MeterStore | null; side: "input" | "output"; index: number }) {
  const subscribe = meters ? meters.subscribe : NO_METERS;
  const pick = () => (meters ? (side === "input" ? meters.getSnapshot().inputMeters : meters.getSnapshot().outputMeters)[index] : undefined);
  const peak = useSyncExternalStore(subscribe, () => pick()?.peakDb ?? -Infinity);
  const rms = useSyncExternalStore(subscribe, () => pick()?.rmsDb ?? -Infinity);
  const clip = useSyncExternalStore(subscribe, () => pick()?.clip ?? false);
  return (
    <div
      className={`item-meter${clip ? " clip" : ""}${meters ? "" : " inactive"}`}
      title={meters ? meterTooltip({ peakDb: peak, rmsDb: rms }) : undefined}
      aria-hidden="true"
    >
      <div className="item-meter-rms" style={{ transform: `scaleX(${meterFraction(rms)})` }} />
      <div className="item-meter-peak" style={{ transform: `translateX(${meterFraction(peak) * 100}%)` }} />
    </div>
  );
}

export interface CanvasItemViewProps {
  item: CanvasItem;
  x: number;
  y: number;
  summary: readonly SummaryRow[];
  selected: boolean;
  dragging: boolean;
  /** Null while the terminal meters are inactive. */
  meters: MeterStore | null;
}

function classes(item: CanvasItem, p: CanvasItemViewProps): string {
  const c = ["canvas-item", `kind-${item.kind}`];
  if (item.kind === "block") c.push("block");
  if (isMathKind(item.node?.type)) c.push("math");
  if (item.node?.type === "Low Pass Filter" || item.node?.type === "High Pass Filter") c.push("pass-filter");
  if (item.kind === "subsystem") c.push("subsystem");
  if (item.virtual) c.push("boundary");
  if (item.locked) c.push("locked");
  if (p.selected) c.push("selected");
  if (p.dragging) c.push("dragging");
  return c.join(" ");
}

export const CanvasItemView = memo(function CanvasItemView(props: CanvasItemViewProps) {
  const { item, x, y, summary } = props;
  const title = itemTitle(item);
  const kind = kindLabel(item);
  const order = orderLabel(item);
  const tooltip = item.kind === "block" ? item.node!.type : undefined;
  return (
    <div
      className={classes(item, props)}
      style={{ transform: `translate(${x}px, ${y}px)`, height: item.height }}
      data-item={item.id}
      role="option"
      aria-selected={props.selected}
    >
      <div className="item-head">
        <span className="item-title" title={tooltip}>{title}</span>
        {item.locked && <span className="item-lock">Locked</span>}
      </div>
      {kind && <div className="item-kind">{kind}</div>}
      {order && <div className="item-order">{order}</div>}
      <div className="item-summary">
        {summary.map((row, i) => (
          <div className="item-summary-row" key={i}>
            {row.label && <span className="item-summary-label">{row.label}</span>}
            <span className="item-summary-value numeric">{row.value}</span>
          </div>
        ))}
      </div>
      {(item.kind === "input" || item.kind === "output") && (
        <TerminalMeter meters={props.meters} side={item.kind} index={item.node!.channelIndex} />
      )}
      {ports(item).map((p) => (
        <span
          key={`${p.side}-${p.id ?? ""}`}
          className={`item-port ${p.side}`}
          style={{ top: `${p.at * 100}%` }}
          data-port-side={p.side}
          data-port-id={p.id ?? ""}
          data-item={item.id}
          title={`${p.name}${PORT_HINT}`}
          aria-hidden="true"
        >
          {p.label && <span className="item-port-label">{p.label}</span>}
        </span>
      ))}
    </div>
  );
});
