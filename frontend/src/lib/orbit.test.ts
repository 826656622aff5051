import { describe, expect, it } from "vitest";
import {
  ROTATE_INTERVAL_MS,
  ROTATION_PERIOD_MS,
  alignToSteps,
  alignedStart,
  inRightSector,
  labelAngle,
  labelPosition,
  msUntilPulseChange,
  orbitAssignment,
  pulsingAt,
  rotationAt,
  stepEasing,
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

describe("animations on the orbit's steps", () => {
  it.each([
    [21600, "steps(720, end)"],
    [1500, "steps(50, end)"],
    [600, "steps(20, end)"],
    [500, null],
    [0, null],
  ])("a %i ms animation is sampled by %s", (ms, easing) => {
    expect(stepEasing(ms)).toBe(easing);
  });

  it.each([
    ["on a step already", 1090, 0, 1090],
    ["just after a step", 1104, 0, 1090],
    ["just before a step", 1106, 0, 1120],
    ["a delay of 80 ms starts its steps at 90", 1000, 80, 1010],
    ["a delay of 4 s starts its steps 10 ms early", 1000, 4000, 990],
  ])("%s", (_n, start, delay, want) => {
    expect(alignedStart(start, delay, 1000)).toBe(want);
    expect((want + delay - 1000) % ROTATE_INTERVAL_MS).toBe(0);
  });

  it("puts the orbit at the origin, the others on its steps, and leaves other lengths alone", () => {
    const anim = (name: string, duration: number, delay: number, startTime: number) => {
      const timing = { duration, delay, easing: "ease-in-out" };
      return {
        animationName: name,
        startTime,
        effect: { getComputedTiming: () => ({ ...timing }), updateTiming: (t: object) => Object.assign(timing, t) },
        timing,
      };
    };
    const all = [anim("tw-orbit-turn", 21600, 0, 1013), anim("tw-ray", 1500, 80, 1013), anim("tw-slogan-in", 500, 0, 1013)];
    const root = { getAnimations: () => all } as unknown as Element;
    alignToSteps(root, 1000);
    expect(all.map((a) => [a.startTime, a.timing.easing])).toEqual([
      [1000, "steps(720, end)"],
      [1010, "steps(50, end)"],
      [1013, "ease-in-out"],
    ]);
  });

  it("leaves animations already on the steps untouched, as the engine reports them", () => {
    // The engine writes `steps(n, end)` as `steps(n)` and rounds start times; a fresh write each
    // render would make it rebuild the animation every time the banner changes.
    const writes: string[] = [];
    const anim = (name: string, duration: number, delay: number) => {
      let start = 1013.4;
      let easing = "ease-in-out";
      return {
        animationName: name,
        get startTime() {
          return Math.round(start * 1000) / 1000;
        },
        set startTime(t: number) {
          writes.push(`${name} start`);
          start = t;
        },
        effect: {
          getComputedTiming: () => ({ duration, delay, easing }),
          updateTiming: (t: { easing: string }) => {
            writes.push(`${name} easing`);
            easing = t.easing.replace(/, end\)$/, ")");
          },
        },
      };
    };
    const root = { getAnimations: () => all } as unknown as Element;
    const all = [anim("tw-orbit-turn", 21600, 0), anim("tw-ray", 1500, 80)];
    const origin = 1000.0000001;
    alignToSteps(root, origin);
    expect(writes).toHaveLength(4);
    writes.length = 0;
    alignToSteps(root, origin);
    alignToSteps(root, origin);
    expect(writes).toEqual([]);
    expect(all.map((a) => [a.startTime, a.effect.getComputedTiming().easing])).toEqual([
      [1000, "steps(720)"],
      [1010, "steps(50)"],
    ]);
  });
});
