import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { FakeBridge, installFakeBridge } from "../test/fakeBridge";
import { type TestPage, freshPage } from "../test/page";
import { useAppStore } from "../stores/appStore";
import { DeviceNotice } from "./DeviceNotice";
import { GlobalLayer, STARTUP_OVERLAY_MAX_MS } from "./GlobalLayer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const VORSK = "aabbccddeeff00112233445566778899";
const DEVICE = { device_id: 77, member_id: 0, username: "", login_way: 1, user_token: "device-token" };

let bridge: FakeBridge;
let page: TestPage;

const overlayShown = () => document.body.textContent!.includes("正在初始化设备信息...");
const retryButton = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "重试");

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  bridge = installFakeBridge().on("generate_vorsk", VORSK);
  page = freshPage();
});

afterEach(() => {
  page.close();
  vi.useRealTimers();
});

describe("device start-up", () => {
  it("covers the page only briefly, keeps trying behind it, and offers a retry when it fails", async () => {
    bridge.fail("get_client_device_id", "网络请求失败: error sending request for url (x)");
    // The shell shows the notice in its flow, under the title bar.
    await act(async () =>
      page.root.render(
        <>
          <GlobalLayer />
          <DeviceNotice />
        </>,
      ),
    );
    expect(overlayShown()).toBe(true);

    await act(() => vi.advanceTimersByTimeAsync(STARTUP_OVERLAY_MAX_MS));
    expect(overlayShown()).toBe(false);
    expect(useAppStore.getState()).toMatchObject({ appStateMachine: "INIT", isDeviceLoading: true });
    expect(retryButton()).toBeUndefined();

    await act(() => vi.advanceTimersByTimeAsync(8000));
    expect(useAppStore.getState().appStateMachine).toBe("DEVICE_FAILED");
    expect(bridge.callsOf("get_client_device_id")).toHaveLength(4);
    expect(document.body.textContent).toContain("设备注册失败");
    expect(overlayShown()).toBe(false);

    bridge.on("get_client_device_id", DEVICE);
    await act(async () => retryButton()!.click());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(useAppStore.getState()).toMatchObject({ appStateMachine: "DEVICE_READY", serverDeviceId: 77 });
    expect(retryButton()).toBeUndefined();
    expect(document.body.textContent).not.toContain("设备注册失败");
  });
});
