import { useRef, useState } from "react";
import { Speaker } from "./icons";
import { Popover } from "./Popover";
import { useServices } from "./services";

let gestureCounter = 0;

/** The top bar's master volume; every change is one local update and one setParameter call. */
export function MasterVolumeControl({ valueDb }: { valueDb: number }) {
  const { session } = useServices();
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const send = (db: number, gestureId: string) => {
    const value = Math.round(Math.min(0, Math.max(-99, db)) * 10) / 10;
    session.applyLocal("masterVolumeDb", value);
    void session.commitMutation("setParameter", "masterVolumeDb", value, gestureId);
  };
  const [text, setText] = useState<string | null>(null);
  const commitText = () => {
    const n = Number(String(text ?? "").replace(",", "."));
    setText(null);
    if (text !== null && text.trim() !== "" && Number.isFinite(n)) send(n, `level-${Date.now()}-${++gestureCounter}`);
  };
  return (
    <>
      <button ref={anchor} className="button quiet master-button" aria-haspopup="dialog" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Speaker />
        <span>Master</span>
        <span className="numeric master-value">{valueDb.toFixed(1)} dB</span>
      </button>
      {open && (
        <Popover anchor={anchor} label="Master Volume" onClose={() => setOpen(false)}>
          <div className="popover-header">
            <h3>Master Volume</h3>
            <button className="button small" onClick={() => send(0, `reset-${++gestureCounter}`)}>Reset 0 dB</button>
          </div>
          <label className="field">
            <span>Level</span>
            <input
              type="text"
              inputMode="decimal"
              value={text ?? valueDb.toFixed(1)}
              onChange={(e) => setText(e.target.value)}
              onBlur={commitText}
              onKeyDown={(e) => {
                if (e.key === "Enter") commitText();
                if (e.key === "Escape") setText(null);
              }}
            />
          </label>
        </Popover>
      )}
    </>
  );
}
