import { useId, useState } from "react";
import { commitText } from "../../core/format/textField";
import "../../styles/controls.css";

export interface TextFieldProps {
  label: string;
  value: string;
  /** The trimmed, non-empty text when it differs from `value`. */
  onCommit(text: string): void;
  maxLength?: number;
  disabled?: boolean;
  placeholder?: string;
}

/** A labelled text entry: Enter or leaving commits, Escape restores. */
export function TextField({ label, value, onCommit, maxLength, disabled, placeholder }: TextFieldProps) {
  const id = useId();
  const [draft, setDraft] = useState<string | null>(null);

  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    const next = commitText(draft, value, maxLength);
    if (next !== null) onCommit(next);
  };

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
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit();
          } else if (e.key === "Escape" && draft !== null) {
            e.preventDefault();
            e.stopPropagation();
            setDraft(null);
          }
        }}
      />
    </div>
  );
}
