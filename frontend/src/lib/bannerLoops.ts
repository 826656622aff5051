// The home banner's loops as values over time, drawn from script on the orbit's 30 ms steps (one clock
// for the whole banner: the engine then draws at most one frame per step). Each loop keeps the timing of
// the CSS animation it replaces: its duration, its keyframes and their easing (per keyframe interval,
// as CSS applies it), and its fill.
import { easeInOut, easeOut } from "framer-motion";
import { rotationAt } from "./orbit";

type Ease = (t: number) => number;
const linear: Ease = (t) => t;

/** A property's keyframes: offsets in [0, 1], values, one easing for every interval. */
function track(offsets: number[], values: number[], ease: Ease) {
  return (p: number) => {
    let k = 0;
    while (k < offsets.length - 2 && p >= offsets[k + 1]) k++;
    const q = (p - offsets[k]) / (offsets[k + 1] - offsets[k]);
    return values[k] + (values[k + 1] - values[k]) * ease(Math.min(1, Math.max(0, q)));
  };
}

// framer-motion's spring of 0.6 s with bounce 0.3, sampled every 20 ms (31 points, linear between).
const SPRING = [
  0, 0.046, 0.157, 0.299, 0.448, 0.59, 0.715, 0.818, 0.898, 0.958, 0.999, 1.026, 1.04, 1.046, 1.045, 1.041, 1.035,
  1.028, 1.021, 1.015, 1.01, 1.006, 1.003, 1.001, 0.999, 0.998, 0.998, 0.998, 0.998, 0.998, 1,
];
const spring: Ease = (t) => {
  const x = Math.min(1, Math.max(0, t)) * (SPRING.length - 1);
  const i = Math.min(SPRING.length - 2, Math.floor(x));
  return SPRING[i] + (SPRING[i + 1] - SPRING[i]) * (x - i);
};

export interface LoopStyle {
  transform?: string;
  opacity?: number;
}

/** A property's keyframes (offsets in [0, 1], values) and the easing of every interval. */
type Track = [number[], number[], Ease];
const T = (values: number[], ease: Ease = easeInOut): Track => [values.length === 3 ? [0, 0.5, 1] : [0, 1], values, ease];

interface Loop {
  ms: number;
  /** Repeats; otherwise holds its last value after the end. */
  repeat?: boolean;
  /** Shown before the start (a delay): the element's resting style. */
  rest?: LoopStyle;
  // Transform parts, written in this order, and opacity.
  y?: Track;
  scale?: Track;
  scaleX?: Track;
  rotate?: Track;
  opacity?: Track;
}

const pulse = T([1, 1.3, 1]);
const cardIn: Loop = { ms: 600, scale: T([0.5, 1], spring), rotate: T([-10, 0], spring), opacity: T([0, 1], spring) };
const cardOut: Loop = { ms: 600, scale: T([1, 0.5], spring), rotate: T([0, 10], spring), opacity: T([1, 0], spring) };
const flash = (peak: number): Loop => ({ ms: 600, scaleX: T([0, 1], easeOut), opacity: T([0, peak, 0], easeOut) });
const streakRest = { transform: "translateY(0px) rotate(45deg)", opacity: 0 };

export const LOOPS: Record<string, Loop> = {
  pulse: { ms: 500, repeat: true, scale: pulse },
  "card-dot": { ms: 1000, repeat: true, scale: pulse },
  ripple: { ms: 1000, repeat: true, scale: T([1, 2], easeOut), opacity: T([0.6, 0], easeOut) },
  glow: { ms: 2000, repeat: true, scale: T([1, 1.15, 1]), opacity: T([0.5, 0.8, 0.5]) },
  ray: { ms: 1500, repeat: true, rest: { opacity: 0 }, opacity: T([0, 1, 0]) },
  streak: { ms: 3000, repeat: true, rest: streakRest, y: T([0, 230], linear), rotate: T([45, 45]), opacity: T([0, 0.8, 0], linear) },
  flash: flash(1),
  "flash-soft": flash(0.4),
  "card-in": cardIn,
  "card-out": cardOut,
  "slogan-in": { ms: 500, y: T([20, 0]), opacity: T([0, 1]) },
  "slogan-out": { ms: 500, y: T([0, -20]), opacity: T([1, 0]) },
};

const n = (x: number) => Number(x.toFixed(4));
const UNITS = { y: ["translateY(", "px)"], scale: ["scale(", ")"], scaleX: ["scaleX(", ")"], rotate: ["rotate(", "deg)"] } as const;

/** The style of a loop `localMs` after its start (negative: still waiting for its delay). */
export function loopStyle(name: string, localMs: number): LoopStyle {
  if (name === "orbit") return { transform: `rotate(${rotationAt(localMs)}deg)` };
  const loop = LOOPS[name];
  if (!loop) return {};
  if (localMs < 0 && loop.rest) return loop.rest;
  const p = loop.repeat ? (localMs % loop.ms) / loop.ms : Math.min(1, Math.max(0, localMs) / loop.ms);
  const parts = (Object.keys(UNITS) as (keyof typeof UNITS)[]).flatMap((k) => {
    const t = loop[k];
    return t ? [UNITS[k][0] + n(track(...t)(p)) + UNITS[k][1]] : [];
  });
  const out: LoopStyle = {};
  if (parts.length) out.transform = parts.join(" ");
  if (loop.opacity) out.opacity = n(track(...loop.opacity)(p));
  return out;
}

// What each element was last given, so a step writes only what changed.
const written = new WeakMap<HTMLElement, string>();

/**
 * Sets every loop element under `scope` (marked `data-loop`, started at `data-since` ms of the banner's
 * running time, after `data-delay` ms) to its value at `ms`.
 */
export function paintLoops(scope: ParentNode, ms: number): void {
  for (const el of scope.querySelectorAll<HTMLElement>("[data-loop]")) {
    const local = ms - Number(el.dataset.since ?? 0) - Number(el.dataset.delay ?? 0);
    const s = loopStyle(el.dataset.loop!, local);
    const key = `${s.transform ?? ""}|${s.opacity ?? ""}`;
    if (written.get(el) === key) continue;
    written.set(el, key);
    if (s.transform !== undefined) el.style.transform = s.transform;
    if (s.opacity !== undefined) el.style.opacity = String(s.opacity);
  }
}
