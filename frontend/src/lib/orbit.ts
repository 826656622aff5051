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

/** One full turn: 720 steps of 0.5° every 30 ms, 21.6 s. */
export const ROTATION_PERIOD_MS = (360 / ROTATE_STEP_DEG) * ROTATE_INTERVAL_MS;

/** The rotation after `elapsedMs` of running: it moves in whole steps only. */
export const rotationAt = (elapsedMs: number) =>
  (Math.floor(Math.max(0, elapsedMs) / ROTATE_INTERVAL_MS) * ROTATE_STEP_DEG) % 360;

/** Which labels pulse at a rotation. */
export const pulsingAt = (rotation: number, assignment: { k: number; n: number }[]) =>
  assignment.map(({ k, n }) => inRightSector(labelAngle(rotation, k, n)));

/** The featured card: the old one leaves (0.6 s spring), then the new one enters. */
export const CARD_SWAP_MS = 600;

export interface BannerState {
  featured: number;
  /** The card shown, how it moves, and when that motion (and the card's own loops) began. */
  card: number;
  cardMotion: "" | "in" | "out";
  cardSince: number;
  /** The label whose flash lines show, when they began, and the rotation they start from. */
  flashing: number | null;
  flashSince: number;
  flashRotation: number;
  /** For each label, when its current pulse began, or null while it does not pulse. */
  pulseSince: (number | null)[];
}

const featuredAt = (ms: number, count: number) => Math.floor(ms / FEATURE_INTERVAL_MS) % count;

/**
 * Everything about the banner that changes by the step, as a function of its running time `ms`
 * (sampled on the orbit's steps): the featured label moves on every 3 s and flashes for 0.8 s, its card
 * follows after the old one has left, and a dot in the right-hand sector that is not featured pulses.
 */
export function bannerAt(ms: number, assignment: { k: number; n: number }[]): BannerState {
  const at = Math.floor(Math.max(0, ms) / ROTATE_INTERVAL_MS) * ROTATE_INTERVAL_MS;
  const count = assignment.length;
  const turn = Math.floor(at / FEATURE_INTERVAL_MS);
  const changed = turn * FEATURE_INTERVAL_MS;
  const phase = at - changed;
  const featured = turn % count;
  const pulses = (i: number, t: number) =>
    inRightSector(labelAngle(rotationAt(t), assignment[i].k, assignment[i].n)) && i !== featuredAt(t, count);
  const pulseSince = assignment.map((_, i) => {
    if (!pulses(i, at)) return null;
    let t = at;
    while (t > 0 && pulses(i, t - ROTATE_INTERVAL_MS)) t -= ROTATE_INTERVAL_MS;
    return t;
  });
  const base = { featured, pulseSince, flashing: null, flashSince: 0, flashRotation: 0 };
  if (turn === 0) return { ...base, card: 0, cardMotion: "", cardSince: 0 };
  const flash = phase < FLASH_MS ? { flashing: featured, flashSince: changed, flashRotation: rotationAt(changed) } : {};
  const card =
    phase < CARD_SWAP_MS
      ? { card: (turn - 1) % count, cardMotion: "out" as const, cardSince: changed }
      : { card: featured, cardMotion: "in" as const, cardSince: changed + CARD_SWAP_MS };
  return { ...base, ...flash, ...card };
}
