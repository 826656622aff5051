import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EventCode } from "../lib/usageReporter";
import { useAppStore } from "../stores/appStore";
import { DashboardController } from "./dashboardController";
import { answerArrival, harness, type Harness } from "./testDeps";

const RUNNING = { running: true, port: 4321, pid: null };
const STOPPED = { running: false, port: 4321, pid: null };

let h: Harness;
let dash: DashboardController;

async function arrive(): Promise<void> {
  dash = new DashboardController(h.deps);
  await dash.start();
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  h = harness();
  answerArrival(h.bridge);
});

afterEach(() => {
  dash?.dispose();
  vi.useRealTimers();
});

describe("arrival", () => {
  it("a gateway that answers is shown running and not started again", async () => {
    h.bridge.on("check_gateway_status", RUNNING);
    await arrive();
    const s = dash.gateway.getState();
    expect(s.status).toBe("running");
    expect(s.version).toBe("2026.2.1");
    expect(s.figures?.cpu_usage).toBe(12.5);
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(0);
    expect(h.report).toHaveBeenCalledWith(EventCode.ENTER_DASHBOARD);
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(4321);
    expect(useAppStore.getState().deploymentConfig).toMatchObject({ installPath: "/home/u/kvztidewell", tidewellWorkDir: "/home/u/.tidewell" });
    // Every call that takes a program sends null: the back end finds the deployment.
    for (const c of h.bridge.calls.filter((c) => "tidewellBin" in c.args)) expect(c.args.tidewellBin).toBeNull();
  });

  it("安装路径 is the root the deployment recorded; the default only when none is", async () => {
    h.bridge.on("check_gateway_status", RUNNING).on("get_install_root", "/data/我的 部署");
    await arrive();
    expect(useAppStore.getState().deploymentConfig.installPath).toBe("/data/我的 部署");
    dash.dispose();
    h.bridge.on("get_install_root", null);
    await arrive();
    expect(useAppStore.getState().deploymentConfig.installPath).toBe("/home/u/kvztidewell");
  });

  it("a gateway that never comes up gets three starts 3 s apart, then the failure box; 重新尝试 runs again", async () => {
    h.bridge.on("check_gateway_status", STOPPED);
    h.bridge.fail("start_gateway", "Gateway 启动失败: 服务无法正常运行，请检查日志或运行 tidewell doctor");
    await arrive();
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(1);
    expect(dash.gateway.getState().autoStart).toMatchObject({ trying: true, attempt: 1 });
    await vi.advanceTimersByTimeAsync(2999);
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(2);
    expect(dash.gateway.getState().autoStart.attempt).toBe(2);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(60000);
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(3);

    const e = "Gateway 启动失败: 服务无法正常运行，请检查日志或运行 tidewell doctor";
    expect(h.logs()).toEqual([
      { level: "warning", message: `Tidewell 启动尝试 1/3 失败: ${e}，3秒后重试...` },
      { level: "warning", message: `Tidewell 启动尝试 2/3 失败: ${e}，3秒后重试...` },
      { level: "error", message: `Tidewell 自动启动失败（已重试3次）: ${e}` },
    ]);
    expect(dash.gateway.getState()).toMatchObject({ status: "stopped", autoStart: { trying: false, failed: true, lastError: e } });

    // The retry: this time the gateway comes up.
    h.bridge.on("start_gateway", true).on("check_gateway_status", RUNNING);
    await dash.gateway.retryAutoStart();
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(4);
    expect(dash.gateway.getState()).toMatchObject({ status: "running", autoStart: { trying: false, failed: false } });
    expect(h.logs().at(-1)).toEqual({ level: "success", message: "Tidewell Gateway 自动启动成功" });
  });

  it("a start that succeeds but leaves the gateway silent counts as a failed try", async () => {
    h.bridge.on("check_gateway_status", STOPPED);
    await arrive();
    await vi.advanceTimersByTimeAsync(6000);
    expect(h.logs()[0].message).toBe("Tidewell 启动尝试 1/3 失败: Error: 启动后状态检测为未运行，3秒后重试...");
    expect(dash.gateway.getState().autoStart.lastError).toBe("Error: 启动后状态检测为未运行");
  });

  it("a React double mount starts nothing twice, and unmounting stops every timer", async () => {
    h.bridge.on("check_gateway_status", STOPPED);
    const first = new DashboardController(h.deps);
    void first.start();
    first.dispose(); // StrictMode's immediate clean-up
    await arrive();
    expect(h.report.mock.calls.filter(([c]) => c === EventCode.ENTER_DASHBOARD)).toHaveLength(1);
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(1);
    dash.dispose();
    const sent = h.bridge.calls.length;
    await vi.advanceTimersByTimeAsync(120000);
    expect(h.bridge.calls.length).toBe(sent);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("a configuration file that cannot be read", () => {
  const DAMAGED = "Tidewell 配置文件无法读取: /home/u/.tidewell/tidewell.json（不是有效的 JSON: parse error）";

  it("is shown beside the status the process gives, and goes once the file reads again", async () => {
    h.bridge.on("check_gateway_status", { running: true, port: 4321, pid: 77, config_error: DAMAGED });
    await arrive();
    expect(dash.gateway.getState()).toMatchObject({ status: "running", configError: DAMAGED });
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(0);
    h.bridge.on("check_gateway_status", RUNNING);
    await vi.advanceTimersByTimeAsync(10000);
    expect(dash.gateway.getState()).toMatchObject({ status: "running", configError: null });
  });

  it("with the gateway stopped, no start is tried: it could only be refused", async () => {
    h.bridge.on("check_gateway_status", { running: false, port: null, pid: null, config_error: DAMAGED });
    await arrive();
    await vi.advanceTimersByTimeAsync(20000);
    expect(h.bridge.callsOf("start_gateway")).toHaveLength(0);
    expect(dash.gateway.getState()).toMatchObject({ status: "stopped", configError: DAMAGED, autoStart: { trying: false, failed: false } });
    // A start the user asks for goes to the back end, which says why it refuses.
    h.bridge.fail("start_gateway", "无法启动 Gateway: " + DAMAGED);
    await dash.gateway.runAction("start");
    expect(h.logs().at(-1)).toEqual({ level: "error", message: "服务启动失败: 无法启动 Gateway: " + DAMAGED });
    expect(dash.gateway.getState()).toMatchObject({ status: "stopped", configError: DAMAGED });
  });

  it("a failed check keeps the last word on the file; an answer after a restart replaces it", async () => {
    h.bridge.on("check_gateway_status", { running: true, config_error: DAMAGED });
    await arrive();
    h.bridge.fail("check_gateway_status", "boom");
    await vi.advanceTimersByTimeAsync(10000);
    expect(dash.gateway.getState()).toMatchObject({ status: "stopped", configError: DAMAGED });
    h.bridge.on("check_gateway_status", RUNNING);
    await dash.gateway.runAction("restart");
    expect(dash.gateway.getState()).toMatchObject({ status: "running", configError: null });
  });
});

describe("polls and actions", () => {
  it("polls figures every 5 s and status every 10 s, and a user stop suspends the status poll", async () => {
    h.bridge.on("check_gateway_status", RUNNING);
    await arrive();
    const checks = () => h.bridge.callsOf("check_gateway_status").length;
    const figures = () => h.bridge.callsOf("get_system_resources").length;
    const [c0, f0] = [checks(), figures()];
    await vi.advanceTimersByTimeAsync(10000);
    expect(checks()).toBe(c0 + 1);
    expect(figures()).toBe(f0 + 2);
    expect(dash.gateway.getState().uptimeSeconds).toBe(10);

    await dash.gateway.runAction("stop");
    expect(dash.gateway.getState().status).toBe("stopped");
    expect(h.logs().at(-1)).toEqual({ level: "info", message: "Tidewell Gateway 已停止" });
    // Someone starts the gateway elsewhere: the page keeps showing the user's stop.
    const c1 = checks();
    await vi.advanceTimersByTimeAsync(30000);
    expect(checks()).toBe(c1);
    expect(dash.gateway.getState().status).toBe("stopped");

    await dash.gateway.runAction("start");
    expect(dash.gateway.getState().status).toBe("running");
    await vi.advanceTimersByTimeAsync(10000);
    expect(checks()).toBe(c1 + 1);
    expect(h.report).toHaveBeenCalledWith(EventCode.GATEWAY_STOP);
    expect(h.report).toHaveBeenCalledWith(EventCode.GATEWAY_START);
  });

  it("a poll sent before the user's stop does not paint the gateway running afterwards", async () => {
    h.bridge.on("check_gateway_status", RUNNING);
    await arrive();
    let answer!: (v: unknown) => void;
    h.bridge.on("check_gateway_status", () => new Promise((r) => (answer = r)));
    await vi.advanceTimersByTimeAsync(10000); // the poll is in flight
    await dash.gateway.runAction("stop");
    answer(RUNNING);
    await vi.advanceTimersByTimeAsync(0);
    expect(dash.gateway.getState().status).toBe("stopped");
  });

  it.each([
    ["start", "start_gateway", "服务启动失败: boom", "stopped", false],
    ["restart", "restart_gateway", "服务重启失败: boom", "stopped", false],
    ["stop", "stop_gateway", "服务停止失败: boom", "running", true],
  ] as const)("a failed %s logs its text and settles the status", async (action, cmd, text, status, stillStopped) => {
    h.bridge.on("check_gateway_status", RUNNING);
    await arrive();
    h.bridge.fail(cmd, "boom");
    h.bridge.on("check_gateway_status", STOPPED);
    const checksBefore = h.bridge.callsOf("check_gateway_status").length;
    await dash.gateway.runAction(action);
    expect(h.logs().at(-1)).toEqual({ level: "error", message: text });
    expect(dash.gateway.getState()).toMatchObject({ status, pending: null });
    expect(dash.gateway.isUserStopped).toBe(stillStopped);
    // Start and restart check once more; a failed stop leaves everything as it was.
    expect(h.bridge.callsOf("check_gateway_status").length - checksBefore).toBe(action === "stop" ? 0 : 1);
  });

  it("a restart is logged as done whatever the check then finds", async () => {
    h.bridge.on("check_gateway_status", RUNNING);
    await arrive();
    h.bridge.on("check_gateway_status", STOPPED);
    await dash.gateway.runAction("restart");
    expect(dash.gateway.getState().status).toBe("stopped");
    expect(h.logs().at(-1)).toEqual({ level: "success", message: "Tidewell Gateway 已重启" });
  });
});

describe("chat window", () => {
  function windowsFake() {
    const open: string[] = [];
    h.bridge
      .on("plugin:webview|create_webview_window", (a) => {
        // As the shell does: a label already open is brought forward, not opened twice.
        const label = (a.options as { label: string }).label;
        if (!open.includes(label)) open.push(label);
        return null;
      })
      .on("plugin:window|close", (a) => {
        open.splice(open.indexOf(a.label as string), 1);
        return null;
      })
      .on("is_ai_auth_configured", true);
    return open;
  }

  it("opens on the gateway's page with the token in the fragment; later opens ask the shell for the current address and never close the window", async () => {
    h.bridge.on("check_gateway_status", RUNNING).on("get_gateway_token", "tok-123");
    const open = windowsFake();
    await arrive();
    await dash.gateway.openChat();
    // Again at the same address: the shell only brings it forward, so nothing the user typed is lost.
    await dash.gateway.openChat();
    // The gateway moved (another port, a new token) while the window stayed open.
    useAppStore.getState().updateTidewellConfig({ gatewayPort: 5555 });
    h.bridge.on("get_gateway_token", "tok-456");
    await dash.gateway.openChat();
    const created = h.bridge.callsOf("plugin:webview|create_webview_window");
    const options = (url: string) => ({ options: { label: "chat-window", url, title: "Tidewell Chat", width: 960, height: 720, center: true, resizable: true } });
    expect(created).toEqual([
      options("http://127.0.0.1:4321/#token=tok-123"),
      options("http://127.0.0.1:4321/#token=tok-123"),
      options("http://127.0.0.1:5555/#token=tok-456"),
    ]);
    expect(h.bridge.callsOf("plugin:window|close")).toEqual([]);
    expect(open).toEqual(["chat-window"]);
    expect(h.report.mock.calls.filter(([c]) => c === EventCode.OPEN_CHAT)).toHaveLength(3);
  });

  it.each([
    ["an empty token", () => h.bridge.on("get_gateway_token", "")],
    ["no token", () => h.bridge.fail("get_gateway_token", "配置文件中未找到 gateway token")],
  ])("%s gives the bare address", async (_, arrange) => {
    h.bridge.on("check_gateway_status", RUNNING);
    windowsFake();
    arrange();
    await arrive();
    await dash.gateway.openChat();
    expect((h.bridge.callsOf("plugin:webview|create_webview_window")[0].options as { url: string }).url).toBe("http://127.0.0.1:4321");
  });

  it("refuses while the gateway is down, and sends the user to the AI model tab when no model is set", async () => {
    h.bridge.on("check_gateway_status", RUNNING);
    windowsFake();
    await arrive();
    h.bridge.on("check_gateway_status", STOPPED);
    await dash.gateway.openChat();
    expect(h.toast).toHaveBeenLastCalledWith("Tidewell 服务未启动，请先启动服务后再打开聊天");
    h.bridge.on("check_gateway_status", RUNNING).on("is_ai_auth_configured", false).on("get_configured_model", null);
    await dash.gateway.openChat();
    expect(h.toast).toHaveBeenLastCalledWith("尚未配置 AI 模型，请先在「AI模型」页面选择服务商并保存 API Key", 5000);
    expect(dash.getState().tab).toBe("aimodel");
    expect(h.bridge.callsOf("plugin:webview|create_webview_window")).toHaveLength(0);
  });
});
