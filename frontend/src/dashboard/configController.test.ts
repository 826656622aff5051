import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREF_AUTO_UPDATE } from "../lib/prefs";
import { EventCode } from "../lib/usageReporter";
import { useAppStore, type LogEntry } from "../stores/appStore";
import { ConfigController, portHeldText, portKeptBanner } from "./configController";
import { DashboardController } from "./dashboardController";
import { emptyLogsText, visibleLogs } from "./logFilter";
import { portFromDraft, PORT_RANGE_ERROR } from "./port";
import { answerArrival, harness, type Harness } from "./testDeps";

let h: Harness;
let config: ConfigController;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  h = harness();
  useAppStore.getState().updateTidewellConfig({ gatewayPort: 4321 });
  config = new ConfigController(h.deps);
});
afterEach(() => {
  config.dispose();
  vi.useRealTimers();
});

describe("port field", () => {
  it.each([
    ["", { ok: true, port: 18789 }],
    ["18790", { ok: true, port: 18790 }],
    [" 1 ", { ok: true, port: 1 }],
    ["65535", { ok: true, port: 65535 }],
    ["0", { ok: false, error: PORT_RANGE_ERROR }],
    ["65536", { ok: false, error: PORT_RANGE_ERROR }],
    ["70000", { ok: false, error: PORT_RANGE_ERROR }],
    ["-1", { ok: false, error: PORT_RANGE_ERROR }],
    ["80.5", { ok: false, error: PORT_RANGE_ERROR }],
    ["abc", { ok: false, error: PORT_RANGE_ERROR }],
    ["123456", { ok: false, error: PORT_RANGE_ERROR }],
  ])("%j reads as %j", (text, result) => expect(portFromDraft(text)).toEqual(result));

  it("is a draft: the store keeps the saved port while the user types", () => {
    config.setPortDraft("99999");
    expect(config.portText()).toBe("99999");
    expect(config.portCheck().ok).toBe(false);
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(4321);
  });
});

describe("saving the port", () => {
  const checksPass = () => h.bridge.on("check_port_available", (a) => ({ available: true, suggested_port: a.port })).on("check_gateway_port_update", null);

  it("checks first, stops the gateway, rewrites the port, then starts it on the new one", async () => {
    checksPass().on("stop_gateway", true).on("update_gateway_port", null).on("start_gateway", true);
    config.setPortDraft("18790");
    await config.saveGatewayConfig();
    expect(h.bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["check_port_available", { port: 18790 }],
      ["check_gateway_port_update", { port: 18790 }],
      ["stop_gateway", { tidewellBin: null }],
      ["update_gateway_port", { port: 18790 }],
      ["start_gateway", { tidewellBin: null }],
    ]);
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(18790);
    expect(config.getState()).toMatchObject({ saving: false, portDraft: null, banner: "配置已保存，Gateway 已重启生效！" });
    expect(h.logs()).toEqual([
      { level: "info", message: "Gateway 端口已更新为 18790" },
      { level: "success", message: "Gateway 已重启，新配置已生效" },
    ]);
    expect(h.report).toHaveBeenCalledWith(EventCode.SAVE_CONFIG);
    await vi.advanceTimersByTimeAsync(4999);
    expect(config.getState().banner).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(config.getState().banner).toBeNull();
  });

  it("saving the port in use checks only the file: our own gateway holds that port", async () => {
    checksPass().on("stop_gateway", true).on("update_gateway_port", null).on("start_gateway", true);
    await config.saveGatewayConfig();
    expect(h.bridge.commands()).toEqual(["check_gateway_port_update", "stop_gateway", "update_gateway_port", "start_gateway"]);
  });

  it("a new port held by another program changes nothing and says so in the toast and the banner", async () => {
    h.bridge.on("check_port_available", { available: false, suggested_port: 18791 }).on("check_gateway_port_update", null);
    config.setPortDraft("18790");
    await config.saveGatewayConfig();
    expect(h.bridge.commands()).toEqual(["check_port_available"]);
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(4321);
    expect(h.toast).toHaveBeenCalledWith(`保存配置失败: ${portHeldText(18790)}`);
    expect(h.logs()).toEqual([{ level: "error", message: `保存配置失败: ${portHeldText(18790)}` }]);
    expect(config.getState()).toMatchObject({ saving: false, portDraft: "18790", banner: portKeptBanner(18790, 4321), bannerKind: "error" });
  });

  it("a failed start after the rewrite still reports the port as saved", async () => {
    checksPass().on("stop_gateway", true).on("update_gateway_port", null).fail("start_gateway", "端口被占用");
    config.setPortDraft("18790");
    await config.saveGatewayConfig();
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(18790);
    expect(h.logs().at(-1)).toEqual({ level: "warning", message: "配置已保存，但 Gateway 重启失败: 端口被占用" });
    expect(config.getState().banner).toBe("配置已保存，但 Gateway 重启失败，请手动重启");
  });

  it.each([
    ["an invalid draft", "70000", () => {}, `保存配置失败: ${PORT_RANGE_ERROR}`, []],
    [
      "a failed stop",
      "18790",
      () => checksPass().fail("stop_gateway", "Gateway 停止失败: busy"),
      "保存配置失败: Gateway 停止失败: busy",
      ["check_port_available", "check_gateway_port_update", "stop_gateway"],
    ],
    [
      // A damaged file is found before anything is stopped or started: no second gateway.
      "a configuration that cannot be rewritten",
      "18790",
      () => checksPass().fail("check_gateway_port_update", "解析配置文件失败: EOF while parsing").on("stop_gateway", true).on("start_gateway", true),
      "保存配置失败: 解析配置文件失败: EOF while parsing",
      ["check_port_available", "check_gateway_port_update"],
    ],
    [
      "a failed rewrite",
      "18790",
      () => checksPass().on("stop_gateway", true).fail("update_gateway_port", "写入配置文件失败: disk full").on("start_gateway", true),
      "保存配置失败: 写入配置文件失败: disk full",
      // The gateway comes back on the port the configuration still names.
      ["check_port_available", "check_gateway_port_update", "stop_gateway", "update_gateway_port", "start_gateway"],
    ],
  ])("%s leaves the saved port alone", async (_, draft, arrange, text, commands) => {
    arrange();
    config.setPortDraft(draft);
    await config.saveGatewayConfig();
    expect(h.bridge.commands()).toEqual(commands);
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(4321);
    expect(config.getState().portDraft).toBe(draft);
    expect(h.logs()).toEqual([{ level: "error", message: text }]);
    expect(h.toast).toHaveBeenCalledWith(text);
    expect(config.getState().banner).toBeNull();
  });
});

