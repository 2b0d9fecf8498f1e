import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { createMeterSmoother, meterDbText, meterFraction, meterTooltip, type MeterDisplay } from "../../core/panels/meters";
import type { MeterReading } from "../../core/project/types";
import { useServices } from "../shell/services";

/** One channel's meter from the store, without re-rendering anything else. */
export function useChannelMeter(type: "Input" | "Output", index: number): MeterReading | undefined {
  const { meters } = useServices();
  return useSyncExternalStore(meters.subscribe, () => {
    const snap = meters.getSnapshot();
    return (type === "Input" ? snap.inputMeters : snap.outputMeters)[index];
  });
}

/** RMS bar, peak marker and clip dot. */
export function MeterBar({ meter, large = false }: { meter: MeterReading | undefined; large?: boolean }) {
  const rms = meterFraction(meter?.rmsDb);
  const peak = meterFraction(meter?.peakDb);
  return (
    <div className={`meter ${large ? "meter-large" : ""}`} title={meterTooltip(meter)} role="img" aria-label={meterTooltip(meter)}>
      <div className="meter-track">
        <div className="meter-rms" style={{ transform: `scaleX(${rms})` }} />
        <div className="meter-peak" style={{ left: `${peak * 100}%` }} />
      </div>
      <span className={`meter-clip ${meter?.clip ? "is-on" : ""}`} aria-hidden="true" />
    </div>
  );
}

/** The smoothed "RMS" and "Peak" read-outs, refreshed on the shared 250 ms tick. */
export function MeterReadouts({ meter }: { meter: MeterReading | undefined }) {
  const { tick } = useServices();
  const smoother = useMemo(() => createMeterSmoother(), []);
  const [display, setDisplay] = useState<MeterDisplay | null>(null);
  useEffect(() => smoother.add(meter), [smoother, meter]);
  // An unchanged display is the same object, so the tick re-renders nothing.
  useEffect(() => tick.subscribe(() => setDisplay(smoother.tick())), [tick, smoother]);
  const text = (db: number | undefined) => meterDbText(db === undefined || db <= -100 ? -Infinity : db);
  return (
    <div className="meter-readouts numeric">
      <span>
        <span className="meter-readout-label">RMS</span> {text(display?.rmsDb)}
      </span>
      <span>
        <span className="meter-readout-label">Peak</span> {text(display?.peakDb)}
      </span>
    </div>
  );
}

export function LargeMeter({ type, index }: { type: "Input" | "Output"; index: number }) {
  const meter = useChannelMeter(type, index);
  return (
    <div className="large-meter">
      <MeterBar meter={meter} large />
      <MeterReadouts meter={meter} />
    </div>
  );
}
