import { useEffect, useMemo, useRef, useState } from "react";
import { createGestureId } from "../../core/controls/gestureId";
import { createFrameSender } from "../../core/filters/handles";
import { formatFixed } from "../../core/format/numbers";
import {
  DELAY_MAX_US,
  TIMELINE_TICKS,
  actualDelayText,
  delayUsText,
  isLegacyDelay,
  maxDelaySamples,
  quantiseDelayUs,
  timelineFineValue,
  timelineKey,
  timelineValue,
} from "../../core/inspector/delay";
import { BLOCK_CHOICES, arithmeticOperation, tapsText, type EditorTarget } from "../../core/inspector/editorTarget";
import {
  FIR_FREQUENCY_LABELS,
  FIR_PLOT_HEIGHT,
  FIR_PLOT_WIDTH,
  decimateImpulse,
  firFrequencyCurve,
  firX,
  impulseLabels,
  impulsePeak,
  impulseY,
  magnitudeAxis,
  parseFirData,
  type FirData,
} from "../../core/inspector/firGraph";
import { Fader, FileField, NumberField, ReadoutField, ToggleField } from "../controls";
import { useSession } from "../shell/services";
import { frameHost, useEditing } from "./useEditing";

const num = (v: unknown, d = 0) => (typeof v === "number" && Number.isFinite(v) ? v : d);

export function GainEditor({ target }: { target: EditorTarget }) {
  const { set, field } = useEditing(target.locked);
  const base = target.basePath;
  const gain = num(target.settings.gainDb);
  return (
    <>
      <NumberField label="Gain" value={gain} min={-100} max={20} step={0.1} precision={2} unit="dB" {...field(`${base}.gainDb`)} />
      <ToggleField label="Invert" value={Boolean(target.settings.polarityInverted)} onChange={(v) => set(`${base}.polarityInverted`, v)} />
      <Fader label="Gain" valueDb={gain} minDb={-100} maxDb={20} disabled={target.locked} gesturePrefix="gain" onChange={(v, id) => set(`${base}.gainDb`, v, id)} />
    </>
  );
}

export function ArithmeticEditor({ target }: { target: EditorTarget }) {
  const { field } = useEditing(target.locked);
  const base = target.basePath;
  return (
    <>
      <ReadoutField label="Operation" value={arithmeticOperation(target.kindText)} />
      {target.kindText === "Divide" && (
        <>
          <NumberField label="Zero Guard" value={num(target.settings.divideFloorDb, -120)} min={-180} max={-20} step={1} precision={0} unit="dBFS" {...field(`${base}.divideFloorDb`)} />
          <NumberField label="Output Limit" value={num(target.settings.divideLimitDb, 20)} min={0} max={60} step={1} precision={0} unit="dBFS" {...field(`${base}.divideLimitDb`)} />
        </>
      )}
      <p className="editor-note">A and B are signal inputs. Bypass passes A directly to Y.</p>
    </>
  );
}

export function LegacyIirNotice() {
  return (
    <div className="editor-notice" role="note">
      <strong>LEGACY BLOCK</strong>
      <span className="editor-notice-title">IIR Filter is no longer available</span>
      <p>This Block is retained only so an existing project can open and play unchanged. Replace it with a supported Block when convenient.</p>
    </div>
  );
}

export function BlockChooser({ target }: { target: EditorTarget }) {
  const { session } = useEditing(target.locked);
  const { state } = useSession();
  const running = state.running;
  return (
    <>
      <h4 className="editor-heading">BLOCK TYPE</h4>
      <div className="block-choices">
        {BLOCK_CHOICES.map((c) => (
          <button
            key={c.kind}
            type="button"
            className="block-choice"
            disabled={running || target.locked}
            onClick={async () => {
              await session.commitMutation("configureModule", target.ownerKind, target.channelIndex, target.moduleId, c.kind);
              await session.refresh();
            }}
          >
            <span className="block-choice-name">{c.kind}</span>
            <span className="block-choice-text">{c.description}</span>
          </button>
        ))}
      </div>
      {running && <p className="editor-note">Stop DSP to choose a Block.</p>}
    </>
  );
}

export function DelayEditor({ target, rate }: { target: EditorTarget; rate: number }) {
  const { set, session } = useEditing(target.locked);
  const base = target.basePath;
  const us = num(target.settings.delayUs);
  const q = quantiseDelayUs(us, rate);
  // The snapshot's delay pair is 0 while the device is stopped: quantise here.
  const samples = q.samples;
  const actual = q.actualUs;
  const setAndRefresh = (path: string, v: number) => {
    if (target.locked) return;
    session.applyLocal(path, v);
    void session.commitMutation("setParameter", path, v).then(() => session.refresh());
  };
  return (
    <>
      <NumberField label="Delay" value={us} min={0} max={DELAY_MAX_US} step={1} precision={0} unit="µs" editKey={`${base}.delayUs`} onCommit={(v) => setAndRefresh(`${base}.delayUs`, v)} />
      <NumberField label="Samples" value={samples} min={0} max={maxDelaySamples(rate)} step={1} precision={0} unit="samples" editKey={`${base}.delaySamples`} onCommit={(v) => setAndRefresh(`${base}.delaySamples`, v)} />
      <ReadoutField label="Actual Delay" value={actualDelayText(actual)} />
      <DelayTimeline us={us} rate={rate} locked={target.locked} onChange={(v, id) => set(`${base}.delayUs`, v, id)} localOnly={(v) => session.applyLocal(`${base}.delayUs`, v)} />
    </>
  );
}

