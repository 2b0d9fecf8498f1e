// One id per continuous gesture (a drag, or one key press), sent with every
// value of that gesture so the native undo history makes it one step.

let counter = 0;

/** prefix, "-", the time in ms in base 36, "-", a page-wide counter in base 36. */
export function createGestureId(prefix: string, nowMs: number = Date.now()): string {
  counter += 1;
  return `${prefix}-${Math.floor(nowMs).toString(36)}-${counter.toString(36)}`;
}
