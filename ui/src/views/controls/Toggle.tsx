import "../../styles/controls.css";

export interface ToggleProps {
  /** The accessible name and, unless `hideLabel`, the text shown: "Bypass", "Mute", "Invert". */
  label: string;
  pressed: boolean;
  onChange(next: boolean): void;
  disabled?: boolean;
  /** Tooltip. */
  title?: string;
  /** Show only the track and ON/OFF, for a field row whose label is beside it. */
  hideLabel?: boolean;
  id?: string;
}

/** An on/off button: its label, a track and "ON" or "OFF"; aria-pressed carries the state. */
export function Toggle({ label, pressed, onChange, disabled, title, hideLabel, id }: ToggleProps) {
  return (
    <button
      type="button"
      id={id}
      className="toggle"
      aria-pressed={pressed}
      disabled={disabled}
      title={title}
      onClick={() => onChange(!pressed)}
    >
      <span className={hideLabel ? "visually-hidden" : "toggle-label"}>{label}</span>
      <span className="toggle-track" aria-hidden="true">
        <span className="toggle-knob" />
      </span>
      <span className="toggle-state" aria-hidden="true">
        {pressed ? "ON" : "OFF"}
      </span>
    </button>
  );
}
