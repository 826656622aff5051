import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { HomePage, SLOGANS } from "./HomePage";
import { ORBIT_LABELS } from "../components/OrbitShowcase";
import { installFakeBridge } from "../test/fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;

const slogan = () => document.querySelector("section p")!;
const card = () => document.querySelector<HTMLElement>(".right-12 > div")!;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
function setHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", { value: hidden ? "hidden" : "visible", configurable: true });
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
}

beforeEach(async () => {
  vi.useFakeTimers();
  installFakeBridge().on("plugin:app|version", "1.2.18");
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<MemoryRouter><HomePage /></MemoryRouter>));
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  setHidden(false);
  vi.useRealTimers();
});

describe("home banner timing", () => {
  // Everything changes on the banner's 30 ms steps: an event due at t shows at the first step from t.
  const onStep = (t: number) => Math.ceil(t / 30) * 30;

  it("the old slogan leaves every 3.5 s, the next enters 0.5 s later, through all six in order", { timeout: 60000 }, async () => {
    expect(slogan().textContent).toBe(SLOGANS[0]);
    expect(slogan().className).not.toMatch(/tw-slogan/);
    let now = 0;
    const to = async (t: number) => {
      await advance(t - now);
      now = t;
    };
    for (let i = 1; i <= SLOGANS.length; i++) {
      const leaves = onStep(i * 3500);
      await to(leaves - 1);
      expect(slogan().className).not.toMatch(/tw-slogan-out/);
      await to(leaves);
      expect([slogan().textContent, slogan().className]).toEqual([SLOGANS[i - 1], expect.stringMatching(/tw-slogan-out/)]);
      await to(onStep(i * 3500 + 500) - 1);
      expect(slogan().textContent).toBe(SLOGANS[i - 1]);
      await to(onStep(i * 3500 + 500));
      expect([slogan().textContent, slogan().className]).toEqual([SLOGANS[i % SLOGANS.length], expect.stringMatching(/tw-slogan-in/)]);
    }
  });

  it("the featured card moves on every 3 s: the old one leaves, the new one enters after it", async () => {
    expect(card().textContent).toBe(ORBIT_LABELS[0].label);
    await advance(3000);
    expect([card().textContent, card().className]).toEqual([ORBIT_LABELS[0].label, expect.stringMatching(/tw-card-out/)]);
    await advance(600);
    expect([card().textContent, card().className]).toEqual([ORBIT_LABELS[1].label, expect.stringMatching(/tw-card-in/)]);
  });

  it("stops while the page is hidden and goes on when it is shown again", async () => {
    setHidden(true);
    expect(document.querySelector("[data-paused]")).not.toBeNull();
    await advance(20000);
    expect([slogan().textContent, card().textContent]).toEqual([SLOGANS[0], ORBIT_LABELS[0].label]);
    setHidden(false);
    expect(document.querySelector("[data-paused]")).toBeNull();
    await advance(4020); // the first step from 4 s of running time
    expect([slogan().textContent, card().textContent]).toEqual([SLOGANS[1], ORBIT_LABELS[1].label]);
  });
});

describe("the banner and the engine's animations", () => {
  // The engine keeps every animation script has laid hands on, with its element; the banner makes new
  // elements (cards, rays, pulses, flashes) every few seconds, so it never asks for any.
  let asked = 0;
  beforeAll(() => {
    Element.prototype.getAnimations = () => (asked++, []);
    Document.prototype.getAnimations = () => (asked++, []);
  });
  afterAll(() => {
    delete (Element.prototype as Partial<Element>).getAnimations;
    delete (Document.prototype as Partial<Document>).getAnimations;
  });

  it("asks for none while cards, flashes, pulses and slogans come and go, hidden or shown", { timeout: 60000 }, async () => {
    await advance(30000);
    setHidden(true);
    await advance(5000);
    setHidden(false);
    await advance(10000);
    expect(asked).toBe(0);
  });
});

describe("one clock for the whole banner", () => {
  it("changes the page only on the orbit's 30 ms steps", { timeout: 60000 }, async () => {
    const times = new Set<number>();
    const t0 = performance.now();
    const seen = new MutationObserver(() => times.add(Math.round(performance.now() - t0)));
    seen.observe(host, { attributes: true, childList: true, subtree: true });
    for (let t = 0; t < 12000; t += 7) await advance(7);
    seen.disconnect();
    expect(times.size).toBeGreaterThan(100);
    expect([...times].filter((t) => t % 30 !== 0)).toEqual([]);
  });
});
