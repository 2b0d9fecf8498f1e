// Number text as people type it: a decimal comma, "k" for thousands, the
// field's unit (or a larger or smaller one) after the number, a true minus.

/** The typed value, or the reason it is not one; null for empty text. */
export type NumberEntry = { value: number } | { reason: string } | null;

// The suffixes each field unit accepts (lower case) and what they multiply by.
const UNIT_SCALES: Record<string, Record<string, number>> = {
  Hz: { hz: 1, khz: 1000 },
  "µs": { "µs": 1, "\u03bcs": 1, us: 1, ms: 1000, s: 1e6 },
  s: { s: 1, ms: 0.001 },
  dB: { db: 1 },
  dBFS: { dbfs: 1, db: 1 },
  samples: { samples: 1, sample: 1 },
};

// How a reason names the units a field takes.
const UNIT_NAMES: Record<string, string> = {
  Hz: "Hz or kHz",
  "µs": "µs or ms",
  s: "s or ms",
};

const NUMBER = /^([+-]?(?:\d+[.,]?\d*|[.,]\d+)(?:e[+-]?\d+)?)\s*(.*)$/i;

function quoted(text: string): string {
  return `“${text.length > 16 ? `${text.slice(0, 15)}…` : text}”`;
}

/** Reads `text` for a field whose values are in `unit` (none: a plain number). */
export function parseNumberEntry(text: string, unit?: string): NumberEntry {
  // Any space (also a no-break one) may sit between number and unit.
  const t = text.trim().replace(/^\u2212/, "-").replace(/\s+/gu, " ");
  if (t === "") return null;
  const match = NUMBER.exec(t);
  // Only a word may follow the number: "1,5,2" and "1.2.3" are no numbers.
  if (!match || !/^\p{L}*$/u.test(match[2])) return { reason: `${quoted(t)} is not a number.` };
  const [, digits, suffix] = match;
  let scale = 1;
  if (suffix !== "") {
    const scales: Record<string, number> = { k: 1000, ...(unit ? (UNIT_SCALES[unit] ?? { [unit.toLowerCase()]: 1 }) : {}) };
    const found = scales[suffix.toLowerCase()];
    if (found === undefined) {
      return { reason: unit ? `Type a number in ${UNIT_NAMES[unit] ?? unit}.` : "Type a number without a unit." };
    }
    scale = found;
  }
  // 15 significant digits drop the binary noise of the scale (2.2 × 1000).
  const value = Number((Number(digits.replace(",", ".")) * scale).toPrecision(15));
  if (!Number.isFinite(value)) return { reason: "The number is too large." };
  return { value };
}