function DelayTimeline(props: { us: number; rate: number; locked: boolean; onChange(us: number, gestureId: string): void; localOnly(us: number): void }) {
  const { us, rate } = props;
  const track = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: string; startX: number; startUs: number; sender: ReturnType<typeof createFrameSender<number>> } | null>(null);
  const shown = quantiseDelayUs(us, rate);
  const fraction = Math.min(1, Math.max(0, us / DELAY_MAX_US));
  const valueAt = (clientX: number, shift: boolean) => {
    const r = track.current!.getBoundingClientRect();
    const d = drag.current!;
    return shift ? timelineFineValue(d.startUs, clientX - d.startX, r.width, rate) : timelineValue((clientX - r.left) / Math.max(1, r.width), rate);
  };
  return (
    <div className="delay-timeline">
      <div className="delay-timeline-head">
        <span className="delay-timeline-title">Delay Timeline</span>
        <span className="delay-timeline-hint">Drag · Shift for fine</span>
      </div>
      <div className="delay-timeline-values numeric">
        <span>{delayUsText(shown.actualUs)}</span>
        <span>{shown.samples} samples</span>
      </div>
      <div
        ref={track}
        className="delay-track"
        role="slider"
        tabIndex={props.locked ? -1 : 0}
        aria-label="Delay Timeline"
        aria-valuemin={0}
        aria-valuemax={DELAY_MAX_US}
        aria-valuenow={Math.round(us)}
        aria-valuetext={delayUsText(shown.actualUs)}
        aria-disabled={props.locked}
        onPointerDown={(e) => {
          if (props.locked || e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          const id = createGestureId("delay");
          drag.current = { id, startX: e.clientX, startUs: us, sender: createFrameSender<number>((v) => props.onChange(v, id), frameHost) };
          const v = valueAt(e.clientX, e.shiftKey);
          props.localOnly(v);
          drag.current.sender.push(v);
        }}
        onPointerMove={(e) => {
          if (!drag.current) return;
          const v = valueAt(e.clientX, e.shiftKey);
          props.localOnly(v);
          drag.current.sender.push(v);
        }}
        onPointerUp={() => {
          drag.current?.sender.release();
          drag.current = null;
        }}
        onPointerCancel={() => {
          drag.current?.sender.release();
          drag.current = null;
        }}
        onKeyDown={(e) => {
          if (props.locked) return;
          const v = timelineKey(e.key, us, rate);
          if (v === null) return;
          e.preventDefault();
          props.onChange(v, createGestureId("delay"));
        }}
      >
        <div className="delay-fill" style={{ width: `${fraction * 100}%` }} />
        <div className="delay-thumb" style={{ left: `${fraction * 100}%` }} />
      </div>
      <div className="delay-ticks" aria-hidden="true">
        {TIMELINE_TICKS.map((t) => (
          <span key={t}>{t}</span>
        ))}
      </div>
      {isLegacyDelay(us) && <p className="editor-note">This project uses a legacy Delay above 10,000 µs. Editing the value brings it into the current range.</p>}
    </div>
  );
}

export function FirEditor({ target }: { target: EditorTarget }) {
  const { session, bridge } = useEditing(target.locked);
  const { state } = useSession();
  const fir = target.settings.fir ?? {};
  const fileName = fir.fileName ? String(fir.fileName) : "";
  const taps = num(fir.taps);
  const [data, setData] = useState<FirData | null>(null);
  useEffect(() => {
    let live = true;
    void bridge.invokeNative("getFirData", target.ownerKind, target.channelIndex, target.moduleId).then((text) => {
      if (live) setData(parseFirData(text));
    });
    return () => {
      live = false;
    };
  }, [bridge, target.ownerKind, target.channelIndex, target.moduleId, fileName, taps]);
  const rateKHz = num(fir.sampleRateHz, data?.sampleRateHz ?? 0) / 1000;
  const count = data?.coefficients.length ?? taps;
  return (
    <>
      <FileField
        label="File"
        fileName={fileName || null}
        disabled={state.running || target.locked}
        onBrowse={async () => {
          await bridge.invokeNative("loadFir", target.ownerKind, target.channelIndex, target.moduleId);
          await session.refresh();
        }}
      />
      <ReadoutField label="Sample Rate" value={rateKHz > 0 ? `${formatFixed(rateKHz, Number.isInteger(rateKHz) ? 0 : 1)} kHz` : "—"} />
      <ReadoutField label="Taps" value={tapsText(count)} />
      {data && data.coefficients.length > 0 && <FirGraphs data={data} />}
    </>
  );
}

