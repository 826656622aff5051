// Screen readers hear the window in Chinese too: no English name a library brings with it.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { AppRoot } from "../AppRoot";
import { installFakeBridge } from "../test/fakeBridge";
import { type TestPage, freshPage } from "../test/page";
import { useAppStore } from "../stores/appStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let page: TestPage;

beforeEach(() => {
  installFakeBridge()
    .on("is_tidewell_deployed", false)
    .on("plugin:app|version", "1.2.18")
    .on("generate_vorsk", "aabbccddeeff00112233445566778899")
    .on("get_client_device_id", { device_id: 7, member_id: 0, username: "", login_way: 1, user_token: "t" });
  page = freshPage();
});

afterEach(() => page.close());

/** Names and descriptions given to assistive technology, with the element they belong to. */
function accessibleTexts(): string[] {
  const out: string[] = [];
  for (const el of document.body.querySelectorAll("*")) {
    for (const attr of ["aria-label", "title", "alt", "placeholder", "aria-valuetext", "aria-roledescription"]) {
      const v = el.getAttribute(attr);
      if (v) out.push(`${el.tagName.toLowerCase()}[${attr}] ${v}`);
    }
    if (el.classList.contains("sr-only")) out.push(`${el.tagName.toLowerCase()}.sr-only ${el.textContent}`);
  }
  return out;
}

// Names, key names and abbreviations the window shows as they are.
const KEPT = /Tidewell|alt\+T|\bAI\b|\bQQ\b/g;

// The dialog and the toast host load on demand: slow on a busy machine, so the limit is generous.
const until = async (what: () => boolean) => {
  const end = Date.now() + 30_000;
  while (!what() && Date.now() < end) await act(() => new Promise((r) => setTimeout(r, 20)));
  expect(what()).toBe(true);
};

describe("accessible names", () => {
  it("the sign-in dialog's close button and the toast region are named in Chinese", async () => {
    await act(async () => page.root.render(<AppRoot />));
    await act(async () => useAppStore.getState().setShowLoginDialog(true));
    await until(() => !!document.querySelector('[role="dialog"]') && !!document.querySelector("section[aria-live]"));

    const close = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.querySelector(".sr-only"))!;
    expect(close.textContent).toBe("关闭");
    expect(document.querySelector("section[aria-live]")!.getAttribute("aria-label")).toBe("通知 alt+T");
    expect(accessibleTexts().filter((t) => /[A-Za-z]{2,}/.test(t.replace(/^\S+ /, "").replace(KEPT, "")))).toEqual([]);
  }, 60_000);
});