describe("the status after a save", () => {
  it("comes from one check after the restart, even after the user's stop", async () => {
    answerArrival(h.bridge).on("check_gateway_status", { running: true }).on("update_gateway_port", null);
    h.bridge.on("check_port_available", { available: true, suggested_port: 18790 }).on("check_gateway_port_update", null);
    const dash = new DashboardController(h.deps);
    await dash.gateway.runAction("stop");
    expect(dash.gateway.getState().status).toBe("stopped");
    const before = h.bridge.callsOf("check_gateway_status").length;
    dash.config.setPortDraft("18790");
    await dash.config.saveGatewayConfig();
    expect(h.bridge.commands().slice(-2)).toEqual(["start_gateway", "check_gateway_status"]);
    expect(h.bridge.callsOf("check_gateway_status")).toHaveLength(before + 1);
    expect(dash.gateway.getState().status).toBe("running");
    expect(dash.gateway.isUserStopped).toBe(false);
    dash.dispose();
  });
});

describe("switches and folders", () => {
  it("autostart takes the new state on success and returns on failure", async () => {
    h.bridge.on("set_autostart", (a) => a.enabled);
    await config.setAutostart(true);
    expect(config.getState()).toMatchObject({ autostart: true, autostartBusy: false });
    h.bridge.fail("set_autostart", "写入注册表失败: denied");
    await config.setAutostart(false);
    expect(config.getState().autostart).toBe(true);
    expect(h.toast).toHaveBeenCalledWith("设置自启动失败: 写入注册表失败: denied");
  });

  it("automatic updates start on without a stored preference and store 0 when switched off", () => {
    expect(config.getState().autoUpdate).toBe(true);
    config.setAutoUpdate(false);
    expect(localStorage.getItem(PREF_AUTO_UPDATE)).toBe("0");
  });

  it("debug mode starts on and sets the log level", () => {
    expect(config.getState().debugMode).toBe(true);
    config.setDebugMode(false);
    expect(useAppStore.getState().deploymentConfig.logLevel).toBe("info");
  });

  it("a folder that cannot be opened shows the error", async () => {
    h.bridge.fail("open_directory", "目录不存在: /nope");
    await config.openFolder("/nope");
    expect(h.bridge.callsOf("open_directory")).toEqual([{ path: "/nope" }]);
    expect(h.toast).toHaveBeenCalledWith("打开目录失败: 目录不存在: /nope");
  });
});

describe("logs tab", () => {
  const entry = (level: LogEntry["level"], message: string, seq: number): LogEntry => ({ level, message, seq, id: String(seq), timestamp: "" });
  // The store keeps the newest first.
  const logs = [entry("error", "Gateway Failed to start", 2), entry("info", "gateway started", 1)];

  it.each([
    ["all", "", ["gateway started", "Gateway Failed to start"]],
    ["error", "", ["Gateway Failed to start"]],
    ["info", "", ["gateway started"]],
    ["all", "GATEWAY", ["gateway started", "Gateway Failed to start"]],
    ["all", "failed", ["Gateway Failed to start"]],
    ["warning", "", []],
  ] as const)("filter %s with search %j", (filter, search, shown) => {
    expect(visibleLogs(logs, filter, search).map((l) => l.message)).toEqual(shown);
  });

  it("says why the list is empty", () => {
    expect(emptyLogsText("all", "")).toBe("暂无日志记录");
    expect(emptyLogsText("error", "")).toBe("没有匹配的日志记录");
    expect(emptyLogsText("all", "x")).toBe("没有匹配的日志记录");
  });

  it("clearing leaves one entry", () => {
    const dash = new DashboardController(h.deps);
    useAppStore.getState().addLog("info", "a");
    useAppStore.getState().addLog("error", "b");
    dash.clearLogs();
    expect(h.logs()).toEqual([{ level: "info", message: "日志已清空" }]);
    dash.dispose();
  });

  it("clearing with a search typed shows the 日志已清空 entry", () => {
    const dash = new DashboardController(h.deps);
    useAppStore.getState().addLog("error", "gateway failed");
    dash.setLogSearch("gateway");
    dash.setLogFilter("error");
    dash.clearLogs();
    const { logFilter, logSearch } = dash.getState();
    expect(visibleLogs(useAppStore.getState().logs, logFilter, logSearch).map((l) => l.message)).toEqual(["日志已清空"]);
    dash.dispose();
  });

  it("choosing the help tab reports it", () => {
    const dash = new DashboardController(h.deps);
    dash.setTab("help");
    expect(h.report).toHaveBeenCalledWith(EventCode.OPEN_HELP);
    dash.dispose();
  });
});
