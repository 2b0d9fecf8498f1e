import { useEffect, useMemo, useRef, useState, type PointerEvent, type Ref } from "react";
import { createFaderGesture, faderPosition, faderTicks, fittingTickLabels, FADER_GESTURE_PREFIX } from "../../core/controls/fader";
import { createGestureId } from "../../core/controls/gestureId";
import { formatFixed } from "../../core/format/numbers";
import "../../styles/controls.css";

export interface FaderProps {
  /** The accessible name, e.g. "Master Volume" or "Volume". */
  label: string;
  valueDb: number;
  minDb: number;
  maxDb: number;
  /**
   * A new value (clamped, 0.1 dB) with its gesture id: one id for a whole
   * drag, a fresh one for every key press.
   */
  onChange(valueDb: number, gestureId: string): void;
  disabled?: boolean;
  /** Prefix of the gesture ids; "volume" unless the fader sets something else. */
  gesturePrefix?: string;
  /** The slider element, e.g. to focus it when a popover opens. */
  ref?: Ref<HTMLDivElement>;
}

/** A horizontal level fader on the fixed dB scale, with its tick labels. */
export function Fader({ label, valueDb, minDb, maxDb, onChange, disabled, gesturePrefix = FADER_GESTURE_PREFIX, ref }: FaderProps) {
  const latest = useRef({ valueDb, minDb, maxDb, onChange, gesturePrefix });
  latest.current = { valueDb, minDb, maxDb, onChange, gesturePrefix };
  const gesture = useMemo(
    () =>
      createFaderGesture({
        getRange: () => latest.current,
        getValue: () => latest.current.valueDb,
        onChange: (db, id) => latest.current.onChange(db, id),
        createGestureId: () => createGestureId(latest.current.gesturePrefix),
      }),
    [],
  );
  const trackRef = useRef<HTMLDivElement>(null);
  const [trackWidth, setTrackWidth] = useState(0);
  useEffect(() => {
    const track = trackRef.current;
    if (!track) return;
    const observer = new ResizeObserver(() => setTrackWidth(track.getBoundingClientRect().width));
    observer.observe(track);
    return () => observer.disconnect();
  }, []);
  const ticks = useMemo(() => faderTicks({ minDb, maxDb }), [minDb, maxDb]);
  const labelled = useMemo(() => fittingTickLabels(ticks, trackWidth), [ticks, trackWidth]);
  const position = faderPosition(valueDb, { minDb, maxDb });
  const percent = `${position * 100}%`;

  const pointerPosition = (e: PointerEvent) => {
    const rect = trackRef.current!.getBoundingClientRect();
    return rect.width > 0 ? (e.clientX - rect.left) / rect.width : 0;
  };

  return (
    <div className={disabled ? "fader disabled" : "fader"}>
      <div
        ref={ref}
        className="fader-slider"
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={label}
        aria-orientation="horizontal"
        aria-valuemin={minDb}
        aria-valuemax={maxDb}
        aria-valuenow={valueDb}
        aria-valuetext={`${formatFixed(valueDb, 1)} dB`}
        aria-disabled={disabled || undefined}
        onPointerDown={(e) => {
          if (disabled || e.button !== 0) return;
          e.preventDefault();
          e.currentTarget.focus();
          e.currentTarget.setPointerCapture(e.pointerId);
          gesture.pointerDown(pointerPosition(e));
        }}
        onPointerMove={(e) => {
          if (gesture.dragging) gesture.pointerMove(pointerPosition(e));
        }}
        onPointerUp={() => gesture.pointerUp()}
        onPointerCancel={() => gesture.pointerUp()}
        onLostPointerCapture={() => gesture.pointerUp()}
        onKeyDown={(e) => {
          if (!disabled && gesture.keyDown(e.key)) e.preventDefault();
        }}
      >
        <div className="fader-track" ref={trackRef}>
          <div className="fader-fill" style={{ width: percent }} />
          <div className="fader-thumb" style={{ left: percent }} />
        </div>
      </div>
      <div className="fader-scale" aria-hidden="true">
        {ticks.map((t, i) => (
          <span
            key={t.db}
            className={t.unity ? "fader-tick unity" : "fader-tick"}
            style={{ left: `${t.position * 100}%` }}
          >
            {labelled[i] ? t.label : ""}
          </span>
        ))}
      </div>
    </div>
  );
}
