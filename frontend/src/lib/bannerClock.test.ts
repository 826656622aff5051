import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStepClock } from "./bannerClock";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the banner's step clock", () => {
  it("wakes its listeners once per 30 ms step, on the step, only while running", () => {
    const clock = createStepClock();
    const seen: [number, number][] = [];
    const t0 = performance.now();
    clock.listen((ms) => seen.push([ms, performance.now() - t0]));
    vi.advanceTimersByTime(100);
    expect(seen).toEqual([]);
    clock.setRunning(true);
    vi.advanceTimersByTime(95);
    expect(seen).toEqual([
      [30, 130],
      [60, 160],
      [90, 190],
    ]);
  });

  it("keeps its time while stopped and goes on from it", () => {
    const clock = createStepClock();
    const seen: number[] = [];
    clock.listen((ms) => seen.push(ms));
    clock.setRunning(true);
    vi.advanceTimersByTime(75);
    clock.setRunning(false);
    vi.advanceTimersByTime(1000);
    expect(clock.now()).toBe(60);
    clock.setRunning(true);
    vi.advanceTimersByTime(20); // 95 ms of running time
    expect(seen).toEqual([30, 60, 90]);
  });

  it("holds a chosen moment, then runs on from it", () => {
    const clock = createStepClock();
    const seen: number[] = [];
    clock.listen((ms) => seen.push(ms));
    clock.setRunning(true);
    clock.hold(4200);
    vi.advanceTimersByTime(500);
    expect(seen).toEqual([4200]);
    clock.hold(null);
    vi.advanceTimersByTime(30);
    expect(seen).toEqual([4200, 4230]);
  });
});
