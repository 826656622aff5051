import { describe, expect, it } from "vitest";
import { loopStyle, paintLoops } from "./bannerLoops";

const scaleOf = (t?: string) => Number(/scale\(([-\d.]+)\)/.exec(t ?? "")?.[1]);

describe("the banner's loops keep their CSS timing", () => {
  it.each([
    // loop, ms, scale, opacity
    ["pulse", 0, 1, undefined],
    ["pulse", 250, 1.3, undefined],
    ["pulse", 500, 1, undefined], // the next cycle
    ["card-dot", 500, 1.3, undefined],
    ["ripple", 0, 1, 0.6],
    ["ripple", 999.999, 2, 0],
    ["glow", 0, 1, 0.5],
    ["glow", 1000, 1.15, 0.8],
    ["glow", 2000, 1, 0.5],
  ])("%s at %f ms: scale %f, opacity %s", (loop, ms, scale, opacity) => {
    const s = loopStyle(loop, ms);
    expect(scaleOf(s.transform)).toBeCloseTo(scale, 3);
    if (opacity === undefined) expect(s.opacity).toBeUndefined();
    else expect(s.opacity).toBeCloseTo(opacity, 3);
  });

  it("eases each keyframe interval in and out (ease-in-out) and the ripple out (ease-out)", () => {
    // A quarter into the pulse's rise the scale has done less than a quarter of its way (slow start) ...
    expect(scaleOf(loopStyle("pulse", 62.5).transform)).toBeLessThan(1.075);
    // ... and is symmetric about the middle of the rise.
    expect(scaleOf(loopStyle("pulse", 62.5).transform) - 1).toBeCloseTo(1.3 - scaleOf(loopStyle("pulse", 187.5).transform), 3);
    // ease-out (0, 0, 0.58, 1): at a quarter of the time, 37.8 % of the growth.
    expect(scaleOf(loopStyle("ripple", 250).transform)).toBeCloseTo(1.378, 2);
  });

  it("flickers the rays in turn after their delay, and starts a streak after its delay", () => {
    expect(loopStyle("ray", -80)).toEqual({ opacity: 0 });
    expect(loopStyle("ray", 750).opacity).toBeCloseTo(1);
    expect(loopStyle("streak", -4000).opacity).toBe(0);
    expect(loopStyle("streak", 1500)).toEqual({ transform: "translateY(115px) rotate(45deg)", opacity: 0.8 });
    expect(loopStyle("streak", 3000 + 1500)).toEqual(loopStyle("streak", 1500));
  });

  it("grows the flash lines once and holds them gone; the soft line peaks at 40 %", () => {
    expect(loopStyle("flash", 0)).toEqual({ transform: "scaleX(0)", opacity: 0 });
    expect(loopStyle("flash", 300).opacity).toBeCloseTo(1);
    expect(loopStyle("flash-soft", 300).opacity).toBeCloseTo(0.4);
    expect(loopStyle("flash", 5000)).toEqual({ transform: "scaleX(1)", opacity: 0 });
  });

  it("springs the card in with its overshoot and out to a turned, shrunken, clear card", () => {
    expect(loopStyle("card-in", 0)).toEqual({ opacity: 0, transform: "scale(0.5) rotate(-10deg)" });
    expect(scaleOf(loopStyle("card-in", 260).transform)).toBeGreaterThan(1.02); // the bounce
    expect(loopStyle("card-in", 600)).toEqual({ opacity: 1, transform: "scale(1) rotate(0deg)" });
    expect(loopStyle("card-out", 600)).toEqual({ opacity: 0, transform: "scale(0.5) rotate(10deg)" });
  });

  it("slides a slogan in from 20 px below and out 20 px upwards in 0.5 s", () => {
    expect(loopStyle("slogan-in", 0)).toEqual({ transform: "translateY(20px)", opacity: 0 });
    expect(loopStyle("slogan-in", 500)).toEqual({ transform: "translateY(0px)", opacity: 1 });
    expect(loopStyle("slogan-out", 500)).toEqual({ transform: "translateY(-20px)", opacity: 0 });
  });

  it("turns the orbit 0.5° per 30 ms step", () => {
    expect(loopStyle("orbit", 59)).toEqual({ transform: "rotate(0.5deg)" });
  });
});

describe("paintLoops", () => {
  it("sets each marked element from its own start and delay, and writes only what changed", () => {
    document.body.innerHTML =
      '<div id=s><i data-loop="pulse" data-since="3000"></i><i data-loop="ray" data-since="0" data-delay="80"></i><i></i></div>';
    const scope = document.getElementById("s")!;
    const [pulse, ray, plain] = [...scope.querySelectorAll("i")];
    paintLoops(scope, 3250);
    expect(pulse.style.transform).toBe("scale(1.3)");
    expect(Number(ray.style.opacity)).toBeCloseTo(Number(loopStyle("ray", 3170).opacity));
    expect(plain.getAttribute("style")).toBeNull();
    // Unchanged values are not written again (a write the engine would have to look at).
    pulse.style.transform = "none";
    paintLoops(scope, 3250 + 500);
    expect(pulse.style.transform).toBe("none");
  });
});
