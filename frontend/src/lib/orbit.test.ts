import { describe, expect, it } from "vitest";
import {
  ROTATION_PERIOD_MS,
  bannerAt,
  inRightSector,
  labelAngle,
  labelPosition,
  orbitAssignment,
  pulsingAt,
  rotationAt,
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

  const a = orbitAssignment(16);

  it("moves the featured label on every 3 s, flashes it for 0.8 s, and swaps the card after the old one left", () => {
    expect(bannerAt(2990, a)).toMatchObject({ featured: 0, card: 0, cardMotion: "", flashing: null });
    expect(bannerAt(3000, a)).toMatchObject({ featured: 1, card: 0, cardMotion: "out", cardSince: 3000, flashing: 1, flashSince: 3000 });
    expect(bannerAt(3570, a)).toMatchObject({ card: 0, cardMotion: "out", flashing: 1 });
    expect(bannerAt(3600, a)).toMatchObject({ card: 1, cardMotion: "in", cardSince: 3600, flashing: 1 });
    expect(bannerAt(3780, a)).toMatchObject({ flashing: 1 });
    expect(bannerAt(3810, a)).toMatchObject({ flashing: null, card: 1 });
    // All 16 labels in 48 s, then label 0 again.
    expect(bannerAt(48000, a)).toMatchObject({ featured: 0, card: 15, cardMotion: "out" });
    // The flash starts where the dot stood when it was featured.
    expect(bannerAt(9100, a).flashRotation).toBe(rotationAt(9000));
  });

  it("changes only on the orbit's steps", () => {
    for (const t of [0, 2999, 3001, 3599, 3601, 7777, 21599]) {
      const step = Math.floor(t / 30) * 30;
      expect(bannerAt(t, a)).toEqual(bannerAt(step, a));
    }
  });

  it("pulses a dot that is not featured from the step it entered the right-hand sector", () => {
    const featuredAt = (t: number) => Math.floor(t / 3000) % 16;
    const pulses = (i: number, t: number) => pulsingAt(rotationAt(t), a)[i] && i !== featuredAt(t);
    for (let t = 0; t < 48000; t += 1230) {
      bannerAt(t, a).pulseSince.forEach((since, i) => {
        expect(since !== null).toBe(pulses(i, t));
        if (since === null) return;
        // It pulsed at every step from then on, and not at the step before.
        for (let u = since; u <= t; u += 30) expect(pulses(i, u)).toBe(true);
        if (since > 0) expect(pulses(i, since - 30)).toBe(false);
      });
    }
  });
});
