import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, describe, expect, test, vi } from "vitest";
import { PORT_RANGE_ERROR } from "../dashboard/port";
import { machine } from "../test/deployFixture";
import { deferred, settle } from "../test/fakeBridge";
import { EventCode as E } from "../lib/usageReporter";
import { CANCEL_ARM_MS } from "./wizardModel";
import { MAX_PAGE_TEXT, utf8Length } from "../lib/pageText";
import { UpdateDialog } from "../components/UpdateDialog";
import { useAppStore } from "../stores/appStore";
import { initialUpdateState, useUpdateStore } from "../stores/updateStore";
import { DeployWizard } from "./DeployWizard";
import { linkedTab } from "../dashboard/dashboardController";
import { offerUpdate } from "../test/updateOffer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

/** The dashboard's place, showing the tab the link asked for. */
function DashboardStandIn() {
  return (
    <p data-testid="dashboard" data-tab={linkedTab(useLocation().state)}>
      dashboard
    </p>
  );
}

async function render(m: ReturnType<typeof machine>, beside: React.ReactNode = null) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => {
    root!.render(
      <MemoryRouter initialEntries={["/deploy"]}>
        <Routes>
          <Route path="/deploy" element={<DeployWizard deps={m.deps} />} />
          <Route path="/dashboard" element={<DashboardStandIn />} />
          <Route path="/" element={<p data-testid="home">home</p>} />
        </Routes>
        {beside}
      </MemoryRouter>,
    );
    await settle(50);
  });
}

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

async function click(id: string) {
  await act(async () => {
    q(id)!.click();
    await settle(300);
  });
}

