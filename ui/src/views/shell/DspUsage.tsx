import { useEffect, useState } from "react";
import {
  SAMPLE_INTERVAL_MS,
  addLoadSample,
  callbackBudget,
  chartPoints,
  formatBufferSize,
  formatSampleRate,
  loadStatistics,
  percent,
  processingTime,
  type LoadSample,
} from "../../core/shell/dspPerformance";
import { Popover } from "../controls/Popover";
import { useMeters, useServices, useSession } from "./services";
import { useTickedValue } from "./useTickedValue";

const selectPercent = (m: { dsp: { currentPercent: number } }) => m.dsp.currentPercent;

/** The top bar's read-out; it re-renders at the display tick, and only when the figure changes. */
export function DspUsageButton(props: { open: boolean; onToggle: () => void; onClose: () => void }) {
  const current = useTickedValue(selectPercent);
  const [anchor, setAnchor] = useState<HTMLButtonElement | null>(null);
  return (
    <>
      <button
        ref={setAnchor}
        className={`button quiet dsp-usage ${current >= 100 ? "is-warning" : ""}`}
        aria-haspopup="dialog"
        aria-expanded={props.open}
        title="DSP Performance"
        onClick={props.onToggle}
      >
        <span className="dsp-usage-label">DSP Usage</span>
        <span className="dsp-usage-value numeric">{percent(current)}</span>
      </button>
      {props.open && (
        <Popover anchor={anchor} label="DSP Performance" onClose={props.onClose} className="dsp-popover">
          <DspPerformance />
        </Popover>
      )}
    </>
  );
}

function DspPerformance() {
  const { meters } = useServices();
  const { state } = useSession();
  const { dsp } = useMeters();
  const running = state.running;
  const [history, setHistory] = useState<LoadSample[]>([]);

  useEffect(() => {
    if (!running) return;
    setHistory([]);
    const sample = () =>
      setHistory((h) => addLoadSample(h, { timeMs: performance.now(), percent: meters.getSnapshot().dsp.currentPercent }));
    sample();
    const timer = window.setInterval(sample, SAMPLE_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [running, meters]);

  const stats = loadStatistics(history, dsp.currentPercent);
  const points = chartPoints(history, history.length ? history[history.length - 1].timeMs : 0);
  const line = points.map(([x, y]) => `${(x * 100).toFixed(2)},${(y * 100).toFixed(2)}`).join(" ");
  const rows: [string, string, boolean?][] = [
    ["Current Load", percent(stats.current), stats.current >= 100],
    ["10 s Average", percent(stats.average)],
    ["10 s Peak", percent(stats.peak)],
    ["Headroom", percent(stats.headroom)],
    ["Processing Time", processingTime(dsp.callbackTimeMs, running)],
    ["Callback Budget", callbackBudget(state.bufferSize, state.sampleRateHz)],
    ["Sample Rate", formatSampleRate(state.sampleRateHz)],
    ["Buffer Size", formatBufferSize(state.bufferSize)],
    ["Deadline Misses", String(dsp.deadlineMisses), dsp.deadlineMisses > 0],
  ];
  return (
    <div className="dsp-performance">
      <div className="popover-header">
        <h3>DSP Performance</h3>
        <span className={`status-pill ${running ? "is-running" : ""}`}>{running ? "Running" : "Stopped"}</span>
      </div>
      <figure className="dsp-chart">
        <svg viewBox="0 0 100 100" preserveAspectRatio="none" role="img" aria-label="DSP load over the last 10 seconds">
          <line className="dsp-chart-guide" x1="0" x2="100" y1="80" y2="80" />
          <line className="dsp-chart-guide" x1="0" x2="100" y1="50" y2="50" />
          {points.length > 1 && <polyline className="dsp-chart-line" points={line} vectorEffect="non-scaling-stroke" />}
        </svg>
        <span className="dsp-chart-label top">100%</span>
        <figcaption className="dsp-chart-label bottom">10 seconds</figcaption>
      </figure>
      <dl className="dsp-figures">
        {rows.map(([name, value, warn]) => (
          <div key={name} className={warn ? "is-warning" : undefined}>
            <dt>{name}</dt>
            <dd className="numeric">{value}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
