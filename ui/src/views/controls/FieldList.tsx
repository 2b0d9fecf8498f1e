import { useId, type ReactNode } from "react";
import "../../styles/controls.css";
import { Toggle } from "./Toggle";

export interface FieldListProps {
  children: ReactNode;
  /** Disables every control inside (a locked item's form). */
  disabled?: boolean;
  /** Accessible name of the group, not shown. */
  label?: string;
}

/** Rows of a label and one control. */
export function FieldList({ children, disabled, label }: FieldListProps) {
  return (
    <fieldset className="field-list" disabled={disabled}>
      {label !== undefined && <legend className="visually-hidden">{label}</legend>}
      {children}
    </fieldset>
  );
}

export interface FieldRowProps {
  label: string;
  /** The id of the control the label names; without it the label is plain text. */
  htmlFor?: string;
  children: ReactNode;
}

/** One row of a field list, for controls that have no field of their own. */
export function FieldRow({ label, htmlFor, children }: FieldRowProps) {
  return (
    <div className="field-row">
      {htmlFor ? (
        <label className="field-label" htmlFor={htmlFor}>
          {label}
        </label>
      ) : (
        <span className="field-label">{label}</span>
      )}
      <div className="field-control">{children}</div>
    </div>
  );
}

export interface ToggleFieldProps {
  label: string;
  value: boolean;
  onChange(next: boolean): void;
  disabled?: boolean;
}

/** A field row with a toggle showing "ON" or "OFF". */
export function ToggleField({ label, value, onChange, disabled }: ToggleFieldProps) {
  const id = useId();
  return (
    <FieldRow label={label} htmlFor={id}>
      <Toggle id={id} label={label} hideLabel pressed={value} onChange={onChange} disabled={disabled} />
    </FieldRow>
  );
}

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface SelectFieldProps {
  label: string;
  value: string;
  options: readonly SelectOption[];
  onChange(value: string): void;
  disabled?: boolean;
}

export function SelectField({ label, value, options, onChange, disabled }: SelectFieldProps) {
  const id = useId();
  return (
    <FieldRow label={label} htmlFor={id}>
      <select id={id} className="select" value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
      </select>
    </FieldRow>
  );
}

export interface ReadoutFieldProps {
  label: string;
  /** The text shown, already formatted. */
  value: string;
}

/** A field row with a read-only value. */
export function ReadoutField({ label, value }: ReadoutFieldProps) {
  const id = useId();
  return (
    <div className="field-row">
      <span className="field-label" id={id}>
        {label}
      </span>
      <output className="readout numeric" aria-labelledby={id}>
        {value}
      </output>
    </div>
  );
}

export interface FileFieldProps {
  label: string;
  /** The file's name, or null when none is chosen. */
  fileName: string | null;
  placeholder?: string;
  onBrowse(): void;
  disabled?: boolean;
}

/** A field row with a file name and a "Browse" button. */
export function FileField({ label, fileName, placeholder = "No file selected", onBrowse, disabled }: FileFieldProps) {
  const id = useId();
  return (
    <div className="field-row">
      <span className="field-label" id={id}>
        {label}
      </span>
      <div className="field-control file-field">
        <output className={fileName ? "file-name" : "file-name empty"} aria-labelledby={id} title={fileName ?? undefined}>
          {fileName ?? placeholder}
        </output>
        <button type="button" className="button small" disabled={disabled} onClick={onBrowse}>
          Browse
        </button>
      </div>
    </div>
  );
}
