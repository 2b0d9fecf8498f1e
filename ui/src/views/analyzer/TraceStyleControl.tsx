import { useState } from "react";
import { dashPattern, LINE_STYLES } from "../../core/analyzer/graphLayers";
import type { LineStyle } from "../../core/analyzer/types";
import { NumberField, PopoverButton } from "../controls";

export const TRACE_PALETTE = [
  "#111827", "#334155", "#64748b", "#94a3b8", "#cbd5e1", "#ffffff",
  "#7f1d1d", "#dc2626", "#ef4444", "#fb7185", "#f97316", "#f59e0b",
  "#854d0e", "#eab308", "#84cc16", "#22c55e", "#16a06a", "#10b981",
  "#0f766e", "#14b8a6", "#06b6d4", "#0891b2", "#0ea5e9", "#2563eb",
  "#1d4ed8", "#4f46e5", "#6366f1", "#8b5cf6", "#7e22ce", "#a855f7",
  "#c026d3", "#d946ef", "#db2777", "#ec4899", "#be123c", "#e25555",
] as const;

const PATTERN_NAMES: Record<LineStyle, string> = { solid: "Solid", dashed: "Dashed", dotted: "Dotted", dashDot: "Dash-Dot" };

export type TraceStyleChange = { color: string } | { lineWidth: number } | { lineStyle: LineStyle };

function Sample({ color, width, style, length = 28 }: { color: string; width: number; style: LineStyle; length?: number }) {
  return (
    <svg width={length} height={12} viewBox={`0 0 ${length} 12`} aria-hidden="true">
      <line x1={2} x2={length - 2} y1={6} y2={6} stroke={color} strokeWidth={width} strokeLinecap="round" strokeDasharray={dashPattern(style, width) ?? undefined} />
    </svg>
  );
}

/** Reads a typed colour: a leading "#" may be left out; anything but six hex digits is refused. */
function typedColour(text: string): string | null {
  const t = text.trim();
  const withHash = t.startsWith("#") ? t : `#${t}`;
  return /^#[0-9a-fA-F]{6}$/.test(withHash) ? withHash.toLowerCase() : null;
}

/** A swatch showing a curve's style; its popover edits colour, width and pattern. */
export function TraceStyleControl({ color, lineWidth, lineStyle, label, onChange }: {
  color: string;
  lineWidth: number;
  lineStyle: LineStyle;
  label: string;
  onChange(change: TraceStyleChange): void;
}) {
  return (
    <PopoverButton
      className="quiet small trace-style-button"
      title="Trace Style"
      label={`Trace Style of ${label}`}
      popoverClassName="trace-style-popover"
      align="left"
      content={
        <>
          <Sample color={color} width={Math.min(3, lineWidth)} style={lineStyle} length={24} />
          <span className="visually-hidden">Style of {label}</span>
        </>
      }
    >
      {() => <TraceStylePanel color={color} lineWidth={lineWidth} lineStyle={lineStyle} onChange={onChange} />}
    </PopoverButton>
  );
}

function TraceStylePanel({ color, lineWidth, lineStyle, onChange }: { color: string; lineWidth: number; lineStyle: LineStyle; onChange(change: TraceStyleChange): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const applyDraft = () => {
    if (draft === null) return;
    const next = typedColour(draft);
    setDraft(null);
    if (next && next !== color.toLowerCase()) onChange({ color: next });
  };
  const sampleWidth = Math.min(3, lineWidth);
  return (
    <div className="trace-style">
      <div className="trace-style-heading">TRACE STYLE</div>
      <div className="trace-palette" role="group" aria-label="Palette">
        {TRACE_PALETTE.map((c) => (
          <button
            key={c}
            type="button"
            className="trace-swatch"
            style={{ background: c }}
            aria-label={c}
            aria-pressed={c === color.toLowerCase()}
            onClick={() => c !== color.toLowerCase() && onChange({ color: c })}
          />
        ))}
      </div>
      <label className="trace-style-row">
        <span>Color</span>
        <input
          className="text-input numeric"
          maxLength={7}
          spellCheck={false}
          value={draft ?? color}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={applyDraft}
          onKeyDown={(e) => {
            if (e.key === "Enter") applyDraft();
          }}
        />
      </label>
      <div className="trace-style-row">
        <span>Width</span>
        <input
          type="range"
          aria-label="Width"
          min={0.5}
          max={8}
          step={0.5}
          value={lineWidth}
          onChange={(e) => onChange({ lineWidth: Number(e.target.value) })}
        />
        <div className="trace-width-field">
          <NumberField label="Line width" unit="px" value={lineWidth} min={0.5} max={8} step={0.5} precision={1} onCommit={(v) => onChange({ lineWidth: Math.round(v * 2) / 2 })} />
        </div>
      </div>
      <div className="trace-style-row">
        <span>Pattern</span>
        <div className="trace-patterns">
          {LINE_STYLES.map((s) => (
            <button key={s} type="button" className="button quiet small" aria-pressed={s === lineStyle} title={PATTERN_NAMES[s]} onClick={() => s !== lineStyle && onChange({ lineStyle: s })}>
              <Sample color="currentColor" width={sampleWidth} style={s} length={26} />
              <span className="visually-hidden">{PATTERN_NAMES[s]}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
