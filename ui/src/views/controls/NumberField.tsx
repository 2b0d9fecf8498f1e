import { useEffect, useId, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { commitNumberText, numberFieldText, stepNumberText, type NumberFieldRange } from "../../core/format/numberField";
import { createStepRepeat, type StepRepeat } from "../../core/controls/stepRepeat";
import { usePendingEdit } from "./usePendingEdit";
import "../../styles/controls.css";

export interface NumberFieldProps extends NumberFieldRange {
  label: string;
  value: number;
  /** A committed or stepped value: clamped, rounded and different from `value`. */
  onCommit(value: number): void;
  /**
   * What the field edits, for example an item's parameter path (default: the
   * label). Text typed for one key is committed to it, never to another key
   * the field shows later.
   */
  editKey?: string;
  /** Shown after the number: "dB", "Hz", "µs", "samples". */
  unit?: string;
  disabled?: boolean;
}

/**
 * A labelled number entry with ▲/▼ steppers. Typing is free ("2,2k", "3 kHz");
 * Enter or leaving commits, Escape restores; Up/Down step. A value the range
 * limited, or text that is no number, is explained under the field.
 */
export function NumberField(props: NumberFieldProps) {
  const { label, value, unit, disabled, min, max } = props;
  const id = useId();
  const editKey = props.editKey ?? label;
  // The note belongs to the key it was written for, like the typed text.
  const [note, setNote] = useState<{ key: string; text: string } | null>(null);
  const { edit, text: draft } = usePendingEdit(editKey, (text) => {
    const result = commitNumberText(text, value, props);
    setNote(result.note === null ? null : { key: editKey, text: result.note });
    if (result.value !== null) props.onCommit(result.value);
  });
  const shown = draft ?? numberFieldText(value, props);
  const noteText = note && note.key === editKey ? note.text : "";

  // Stepper repeats fire from timers: they read the latest props here.
  const latest = useRef(props);
  latest.current = props;

  const commit = () => edit.commit();

  const step = (direction: 1 | -1, steps = 1) => {
    setNote(null);
    const p = latest.current;
    const next = stepNumberText(edit.take() ?? "", p.value, p, direction, steps);
    if (next !== null) p.onCommit(next);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      commit();
    } else if (e.key === "Escape" && draft !== null) {
      // Only a field being edited keeps Escape; otherwise it closes what holds the field.
      e.preventDefault();
      e.stopPropagation();
      edit.cancel();
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      step(e.key === "ArrowUp" ? 1 : -1);
    }
  };

  // A pointer press focuses and then places the caret; select everything instead.
  const selectOnMouseUp = useRef(false);

  return (
    <div className="field-row">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <div className="number-field">
        <input
          id={id}
          className="number-input numeric"
          type="text"
          inputMode="decimal"
          role="spinbutton"
          aria-valuemin={min}
          aria-valuemax={max}
          aria-valuenow={value}
          aria-valuetext={unit ? `${numberFieldText(value, props)} ${unit}` : undefined}
          aria-describedby={noteText ? `${id}-note` : undefined}
          autoComplete="off"
          spellCheck={false}
          disabled={disabled}
          value={shown}
          onChange={(e) => {
            setNote(null);
            edit.edit(e.target.value);
          }}
          onBlur={commit}
          onKeyDown={onKeyDown}
          onFocus={(e) => {
            e.target.select();
            selectOnMouseUp.current = true;
          }}
          onMouseUp={(e) => {
            if (selectOnMouseUp.current) e.preventDefault();
            selectOnMouseUp.current = false;
          }}
        />
        {unit && (
          <span className="number-unit" aria-hidden="true">
            {unit}
          </span>
        )}
        <span className="stepper">
          <StepperButton direction={1} label={`Increase ${label}`} disabled={disabled} onStep={step} />
          <StepperButton direction={-1} label={`Decrease ${label}`} disabled={disabled} onStep={step} />
        </span>
      </div>
      {/* Always present, so assistive technology announces what appears in it. */}
      <span id={`${id}-note`} className="number-note" role="status">
        {noteText}
      </span>
    </div>
  );
}

interface StepperButtonProps {
  direction: 1 | -1;
  label: string;
  disabled?: boolean;
  onStep(direction: 1 | -1, steps: number): void;
}

function StepperButton({ direction, label, disabled, onStep }: StepperButtonProps) {
  const onStepRef = useRef(onStep);
  onStepRef.current = onStep;
  const repeat = useRef<StepRepeat | null>(null);
  useEffect(() => {
    const r = createStepRepeat({ onStep: (steps) => onStepRef.current(direction, steps) });
    repeat.current = r;
    return () => r.destroy();
  }, [direction]);

  const press = (e: PointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    // Keep focus (and a typed number) in the field; the click still fires.
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    repeat.current?.press();
  };
  const release = () => repeat.current?.release();

  return (
    <button
      type="button"
      className={direction > 0 ? "stepper-button up" : "stepper-button down"}
      aria-label={label}
      tabIndex={-1}
      disabled={disabled}
      onPointerDown={press}
      onMouseDown={(e) => e.preventDefault()}
      onPointerUp={release}
      onPointerCancel={release}
      onLostPointerCapture={release}
      onClick={() => {
        if (repeat.current?.takeClick() ?? true) onStep(direction, 1);
      }}
    >
      <span aria-hidden="true">{direction > 0 ? "▲" : "▼"}</span>
    </button>
  );
}
