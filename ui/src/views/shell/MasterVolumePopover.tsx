import { useRef, type Ref } from "react";
import { createGestureId } from "../../core/controls/gestureId";
import { FADER_GESTURE_PREFIX } from "../../core/controls/fader";
import {
  MASTER_VOLUME_FADER,
  MASTER_VOLUME_LEVEL_FIELD,
  formatMasterVolume,
  masterVolumeChange,
} from "../../core/controls/masterVolume";
import { Fader } from "../controls/Fader";
import { NumberField } from "../controls/NumberField";
import { PopoverButton } from "../controls/Popover";
import "../../styles/controls.css";

export interface MasterVolumeProps {
  /** The project's master volume in dB. */
  valueDb: number;
  /**
   * A fader drag or key: the new value (−99…0 dB, 0.1 dB steps, never equal
   * to `valueDb`) with its gesture id, shared by every value of one drag.
   * Apply it locally and send setParameter("masterVolumeDb", value, gestureId).
   */
  onChange(valueDb: number, gestureId: string): void;
  /**
   * A typed "Level" or "Reset 0 dB": one value, same limits, with a fresh
   * gesture id. Handled like `onChange`; one undo step each.
   */
  onCommit(valueDb: number, gestureId: string): void;
}

export interface MasterVolumePopoverProps extends MasterVolumeProps {
  /** The fader's slider, focused when the popover opens. */
  faderRef?: Ref<HTMLDivElement>;
}

/** The content of the "Master Volume" popover: Reset, the fader and "Level". */
export function MasterVolumePopover({ valueDb, onChange, onCommit, faderRef }: MasterVolumePopoverProps) {
  const commit = (db: number) => {
    const next = masterVolumeChange(db, valueDb);
    if (next !== null) onCommit(next, createGestureId(FADER_GESTURE_PREFIX));
  };
  return (
    <div className="master-volume">
      <div className="popover-header">
        <h3>Master Volume</h3>
        <button type="button" className="button small" onClick={() => commit(0)}>
          Reset 0 dB
        </button>
      </div>
      <Fader
        ref={faderRef}
        label="Master Volume"
        valueDb={valueDb}
        minDb={MASTER_VOLUME_FADER.minDb}
        maxDb={MASTER_VOLUME_FADER.maxDb}
        onChange={(db, gestureId) => {
          const next = masterVolumeChange(db, valueDb);
          if (next !== null) onChange(next, gestureId);
        }}
      />
      <NumberField label="Level" unit="dB" value={valueDb} {...MASTER_VOLUME_LEVEL_FIELD} onCommit={commit} />
    </div>
  );
}

export interface MasterVolumeButtonProps extends MasterVolumeProps {
  disabled?: boolean;
  /** Classes of the button, after "button". */
  className?: string;
}

/** The top bar's "Master" button with the value in dB; it opens the popover. */
export function MasterVolumeButton({ disabled, className, ...props }: MasterVolumeButtonProps) {
  const faderRef = useRef<HTMLDivElement>(null);
  return (
    <PopoverButton
      label="Master Volume"
      className={className ? `master-volume-button ${className}` : "master-volume-button"}
      popoverClassName="master-volume-popover"
      disabled={disabled}
      initialFocusRef={faderRef}
      content={
        <>
          <span className="master-volume-caption">Master</span>{" "}
          <span className="master-volume-value numeric">{formatMasterVolume(props.valueDb)}</span>
        </>
      }
    >
      {() => <MasterVolumePopover {...props} faderRef={faderRef} />}
    </PopoverButton>
  );
}
