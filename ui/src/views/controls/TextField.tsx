import { useId } from "react";
import { commitText } from "../../core/format/textField";
import { usePendingEdit } from "./usePendingEdit";
import "../../styles/controls.css";

export interface TextFieldProps {
  label: string;
  value: string;
  /** The trimmed, non-empty text when it differs from `value`. */
  onCommit(text: string): void;
  /** What the field edits (default: the label); text typed for one key never reaches another. */
  editKey?: string;
  maxLength?: number;
  disabled?: boolean;
  placeholder?: string;
}

/** A labelled text entry: Enter or leaving commits, Escape restores. */
export function TextField({ label, value, onCommit, editKey, maxLength, disabled, placeholder }: TextFieldProps) {
  const id = useId();
  const { edit, text: draft } = usePendingEdit(editKey ?? label, (text) => {
    const next = commitText(text, value, maxLength);
    if (next !== null) onCommit(next);
  });
  const commit = () => edit.commit();

  return (
    <div className="field-row">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        className="text-input"
        type="text"
        autoComplete="off"
        spellCheck={false}
        maxLength={maxLength}
        placeholder={placeholder}
        disabled={disabled}
        value={draft ?? value}
        onChange={(e) => edit.edit(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit();
          } else if (e.key === "Escape" && draft !== null) {
            e.preventDefault();
            e.stopPropagation();
            edit.cancel();
          }
        }}
      />
    </div>
  );
}
