import { useId, useState } from "react";
import { formatFixed } from "../../core/format/numbers";
import { monitorRows, monitorVolume, muteAllAction, type MonitorRow } from "../../core/panels/monitor";
import { useServices, useSession } from "../shell/services";
import { MeterBar, MeterReadouts, useChannelMeter } from "./Meter";
import "../../styles/panels.css";

/** The I/O Monitor: level, volume, mute and solo of every channel with a terminal. */
export function IoMonitor({ onSelectChannel }: { onSelectChannel?(nodeId: string): void }) {
  const { state } = useSession();
  const { session } = useServices();
  const inputs = monitorRows(state, "Input");
  const outputs = monitorRows(state, "Output");
  const [pending, setPending] = useState(false);
  const action = muteAllAction(outputs);
  const select = (row: MonitorRow) => {
    if (onSelectChannel) onSelectChannel(row.nodeId);
    else {
      session.updateWorkspace("selectedNodeId", row.nodeId);
      session.updateWorkspace("inspectorVisible", true);
    }
  };
  return (
    <div className="io-monitor">
      <Section title="Inputs" rows={inputs} empty="No input channels" onSelect={select} />
      <Section title="Outputs" rows={outputs} empty="No output channels" onSelect={select} />
      <div className="io-monitor-footer">
        <button
          type="button"
          className="button"
          disabled={outputs.length === 0 || pending}
          onClick={async () => {
            setPending(true);
            session.applyAllOutputMuteLocal(action.mute);
            try {
              await session.commitMutation("setAllOutputMute", action.mute);
            } finally {
              setPending(false);
            }
          }}
        >
          {action.label}
        </button>
      </div>
    </div>
  );
}

function Section(props: { title: string; rows: MonitorRow[]; empty: string; onSelect(row: MonitorRow): void }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="io-section" aria-label={props.title}>
      <button type="button" className="io-section-header" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className={`chevron ${open ? "is-open" : ""}`} aria-hidden="true" />
        <span>{props.title}</span>
        <span className="io-count numeric">{props.rows.length}</span>
      </button>
      {open &&
        (props.rows.length === 0 ? (
          <p className="io-empty">{props.empty}</p>
        ) : (
          <ul className="io-rows">
            {props.rows.map((r) => (
              <ChannelRow key={`${r.type}${r.index}`} row={r} onSelect={() => props.onSelect(r)} />
            ))}
          </ul>
        ))}
    </section>
  );
}

function ChannelRow({ row, onSelect }: { row: MonitorRow; onSelect(): void }) {
  const { session } = useServices();
  const meter = useChannelMeter(row.type, row.index);
  const base = `${row.type === "Input" ? "inputs" : "outputs"}.${row.index}`;
  const [draft, setDraft] = useState<string | null>(null);
  const [note, setNote] = useState("");
  const noteId = useId();
  const set = (leaf: string, value: unknown) => {
    session.applyLocal(`${base}.${leaf}`, value);
    void session.commitMutation("setParameter", `${base}.${leaf}`, value);
  };
  const commit = () => {
    if (draft === null) return;
    const result = monitorVolume(draft, row.volumeDb);
    setDraft(null);
    setNote(result.note ?? "");
    if (result.value !== null) set("volumeDb", result.value);
  };
  const classes = ["io-row", row.mute ? "is-muted" : "", row.solo ? "is-soloed" : "", row.suppressed ? "is-suppressed" : ""].join(" ");
  return (
    <li className={classes} onClick={(e) => e.target === e.currentTarget && onSelect()}>
      <button type="button" className="io-name" onClick={onSelect}>
        {row.label}
      </button>
      <input
        className="io-volume numeric"
        aria-label={`${row.label} Volume`}
        title="Volume (dB)"
        aria-describedby={note ? noteId : undefined}
        value={draft ?? formatFixed(row.volumeDb, 1)}
        onChange={(e) => {
          setNote("");
          setDraft(e.target.value);
        }}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
          if (e.key === "Escape") setDraft(null);
        }}
      />
      <button type="button" className="io-flag io-mute" aria-pressed={row.mute} aria-label={`Mute ${row.label}`} title="Mute" onClick={() => set("mute", !row.mute)}>
        M
      </button>
      <button type="button" className="io-flag io-solo" aria-pressed={row.solo} aria-label={`Solo ${row.label}`} title="Solo" onClick={() => set("solo", !row.solo)}>
        S
      </button>
      {/* Always present, so assistive technology announces what appears in it. */}
      <span id={noteId} className="io-note" role="status">
        {note}
      </span>
      <div className="io-meter">
        <MeterBar meter={meter} />
        <MeterReadouts meter={meter} />
      </div>
    </li>
  );
}
