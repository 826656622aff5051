import { describe, expect, it } from "vitest";
import {
  ROTATE_INTERVAL_MS,
  ROTATION_PERIOD_MS,
  inRightSector,
  labelAngle,
  labelPosition,
  msUntilPulseChange,
  orbitAssignment,
  pulsingAt,
  rotationAt,
  syncOrbit,
} from "./orbit";

describe("orbit banner", () => {
  it("puts 6, 5 and 5 labels on the three orbits, in label order", () => {
    const a = orbitAssignment(16);
    expect([0, 1, 2].map((o) => a.filter((x) => x.orbit === o).length)).toEqual([6, 5, 5]);
    expect([0, 3, 6, 9, 12, 15].map((i) => a[i])).toEqual(
      [0, 1, 2, 3, 4, 5].map((k) => ({ orbit: 0, k, n: 6 })),
    );
  });

  it.each([
    [0, 0, 6, 0],
    [10, 1, 5, 82],
    [350, 4, 5, 638],
  ])("rotation %i, label %i of %i → %i°", (rot, k, n, deg) => expect(labelAngle(rot, k, n)).toBe(deg));

  it.each([
    [0, { x: 120, y: 0 }],
    [90, { x: 0, y: 120 }],
    [180, { x: -120, y: 0 }],
  ])("%i° on the 120 px orbit (y downwards)", (deg, want) => {
    const p = labelPosition(deg, 120);
    expect(p.x).toBeCloseTo(want.x);
    expect(p.y).toBeCloseTo(want.y);
  });

  it.each([
    [0, true],
    [44.5, true],
    [45, false],
    [315, false],
    [315.5, true],
    [405, false],
    [-10, true],
  ])("%f° pulses: %s", (deg, want) => expect(inRightSector(deg)).toBe(want));

  it.each([
    [0, 0],
    [29, 0],
    [30, 0.5],
    [10800, 180],
    [21570, 359.5],
    [21600, 0],
  ])("after %i ms the rotation is %f° (0.5° every 30 ms)", (ms, deg) => expect(rotationAt(ms)).toBe(deg));

  it("turns once in 21.6 s", () => expect(ROTATION_PERIOD_MS).toBe(21600));

  it.each([0, 15, 1000, 7777, 21599])("from %i ms, the pulsing dots change exactly when announced", (from) => {
    const a = orbitAssignment(16);
    const wait = msUntilPulseChange(from, a);
    const at = (ms: number) => pulsingAt(rotationAt(ms), a);
    expect(wait).toBeGreaterThan(0);
    expect((from + wait) % ROTATE_INTERVAL_MS).toBe(0);
    // Unchanged at every step before, changed at the announced one.
    for (let t = from; t < from + wait; t += ROTATE_INTERVAL_MS) expect(at(t)).toEqual(at(from));
    expect(at(from + wait)).not.toEqual(at(from));
  });
});

describe("the orbit on the page's clock", () => {
  // A layer as the engine shows it: its CSS animations, with start times read back rounded.
  const layer = (...names: string[]) => {
    const writes: string[] = [];
    const animations = names.map((animationName) => {
      let start: number | null = 1013.4;
      return {
        animationName,
        get startTime() {
          return start === null ? null : Math.round(start * 1000) / 1000;
        },
        set startTime(t: number | null) {
          writes.push(animationName);
          start = t;
        },
      };
    });
    return { el: { getAnimations: () => animations } as unknown as Element, animations, writes };
  };

  it("starts every orbit layer at the clock's origin and leaves other animations alone", () => {
    const layers = [layer("tw-orbit-turn"), layer("tw-orbit-turn", "tw-pulse")];
    syncOrbit(layers.map((l) => l.el), 1000);
    expect(layers.map((l) => l.animations.map((a) => a.startTime))).toEqual([[1000], [1000, 1013.4]]);
    expect(layers.flatMap((l) => l.writes)).toEqual(["tw-orbit-turn", "tw-orbit-turn"]);
  });

  it("writes nothing to an orbit already within a millisecond of its place", () => {
    const l = layer("tw-orbit-turn");
    syncOrbit([l.el], 1013.0000001);
    syncOrbit([l.el], 1000);
    syncOrbit([l.el], 1000.4);
    expect(l.writes).toHaveLength(1);
    expect(l.animations[0].startTime).toBe(1000);
  });

  it("does nothing without Web Animations", () => {
    expect(() => syncOrbit([{} as Element], 1000)).not.toThrow();
  });
});
