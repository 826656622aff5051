// The home page's one clock: it counts the page's running time (not while the window is hidden) and
// wakes its listeners once per 30 ms step, on the step, so everything the banner changes changes
// together and the engine draws at most one frame per step.
import { ROTATE_INTERVAL_MS } from "./orbit";

export const STEP_MS = ROTATE_INTERVAL_MS;

/** The start of the step that holds `ms`. */
export const stepStart = (ms: number) => Math.floor(Math.max(0, ms) / STEP_MS) * STEP_MS;

type Listener = (ms: number) => void;

export interface StepClock {
  /** Running time at the current step (a multiple of STEP_MS). */
  now(): number;
  /** Calls `fn` at every step with its time; answers the function that ends it. */
  listen(fn: Listener): () => void;
  /** Runs (the page is visible) or stops (hidden); stopping keeps the time reached. */
  setRunning(on: boolean): void;
  /** Shows one moment and stays there (null: runs on from it), for pictures of the banner. */
  hold(ms: number | null): void;
}

export function createStepClock(): StepClock {
  const listeners = new Set<Listener>();
  let before = 0; // running time gathered before the current run
  let since: number | null = null; // performance.now() when the current run began
  let held: number | null = null;
  let last = -1;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const elapsed = () => held ?? before + (since === null ? 0 : performance.now() - since);
  const fire = () => {
    const at = stepStart(elapsed());
    if (at === last) return;
    last = at;
    for (const fn of [...listeners]) fn(at);
  };
  const schedule = () => {
    clearTimeout(timer);
    timer = undefined;
    if (since === null || held !== null) return;
    // A timer may wake a little early: the next step is then still ahead and is waited for again.
    const wait = STEP_MS - (elapsed() % STEP_MS);
    timer = setTimeout(() => {
      fire();
      schedule();
    }, wait);
  };

  return {
    now: () => stepStart(elapsed()),
    listen(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    setRunning(on) {
      if (on === (since !== null)) return;
      if (on) since = performance.now();
      else {
        before = elapsed();
        since = null;
      }
      schedule();
    },
    hold(ms) {
      if (ms === null && held !== null) {
        before = held;
        if (since !== null) since = performance.now();
      }
      held = ms;
      fire();
      schedule();
    },
  };
}
