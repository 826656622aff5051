import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StrictMode, act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { initialAppState, useAppStore } from "../stores/appStore";
import { DashboardPage } from "./DashboardPage";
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
});