describe("the wizard's page", () => {
  test("idle view, then every step to the success panel and the dashboard", async () => {
    const m = machine();
    await render(m);
    expect(q("deploy-wizard")!.dataset.runStatus).toBe("idle");
    expect((q("deploy-install-path") as HTMLInputElement).value).toBe("/home/测试 用户/kvztidewell");
    expect(q("deploy-disk")!.textContent).toBe("磁盘空间 100.0 GB / 200.0 GB 可用");
    expect(document.querySelectorAll('[data-testid="deploy-step"]')).toHaveLength(6);

    await click("deploy-start");
    expect(q("deploy-wizard")!.dataset.currentStep).toBe("4");
    expect(q("deploy-port-status")!.textContent).toBe("✅ 18789 可用");
    expect(q("deploy-api-key")).toBeNull();
    expect(q("deploy-cancel")).toBeNull();

    await act(async () => {
      const select = q("deploy-provider") as HTMLSelectElement;
      select.value = "zhipu";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(q("deploy-api-key")).not.toBeNull();

    await click("deploy-confirm");
    expect(q("deploy-success")!.textContent).toContain("http://127.0.0.1:18789/");
    expect(q("deploy-success")!.textContent).toContain("✅ Gateway 运行中");
    expect(q("deploy-configure-ai")).toBeNull();
    expect([...document.querySelectorAll('[data-testid="deploy-step"]')].map((e) => (e as HTMLElement).dataset.status)).toEqual(
      Array(6).fill("success"),
    );

    await click("deploy-open-dashboard");
    expect(q("dashboard")!.dataset.tab).toBe("home");
  });

  test("network failure panel and its retry", async () => {
    const m = machine({ official: { reachable: false, speed_kbps: 0 }, cdn: { reachable: false, speed_kbps: 0 } });
    await render(m);
    await click("deploy-start");
    expect(q("deploy-network-failure")).not.toBeNull();
    expect(q("deploy-failure")).toBeNull();
    m.bridge.on("test_network_speed", { reachable: true, speed_kbps: 2000, latency_ms: 3 });
    await click("deploy-retry");
    expect(q("deploy-network-failure")).toBeNull();
    expect(q("deploy-config-form")).not.toBeNull();
  });

  test("a double click on '开始部署' does not cancel; a deliberate click later does", async () => {
    const m = machine();
    const held = deferred<unknown>();
    m.bridge.on("is_tidewell_deployed", () => held.promise);
    await render(m);
    const clickAs = async (id: string, detail: number) =>
      act(async () => {
        q(id)!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail }));
        await settle(50);
      });
    await clickAs("deploy-start", 1);
    // The second click of the double click lands on "取消部署", which took the place of "开始部署".
    await clickAs("deploy-cancel", 2);
    expect(q("deploy-wizard")!.dataset.runStatus).toBe("running");
    // A single click right after the button appeared counts as part of the start, too.
    m.clock.now += CANCEL_ARM_MS - 1;
    await clickAs("deploy-cancel", 1);
    expect(q("deploy-wizard")!.dataset.runStatus).toBe("running");
    m.clock.now += 1;
    await clickAs("deploy-cancel", 1);
    expect(q("home")).not.toBeNull();
    expect(m.reports.at(-1)).toBe(E.DEPLOY_CANCEL);
    await act(async () => {
      held.resolve(false);
      await settle();
    });
  });

  test("while onboarding runs, the form it runs with cannot change", async () => {
    const m = machine();
    const held = deferred<unknown>();
    m.bridge.on("run_onboard", () => held.promise);
    await render(m);
    await click("deploy-start");
    await act(async () => {
      const select = q("deploy-provider") as HTMLSelectElement;
      select.value = "deepseek";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await click("deploy-confirm");
    expect(q("deploy-confirm")!.textContent).toContain("正在配置...");
    for (const id of ["deploy-provider", "deploy-api-key", "deploy-port", "deploy-daemon"])
      expect((q(id) as HTMLInputElement).disabled, id).toBe(true);
    await act(async () => {
      held.resolve(null);
      await settle(300);
    });
    expect(q("deploy-success")).not.toBeNull();
  });

  test("the general failure panel shows the reason and the recent lines; an empty support number is hidden", async () => {
    const m = machine();
    m.bridge.settings.SUPPORT_QQ = "";
    m.settings.SUPPORT_QQ = "";
    const huge = "x".repeat(3 * MAX_PAGE_TEXT);
    m.bridge.on("silent_install_node", () => {
      m.bridge.__emit("deploy:log", { line: "正在解压 node.tar.gz" });
      throw "解压失败: " + huge;
    });
    await render(m);
    await click("deploy-start");
    expect(q("deploy-failure")).not.toBeNull();
    const reason = q("deploy-failure-reason")!.textContent!;
    expect(reason.startsWith("Node.js 安装失败: 解压失败: xxx")).toBe(true);
    expect(reason.length).toBeLessThanOrEqual(MAX_PAGE_TEXT);
    expect(reason).toContain("（已截断，全文 " + utf8Length("Node.js 安装失败: 解压失败: " + huge) + " 字节）");
    expect(q("deploy-failure-lines")!.textContent).toContain("正在解压 node.tar.gz");
    // Step 3 stops turning under the panel.
    expect(document.querySelector('[data-testid="deploy-step"][data-step="3"]')!.getAttribute("data-status")).toBe("failed");
    expect(q("deploy-support-box")).not.toBeNull();
    expect(q("deploy-support-qq")).toBeNull();
    expect(document.querySelector('[title="复制QQ号"]')).toBeNull();
  });

  test("a failed download leaves no spinner on step 2 and the reason on the panel", async () => {
    const m = machine();
    m.bridge.on("download_to_file", () => {
      throw "HTTP 错误: 404 Not Found";
    });
    await render(m);
    await click("deploy-start");
    expect(q("deploy-failure")).not.toBeNull();
    expect(q("deploy-failure-reason")!.textContent).toBe("部署异常: Node.js v24.2.0 下载失败: HTTP 错误: 404 Not Found");
    expect(document.querySelector('[data-testid="deploy-step"][data-step="2"]')!.getAttribute("data-status")).toBe("failed");
    expect(document.querySelector('[data-testid="deploy-step-bar"] .animate-spin')).toBeNull();
    expect(q("deploy-support-qq")!.textContent).toContain("123456789");
  });

  test("a failed onboarding still succeeds, with a warning and the way to finish", async () => {
    const m = machine();
    m.bridge.fail("run_onboard", "onboard 失败: Error: invalid API key (401)");
    await render(m);
    await click("deploy-start");
    await click("deploy-confirm");
    expect(q("deploy-success")!.textContent).toContain("🎉 Tidewell 已成功部署！");
    expect(q("deploy-onboard-warning")!.textContent).toBe(
      "⚠️ 模型配置未完成: onboard 失败: Error: invalid API key (401)。请点击「配置AI模型」完成配置。",
    );
    await click("deploy-configure-ai");
    expect(q("dashboard")!.dataset.tab).toBe("aimodel");
  });

  test("a long onboarding error: a few lines on the panel, its buttons in reach, the whole text in the log", async () => {
    const m = machine();
    const lines = Array.from({ length: 40 }, (_, i) => `    at step${i} (/usr/lib/node_modules/tidewell/dist/onboard.js:${i}:17) ` + "细".repeat(20));
    const error = "onboard 失败: Error: provider refused\n" + lines.join("\n");
    m.bridge.fail("run_onboard", error);
    await render(m);
    await click("deploy-start");
    await click("deploy-confirm");
    const shown = q("deploy-onboard-warning")!.textContent!;
    expect(shown.startsWith("⚠️ 模型配置未完成: onboard 失败: Error: provider refused\n    at step0 ")).toBe(true);
    expect(shown).toContain("…。请点击「配置AI模型」完成配置。");
    expect(shown).toContain("完整信息见控制台的「日志中心」。");
    expect(shown.length).toBeLessThan(300);
    expect(shown.split("\n").length).toBeLessThanOrEqual(3);
    expect(q("deploy-open-dashboard")).not.toBeNull();
    expect(q("deploy-configure-ai")).not.toBeNull();
    // The log list (日志中心) holds all of it, within the page's bound.
    const logged = useAppStore.getState().logs.find((l) => l.message.startsWith("onboard 配置跳过: "))!;
    expect(logged.level).toBe("warning");
    expect(logged.message).toBe("onboard 配置跳过: " + error);
    expect(logged.message.length).toBeLessThanOrEqual(MAX_PAGE_TEXT);
  });

  test("a start refused while the last run stops: its own line, the disk line stays as it was", async () => {
    const m = machine();
    m.lock.holder = "另一个窗口正在部署 Tidewell，请等待其完成后再试";
    await render(m);
    await click("deploy-start");
    expect(q("deploy-wizard")!.dataset.runStatus).toBe("idle");
    expect(q("deploy-busy")!.textContent).toBe(m.lock.holder);
    expect(q("deploy-disk-error")).toBeNull();
    expect(q("deploy-disk")!.className).not.toContain("text-red");
    expect(m.bridge.calls.filter((c) => c.cmd === "is_tidewell_deployed")).toEqual([]);
    m.lock.holder = "";
    await click("deploy-start");
    expect(q("deploy-busy")).toBeNull();
    expect(q("deploy-wizard")!.dataset.currentStep).toBe("4");
  });

  test("an invalid port shows an inline error", async () => {
    const m = machine();
    await render(m);
    await click("deploy-start");
    await act(async () => {
      const input = q("deploy-port") as HTMLInputElement;
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setValue.call(input, "70000");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await settle();
    });
    expect(q("deploy-port-status")!.textContent).toBe(PORT_RANGE_ERROR);
  });
});

describe("an update found while a run is open", () => {
  const dialog = () => document.querySelector('[role="dialog"]');
  afterEach(() => useUpdateStore.setState(initialUpdateState()));

  test.each([
    ["forced", true, "需要升级"],
    ["optional", false, "发现新版本"],
  ])("%s: waits through step 4's form and onboarding, and is offered with the success panel", async (_n, isForced, title) => {
    const m = machine();
    m.bridge.on("get_temp_dir", "/tmp/tidewell-update").on("download_update", null).on("install_update", null);
    const onboard = deferred<unknown>();
    m.bridge.on("run_onboard", () => onboard.promise);
    await render(m, <UpdateDialog />);
    await click("deploy-start");
    expect(q("deploy-config-form")).not.toBeNull();

    // Found while the form waits for the user (a sign-in checked again, say).
    await act(async () => offerUpdate(isForced));
    expect(dialog()).toBeNull();
    await act(() => useUpdateStore.getState().startUpgrade());
    expect(useUpdateStore.getState().upgradePhase).toBe("prompt");
    expect(m.bridge.callsOf("download_update")).toEqual([]);

    await click("deploy-confirm");
    expect(dialog()).toBeNull();
    await act(async () => {
      onboard.resolve(null);
      await settle(300);
    });
    expect(q("deploy-success")).not.toBeNull();
    expect(dialog()?.textContent).toContain(title);
    expect(dialog()?.textContent).toContain("立即升级");
  });

  test("a cancelled run: offered once the stopped command has answered", async () => {
    const m = machine();
    const onboard = deferred<unknown>();
    m.bridge.on("run_onboard", () => onboard.promise).on("stop_agent_runs", 1);
    await render(m, <UpdateDialog />);
    await click("deploy-start");
    await act(async () => offerUpdate(true));
    await click("deploy-confirm");
    expect(dialog()).toBeNull();
    m.clock.now += CANCEL_ARM_MS;
    await click("deploy-cancel");
    expect(q("home")).not.toBeNull();
    // Onboarding still writes until it has stopped.
    expect(dialog()).toBeNull();
    await act(async () => {
      onboard.reject("onboard 已停止: 部署已取消");
      await settle(300);
    });
    expect(dialog()?.textContent).toContain("需要升级");
  });
});

describe("the idle animation", () => {
  test("a step every 1.2 s, the arrow before it 0.6 s later, back to the first after the sixth", async () => {
    vi.useFakeTimers();
    try {
      const m = machine();
      await render(m);
      const lit = () => [
        (document.querySelector('[data-testid="deploy-step"][data-lit]') as HTMLElement | null)?.dataset.step,
        [...document.querySelectorAll("svg[data-lit]")].length,
      ];
      expect(lit()).toEqual(["1", 0]);
      const advance = async (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
      await advance(1200);
      expect(lit()).toEqual(["2", 0]);
      await advance(600);
      expect(lit()).toEqual(["2", 1]);
      await advance(1200 * 4);
      expect(lit()[0]).toBe("6");
      await advance(1200);
      expect(lit()).toEqual(["1", 0]);
    } finally {
      vi.useRealTimers();
    }
  });
});
