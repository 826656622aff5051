// Geometry and timing of the home page's orbit banner.

export const ORBIT_RADII = [120, 160, 200] as const;
export const ROTATE_STEP_DEG = 0.5;
export const ROTATE_INTERVAL_MS = 30;
export const FEATURE_INTERVAL_MS = 3000;
export const FLASH_MS = 800;

/** Label i circles on orbit i mod 3. */
export const orbitOf = (i: number) => i % 3;

/** For each label: its orbit, its place k on that orbit and the orbit's label count n. */
export function orbitAssignment(count: number): { orbit: number; k: number; n: number }[] {
  const perOrbit = ORBIT_RADII.map((_, o) => Array.from({ length: count }, (_, i) => i).filter((i) => orbitOf(i) === o));
  return Array.from({ length: count }, (_, i) => {
    const list = perOrbit[orbitOf(i)];
    return { orbit: orbitOf(i), k: list.indexOf(i), n: list.length };
  });
}

/** Angle in degrees of the k-th of n labels at the given rotation. */
export const labelAngle = (rotation: number, k: number, n: number) => rotation + (360 / n) * k;

/** Offset from the banner's centre (screen coordinates, y downwards). */
export function labelPosition(angleDeg: number, radius: number): { x: number; y: number } {
  const t = (angleDeg * Math.PI) / 180;
  return { x: Math.cos(t) * radius, y: Math.sin(t) * radius };
}

/** The right-hand sector where dots pulse: above 315° or below 45°. */
export function inRightSector(angleDeg: number): boolean {
  const a = ((angleDeg % 360) + 360) % 360;
  return a > 315 || a < 45;
}

/** The CSS animation that turns each orbit layer (index.css). */
export const ORBIT_ANIMATION = "tw-orbit-turn";

/** One full turn: 720 steps of 0.5° every 30 ms, 21.6 s. */
export const ROTATION_PERIOD_MS = (360 / ROTATE_STEP_DEG) * ROTATE_INTERVAL_MS;

/** The rotation after `elapsedMs` of running: it moves in whole steps only. */
export const rotationAt = (elapsedMs: number) =>
  (Math.floor(Math.max(0, elapsedMs) / ROTATE_INTERVAL_MS) * ROTATE_STEP_DEG) % 360;

/** Which labels pulse at a rotation. */
export const pulsingAt = (rotation: number, assignment: { k: number; n: number }[]) =>
  assignment.map(({ k, n }) => inRightSector(labelAngle(rotation, k, n)));

/**
 * Milliseconds from `elapsedMs` until the set of pulsing labels next changes (at a step boundary),
 * so the page wakes only then instead of at every step.
 */
export function msUntilPulseChange(elapsedMs: number, assignment: { k: number; n: number }[]): number {
  const step = Math.floor(Math.max(0, elapsedMs) / ROTATE_INTERVAL_MS);
  const now = pulsingAt(rotationAt(step * ROTATE_INTERVAL_MS), assignment);
  const steps = 360 / ROTATE_STEP_DEG;
  for (let s = step + 1; s <= step + steps; s++) {
    const next = pulsingAt(rotationAt(s * ROTATE_INTERVAL_MS), assignment);
    if (next.some((p, i) => p !== now[i])) return s * ROTATE_INTERVAL_MS - elapsedMs;
  }
  return ROTATION_PERIOD_MS;
}

/** The featured card: the old one leaves (0.6 s spring), then the new one enters. */
export const CARD_SWAP_MS = 600;

// The engine reports start times rounded: within a millisecond of its place (a step is 30) an orbit is
// left alone, since every write makes the engine redo the animation's state.
const START_TOLERANCE_MS = 1;

/**
 * Starts the orbit's CSS animations on the layers given at `originMs` (document timeline time at which
 * the page's clock read 0), so the angle on screen is the one `rotationAt` gives the page: after a
 * hidden spell the engine may resume them later than the page's clock. Only these layers are asked for
 * their animations, never the whole banner: an animation once handed to script stays in the engine's
 * memory, with its element, after the element is gone, and the banner makes new ones every few seconds
 * (asking after every render grew the idle page by 9 MiB a minute). Without Web Animations (a test's
 * DOM) nothing happens.
 */
export function syncOrbit(layers: Iterable<Element>, originMs: number): void {
  for (const layer of layers) {
    if (typeof layer.getAnimations !== "function") return;
    for (const a of layer.getAnimations()) {
      if ((a as CSSAnimation).animationName !== ORBIT_ANIMATION) continue;
      if (typeof a.startTime !== "number" || Math.abs(a.startTime - originMs) > START_TOLERANCE_MS) a.startTime = originMs;
    }
  }
}
