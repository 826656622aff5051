import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StrictMode, act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { initialAppState, useAppStore } from "../stores/appStore";
import { MemoryRouter } from "react-router";
import { DashboardPage, DashboardRoute } from "./DashboardPage";
import { answerArrival } from "../dashboard/testDeps";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  vi.useFakeTimers();
  useAppStore.setState(initialAppState());
  bridge = answerArrival(installFakeBridge())
    .script("check_gateway_status", [{ running: false }, { running: false }, { running: true }])
    .on("get_configured_model", null)
    .on("send_event_report", 1);
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  host.remove();
  vi.useRealTimers();
});

const text = () => host.textContent ?? "";
const click = (selector: string) => act(async () => host.querySelector<HTMLElement>(selector)!.click());

describe("DashboardPage", () => {
  it("starts the gateway once under StrictMode, shows the tabs, and leaves no timer behind", async () => {
    await act(async () => root.render(<StrictMode><DashboardPage /></StrictMode>));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf("start_gateway")).toHaveLength(1);
    expect(text()).toContain("Tidewell 运行中");
    expect(text()).toContain("2026.2.1");
    expect(text()).toContain("1.5 KB / 4 KB");
    expect(text()).toContain("12.5%");

    await click('[data-dashboard-tab="aimodel"]');
    expect(text()).toContain("请先选择AI服务提供商");
    await click('[data-provider="zhipu"]');
    expect(text()).toContain("API 地址");
    expect(text()).toContain("未加密");
    await click('[data-dashboard-tab="config"]');
    expect(host.querySelector<HTMLInputElement>('input[name="gatewayPort"]')!.value).toBe("4321");
    await click('[data-dashboard-tab="logs"]');
    expect(text()).toContain("Tidewell Gateway 自动启动成功");
    await click('[data-dashboard-tab="help"]');
    expect(text()).toContain("联系客服");

    act(() => root.unmount());
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["the tab a link names", { tab: "aimodel" }, "aimodel"],
    ["the home tab without one", null, "home"],
    ["the home tab for a name it does not know", { tab: "elsewhere" }, "home"],
  ])("opens on %s", async (_n, state, tab) => {
    await act(async () =>
      root.render(
        <MemoryRouter initialEntries={[{ pathname: "/dashboard", state }]}>
          <DashboardRoute />
        </MemoryRouter>,
      ),
    );
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(host.querySelector('[aria-current="page"]')!.getAttribute("data-dashboard-tab")).toBe(tab);
    expect(host.querySelector("[data-tab-content]")!.getAttribute("data-tab-content")).toBe(tab);
    // The AI model tab shows what is configured, as when it is chosen by hand.
    expect(bridge.callsOf("get_configured_model")).toHaveLength(tab === "aimodel" ? 1 : 0);
    act(() => root.unmount());
  });

  it("a configuration file that cannot be read is named in the header and on the home tab, beside the true status", async () => {
    const damaged = "Tidewell 配置文件无法读取: /home/u/.tidewell/tidewell.json（不是有效的 JSON: parse error）";
    bridge.on("check_gateway_status", { running: true, port: 4321, pid: 77, config_error: damaged });
    await act(async () => root.render(<DashboardPage />));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(host.querySelector("[data-gateway-status]")!.textContent).toBe("Tidewell 运行中");
    expect(host.querySelector("[data-config-error]")!.textContent).toBe("配置文件无法读取");
    expect(host.querySelector("[data-config-error]")!.getAttribute("title")).toBe(damaged);
    expect(host.querySelector("[data-config-error-box]")!.textContent).toContain(damaged);
    expect(bridge.callsOf("start_gateway")).toHaveLength(0);

    bridge.on("check_gateway_status", { running: true, port: 4321, pid: 77, config_error: null });
    await act(async () => vi.advanceTimersByTimeAsync(10000));
    expect(host.querySelector("[data-config-error]")).toBeNull();
    expect(host.querySelector("[data-config-error-box]")).toBeNull();
    act(() => root.unmount());
  });

  it("the logs tab opens at the newest entry of a long list", async () => {
    const proto = HTMLElement.prototype;
    const scrollTops = new WeakMap<HTMLElement, number>();
    // jsdom lays nothing out: a list taller than its box is stood in for.
    vi.spyOn(proto, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.hasAttribute("data-log-list") ? 40000 : 0;
    });
    Object.defineProperty(proto, "scrollTop", {
      configurable: true,
      get(this: HTMLElement) {
        return scrollTops.get(this) ?? 0;
      },
      set(this: HTMLElement, v: number) {
        scrollTops.set(this, v);
      },
    });
    try {
      for (let i = 1; i <= 200; i++) useAppStore.getState().addLog("info", `entry ${i}`);
      await act(async () => root.render(<DashboardPage />));
      await act(async () => vi.advanceTimersByTimeAsync(0));
      await click('[data-dashboard-tab="logs"]');
      const list = host.querySelector<HTMLElement>("[data-log-list]")!;
      expect(list.firstElementChild!.textContent).toContain("entry 1");
      expect(list.lastElementChild!.textContent).toContain(useAppStore.getState().logs[0].message);
      expect(list.scrollTop).toBe(40000);
      act(() => root.unmount());
    } finally {
      delete (proto as { scrollTop?: number }).scrollTop;
      vi.restoreAllMocks();
    }
  });
});