function FirGraphs({ data }: { data: FirData }) {
  const impulse = useMemo(() => {
    const peak = impulsePeak(data.coefficients);
    const columns = decimateImpulse(data.coefficients);
    return { peak, columns, labels: impulseLabels(peak) };
  }, [data]);
  const response = useMemo(() => {
    const curve = firFrequencyCurve(data);
    const axis = magnitudeAxis(curve.magnitudeDb);
    const y = (db: number) => (FIR_PLOT_HEIGHT * (axis.top - db)) / (axis.top - axis.bottom);
    const yPhase = (deg: number) => (FIR_PLOT_HEIGHT * (180 - deg)) / 360;
    const mag = curve.frequencyHz.map((f, i) => `${i ? "L" : "M"}${firX(f).toFixed(1)},${y(Math.max(axis.bottom, Math.min(axis.top, curve.magnitudeDb[i]))).toFixed(1)}`).join("");
    const phase = curve.frequencyHz.map((f, i) => `${i ? "L" : "M"}${firX(f).toFixed(1)},${yPhase(curve.phaseDeg[i]).toFixed(1)}`).join("");
    return { axis, mag, phase };
  }, [data]);
  const single = data.coefficients.length === 1;
  return (
    <>
      <figure className="fir-graph" aria-label="FIR Impulse Response">
        <figcaption className="response-caption">
          <span className="response-title">FIR Impulse Response</span>
          <span className="response-subtitle">Amplitude</span>
        </figcaption>
        <div className="fir-plot">
          <div className="fir-ylabels numeric" aria-hidden="true">
            <span>{impulse.labels[0]}</span>
            <span>{impulse.labels[1]}</span>
          </div>
          <svg viewBox={`0 0 ${FIR_PLOT_WIDTH} ${FIR_PLOT_HEIGHT}`} preserveAspectRatio="none" className="response-svg" aria-hidden="true">
            <line className="grid grid-zero" x1={0} x2={FIR_PLOT_WIDTH} y1={FIR_PLOT_HEIGHT / 2} y2={FIR_PLOT_HEIGHT / 2} />
            {single ? (
              <line
                className="impulse-point"
                x1={FIR_PLOT_WIDTH / 2}
                x2={FIR_PLOT_WIDTH / 2}
                y1={impulseY(data.coefficients[0], impulse.peak)}
                y2={impulseY(data.coefficients[0], impulse.peak)}
              />
            ) : (
              <path
                className="impulse"
                d={impulse.columns.map((c) => `M${c.x.toFixed(1)},${impulseY(c.max, impulse.peak).toFixed(1)}L${c.x.toFixed(1)},${(impulseY(c.min, impulse.peak) + 0.5).toFixed(1)}`).join("")}
              />
            )}
          </svg>
        </div>
        <div className="fir-xlabels numeric" aria-hidden="true">
          <span>0</span>
          <span>Sample index</span>
          <span>{data.coefficients.length - 1}</span>
        </div>
      </figure>
      <figure className="fir-graph" aria-label="FIR Frequency Response">
        <figcaption className="response-caption">
          <span className="response-title">FIR Frequency Response</span>
          <span className="fir-legend">
            <span className="legend-magnitude">Magnitude</span>
            <span className="legend-phase">Phase</span>
          </span>
        </figcaption>
        <div className="fir-plot">
          <div className="fir-ylabels numeric" aria-hidden="true" title="Magnitude (dB)">
            <span>{response.axis.top}</span>
            <span>{response.axis.bottom}</span>
          </div>
          <svg viewBox={`0 0 ${FIR_PLOT_WIDTH} ${FIR_PLOT_HEIGHT}`} preserveAspectRatio="none" className="response-svg" aria-hidden="true">
            {FIR_FREQUENCY_LABELS.map((l) => (
              <line key={l.hz} className="grid" x1={firX(l.hz)} x2={firX(l.hz)} y1={0} y2={FIR_PLOT_HEIGHT} />
            ))}
            <path className="phase-curve" d={response.phase} />
            <path className="curve" d={response.mag} />
          </svg>
          <div className="fir-ylabels right numeric" aria-hidden="true" title="Phase (deg)">
            <span>180</span>
            <span>−180</span>
          </div>
        </div>
        <div className="fir-axis-names" aria-hidden="true">
          <span>Magnitude (dB)</span>
          <span>Phase (deg)</span>
        </div>
        <div className="response-xlabels fir" aria-hidden="true">
          {FIR_FREQUENCY_LABELS.map((l) => (
            <span key={l.hz} className={l.hz === 20000 ? "fir-x-last" : undefined} style={{ left: `${(firX(l.hz) / FIR_PLOT_WIDTH) * 100}%` }}>
              {l.label}
            </span>
          ))}
        </div>
      </figure>
    </>
  );
}
