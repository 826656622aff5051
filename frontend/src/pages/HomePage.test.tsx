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
  it("the old slogan leaves at 3.5 s, the next enters 0.5 s later, through all six in order", async () => {
    expect(slogan().textContent).toBe(SLOGANS[0]);
    expect(slogan().className).not.toMatch(/tw-slogan/);
    for (let i = 1; i <= SLOGANS.length; i++) {
      await advance(i === 1 ? 3499 : 2999);
      expect(slogan().className).not.toMatch(/tw-slogan-out/);
      await advance(1);
      expect([slogan().textContent, slogan().className]).toEqual([SLOGANS[i - 1], expect.stringMatching(/tw-slogan-out/)]);
      await advance(500);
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
    await advance(4000);
    expect([slogan().textContent, card().textContent]).toEqual([SLOGANS[1], ORBIT_LABELS[1].label]);
  });
});

describe("the banner and the engine's animations", () => {
  // The engine keeps every animation script has laid hands on; the banner makes new ones (card, rays,
  // pulses, flashes) every few seconds, so it may only ever ask for the orbit's own.
  const asked: { orbit: boolean; options?: GetAnimationsOptions }[] = [];
  beforeAll(() => {
    Element.prototype.getAnimations = function (this: Element, options?: GetAnimationsOptions) {
      asked.push({ orbit: this.classList.contains("tw-orbit-turn"), options });
      return [];
    };
  });
  afterAll(() => {
    delete (Element.prototype as Partial<Element>).getAnimations;
  });

  it("asks only the orbit layers, once each time the banner starts turning", async () => {
    expect(asked).toHaveLength(ORBIT_LABELS.length);
    // Cards, flashes, pulses entering and leaving the sector, slogans: nothing more is asked.
    await advance(30000);
    expect(asked).toHaveLength(ORBIT_LABELS.length);
    setHidden(true);
    await advance(5000);
    setHidden(false);
    await advance(10000);
    expect(asked).toHaveLength(2 * ORBIT_LABELS.length);
    expect(asked.every((a) => a.orbit && !a.options?.subtree)).toBe(true);
  });
});
