// Hold-to-repeat for stepper buttons. A click steps once; holding repeats
// faster and with larger steps the longer it lasts, and the click that ends a
// repeating hold adds nothing.

/** Delay before the first repeat, and the phases after the press (ms). */
export const REPEAT_DELAY_MS = 550;
export const REPEAT_PHASES: readonly { fromMs: number; everyMs: number; steps: number }[] = [
  { fromMs: 2600, everyMs: 70, steps: 5 },
  { fromMs: 1500, everyMs: 90, steps: 2 },
  { fromMs: 0, everyMs: 120, steps: 1 },
];

function phaseAt(elapsedMs: number) {
  return REPEAT_PHASES.find((p) => elapsedMs >= p.fromMs) ?? REPEAT_PHASES[REPEAT_PHASES.length - 1];
}

export interface StepRepeatOptions {
  /** Called for every repeat with the number of steps to take. */
  onStep(steps: number): void;
  now?: () => number;
}

export interface StepRepeat {
  /** The pointer went down on the button. */
  press(): void;
  /** The pointer went up or away; repeating stops. */
  release(): void;
  /** The button's click: true when it should step once (it did not end a repeating hold). */
  takeClick(): boolean;
  destroy(): void;
}

export function createStepRepeat({ onStep, now = () => Date.now() }: StepRepeatOptions): StepRepeat {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pressedAt = 0;
  let repeated = false;

  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const tick = () => {
    const phase = phaseAt(now() - pressedAt);
    repeated = true;
    onStep(phase.steps);
    // Chained so that each interval follows the phase reached at that moment.
    timer = setTimeout(tick, phaseAt(now() - pressedAt).everyMs);
  };

  return {
    press() {
      stop();
      pressedAt = now();
      repeated = false;
      timer = setTimeout(tick, REPEAT_DELAY_MS);
    },
    release: stop,
    takeClick() {
      const fresh = !repeated;
      repeated = false;
      return fresh;
    },
    destroy: stop,
  };
}
