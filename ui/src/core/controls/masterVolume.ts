// Master volume: a fader over −100…0 dB whose every change is kept to
// −99…0 dB in 0.1 dB steps.
import { formatFixed } from "../format/numbers";
import { commitNumberText, type NumberFieldRange } from "../format/numberField";
import { constrainFaderDb, type FaderRange } from "./fader";

export const MASTER_VOLUME_FADER: FaderRange = { minDb: -100, maxDb: 0 };
/** The "Level" entry accepts the fader's range; the change itself stops at −99 dB. */
export const MASTER_VOLUME_LEVEL_FIELD: NumberFieldRange = { min: -100, max: 0, step: 0.1, precision: 1, unit: "dB" };
export const MASTER_VOLUME_FLOOR_DB = -99;

/** The value a master volume change sends. */
export function masterVolumeValue(db: number): number {
  return constrainFaderDb(db, { minDb: MASTER_VOLUME_FLOOR_DB, maxDb: MASTER_VOLUME_FADER.maxDb });
}

/** The value to send for `db` from `currentDb`, or null when nothing changes. */
export function masterVolumeChange(db: number, currentDb: number): number | null {
  const value = masterVolumeValue(db);
  return value === currentDb ? null : value;
}

/** The value to send when `text` is typed into "Level", or null (restore, nothing sent). */
export function commitMasterVolumeText(text: string, currentDb: number): number | null {
  // Compare after the −99 dB floor, so −100 typed at −99 sends nothing.
  const typed = commitNumberText(text, Number.NaN, MASTER_VOLUME_LEVEL_FIELD).value;
  return typed === null ? null : masterVolumeChange(typed, currentDb);
}

/** The master volume as the top bar shows it: one decimal and " dB". */
export function formatMasterVolume(db: number): string {
  return `${formatFixed(db, 1)} dB`;
}
