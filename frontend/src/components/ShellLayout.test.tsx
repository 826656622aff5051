import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, useLocation, useNavigate, useNavigationType, type NavigateFunction } from "react-router";
import { AppRoutes } from "../AppRoot";
import { FakeBridge, deferred, installFakeBridge } from "../test/fakeBridge";
import { initialAppState, useAppStore } from "../stores/appStore";
import { initialUpdateState, useUpdateStore } from "../stores/updateStore";
import { UpdateDialog } from "./UpdateDialog";
import { usageReporter } from "../lib/usageReporter";
import { offerUpdate } from "../test/updateOffer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let root: Root;
let host: HTMLDivElement;

/** What the router shows, and a way to move it, as seen from inside. */
interface RouterView {
  pathname: string;
  action: string;
  navigate: NavigateFunction;
}

function Probe({ view }: { view: RouterView }) {
  view.pathname = useLocation().pathname;
  view.action = useNavigationType();
  view.navigate = useNavigate();
  return null;
}

async function mount(path = "/", beside: React.ReactNode = null) {
  const view = {} as RouterView;
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root.render(
      <MemoryRouter initialEntries={[path]}>
        <AppRoutes />
        <Probe view={view} />
        {beside}
      </MemoryRouter>,
    ),
  );
  return view;
}

const button = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
const menuItems = () => [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  useAppStore.setState(initialAppState());
  useUpdateStore.setState(initialUpdateState());
  // Reports queued by pages an earlier test showed (the dashboard's arrival) must not go first here.
  usageReporter.queue = [];
  bridge = installFakeBridge().on("plugin:app|version", "1.2.18").on("plugin:window|close", null);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("deployed check", () => {
  it.each([
    ["deployed: dashboard replaces home", true, "/", "/dashboard"],
    ["not deployed: home stays", false, "/", "/"],
    ["check fails: home stays", "!尚未实现 (not built yet)", "/", "/"],
  ])("%s", async (_n, answer, from, want) => {
    bridge.script("is_tidewell_deployed", [answer]);
    const router = await mount(from);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(router.pathname).toBe(want);
    expect(router.action).toBe(want === from ? "POP" : "REPLACE");
  });

  it("leaves a user who already went on where they are", async () => {
    const answer = deferred<boolean>();
    bridge.on("is_tidewell_deployed", () => answer.promise);
    const router = await mount("/");
    await act(async () => void router.navigate("/deploy"));
    await act(async () => answer.resolve(true));
    expect(router.pathname).toBe("/deploy");
  });

  it("asks once per page load, however the user moves", async () => {
    bridge.on("is_tidewell_deployed", false);
    const router = await mount("/");
    await act(async () => void router.navigate("/deploy"));
    await act(async () => void router.navigate("/"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(bridge.callsOf("is_tidewell_deployed")).toHaveLength(1);
    expect(router.pathname).toBe("/");
  });
});

describe("title bar and menu", () => {
  it("shows home page texts and the version", async () => {
    bridge.on("is_tidewell_deployed", false);
    await mount();
    await act(() => vi.advanceTimersByTimeAsync(10));
    const text = document.body.textContent!;
    for (const t of ["Tidewell本地部署工具", "真正能做事的", "AI私人助理", "点击开始部署", "版本: V1.2.18"]) expect(text).toContain(t);
  });

  it.each([
    [true, ["在线客服", "使用教程", "官方网站", "重新部署", "退出登录", "退出"]],
    [false, ["在线客服", "使用教程", "官方网站", "重新部署", "登录", "退出"]],
  ])("signed in %s: menu entries", async (signedIn, entries) => {
    useAppStore.setState({ isLoggedIn: signedIn });
    await mount();
    await act(async () => button("菜单").click());
    expect(menuItems()).toEqual(entries);
    await act(async () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(menuItems()).toEqual([]);
  });

  it("close reports the exit and waits at most about 2 s for the report service", async () => {
    bridge.on("send_event_report", () => new Promise(() => {}));
    await mount();
    await act(async () => button("关闭").click());
    await act(() => vi.advanceTimersByTimeAsync(1900));
    expect(bridge.callsOf("plugin:window|close")).toEqual([]);
    expect(bridge.callsOf("send_event_report").map((a) => a.m)).toContain(4);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(bridge.callsOf("plugin:window|close")).toHaveLength(1);
  });

  it.each([true, false])("under the update's cover (forced %s) the window's buttons work; what would open behind it waits", async (isForced) => {
    bridge.on("send_event_report", null);
    await mount("/", <UpdateDialog />);
    await act(async () => button("菜单").click());
    expect(menuItems()).not.toEqual([]);

    await act(async () => offerUpdate(isForced));
    const cover = document.querySelector('[role="dialog"]')!;
    expect(cover.contains(document.querySelector("header"))).toBe(false);
    expect(menuItems()).toEqual([]);
    const disabled = (label: string) => button(label).disabled;
    expect(["在线客服", "菜单", "最小化", "最大化", "关闭"].map(disabled)).toEqual([true, true, false, false, false]);
    if (!isForced) {
      await act(async () => useUpdateStore.getState().skipUpgrade());
      expect(["在线客服", "菜单"].map(disabled)).toEqual([false, false]);
    }
    await act(async () => button("关闭").click());
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(bridge.callsOf("plugin:window|close")).toHaveLength(1);
  });

  it("maximise toggles by the current state", async () => {
    bridge.script("plugin:window|is_maximized", [true, false]).on("plugin:window|unmaximize", null).on("plugin:window|maximize", null);
    await mount();
    await act(async () => button("最大化").click());
    await act(async () => button("最大化").click());
    expect(bridge.commands().filter((c) => /maximize$/.test(c))).toEqual(["plugin:window|unmaximize", "plugin:window|maximize"]);
  });
});
