import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { commitAxisEnd, createAxisHold, setAxisScale, stepAxisEnd, type AxisLimits, type RangeEnd } from "../../core/analyzer/axisEditor";
import type { Axis } from "../../core/analyzer/types";
import { SelectField, TextField } from "../controls";

const rangeText = (v: number) => String(Number(v.toPrecision(6)));

/** Name, scale and range of one axis; every change counts as the user's own range. */
export function AxisEditor({ axis, caption, step, limits, onChange }: {
  axis: Axis;
  caption: "X AXIS" | "Y AXIS";
  step: number;
  limits: AxisLimits;
  onChange(axis: Axis): void;
}) {
  const groupName = caption === "X AXIS" ? "X Axis" : "Y Axis";
  // Why a typed end was limited or refused, shown under the range.
  const [note, setNote] = useState<string | null>(null);
  const noteId = useId();
  return (
    <div className="axis-editor" role="group" aria-label={groupName}>
      <div className="axis-caption" aria-hidden="true">{caption}</div>
      <div className="field-list">
        <TextField label="Name" value={axis.name} maxLength={64} onCommit={(name) => onChange({ ...axis, name })} />
        <SelectField
          label="Scale"
          value={axis.scale}
          options={[{ value: "linear", label: "Linear" }, { value: "logarithmic", label: "Logarithmic" }]}
          onChange={(v) => onChange(setAxisScale(axis, v === "logarithmic" ? "logarithmic" : "linear"))}
        />
        <div className="field-row">
          <span className="field-label">Range</span>
          <div className="axis-range">
            <RangeEnd axis={axis} end="minimum" step={step} limits={limits} onChange={onChange} onNote={setNote} noteId={note ? noteId : undefined} />
            <span aria-hidden="true">–</span>
            <RangeEnd axis={axis} end="maximum" step={step} limits={limits} onChange={onChange} onNote={setNote} noteId={note ? noteId : undefined} />
            {axis.unit && <span className="number-unit">{axis.unit}</span>}
          </div>
          {/* Always present, so assistive technology announces what appears in it. */}
          <span id={noteId} className="number-note" role="status">
            {note}
          </span>
        </div>
      </div>
    </div>
  );
}

function RangeEnd({ axis, end, step, limits, onChange, onNote, noteId }: {
  axis: Axis;
  end: RangeEnd;
  step: number;
  limits: AxisLimits;
  onChange(axis: Axis): void;
  onNote(note: string | null): void;
  /** The note under the range, while it says something. */
  noteId?: string;
}) {
  const id = useId();
  const label = end === "minimum" ? "Minimum" : "Maximum";
  const [draft, setDraft] = useState<string | null>(null);
  // Held buttons step from timers: they read the latest axis here.
  const latest = useRef({ axis, onChange });
  latest.current = { axis, onChange };

  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    const result = commitAxisEnd(axis, end, draft, limits);
    onNote(result.note);
    if (result.axis) onChange(result.axis);
  };
  const stepOnce = (direction: 1 | -1) => {
    onNote(null);
    const { axis: a, onChange: change } = latest.current;
    const next = stepAxisEnd(a, end, direction, step, limits);
    if (next) {
      latest.current.axis = next;
      change(next);
    }
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") commit();
    else if (e.key === "Escape" && draft !== null) {
      e.preventDefault();
      e.stopPropagation();
      setDraft(null);
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      setDraft(null);
      stepOnce(e.key === "ArrowUp" ? 1 : -1);
    }
  };
  return (
    <span className="number-field axis-range-end">
      <label className="visually-hidden" htmlFor={id}>{label}</label>
      <input
        id={id}
        className="number-input numeric"
        type="text"
        inputMode="decimal"
        autoComplete="off"
        spellCheck={false}
        aria-describedby={noteId}
        value={draft ?? rangeText(axis[end])}
        onChange={(e) => {
          onNote(null);
          setDraft(e.target.value);
        }}
        onBlur={commit}
        onKeyDown={onKeyDown}
        onFocus={(e) => e.target.select()}
      />
      <span className="stepper">
        <HoldButton label={`Increase ${label}`} onStep={() => stepOnce(1)}>▲</HoldButton>
        <HoldButton label={`Decrease ${label}`} onStep={() => stepOnce(-1)}>▼</HoldButton>
      </span>
    </span>
  );
}

/** A ▲/▼ button that steps at once and keeps stepping while held. */
function HoldButton({ label, onStep, children }: { label: string; onStep(): void; children: string }) {
  const onStepRef = useRef(onStep);
  onStepRef.current = onStep;
  const [hold] = useState(() => createAxisHold(() => onStepRef.current()));
  const keyboard = useRef(true);
  useEffect(() => {
    window.addEventListener("blur", hold.release);
    return () => {
      window.removeEventListener("blur", hold.release);
      hold.release();
    };
  }, [hold]);
  return (
    <button
      type="button"
      className={children === "▲" ? "stepper-button up" : "stepper-button down"}
      aria-label={label}
      tabIndex={-1}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        keyboard.current = false;
        hold.press();
      }}
      onMouseDown={(e) => e.preventDefault()}
      onPointerUp={hold.release}
      onPointerCancel={hold.release}
      onLostPointerCapture={hold.release}
      onClick={() => {
        // The press already stepped; a click without a pointer press (keyboard, assistive tools) steps here.
        if (keyboard.current) onStepRef.current();
        keyboard.current = true;
      }}
    >
      <span aria-hidden="true">{children}</span>
    </button>
  );
}
