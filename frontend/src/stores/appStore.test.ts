import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { MAX_PAGE_TEXT, boundPageText } from "../lib/pageText";
import { autoUpdateEnabled, readLoginWay } from "../lib/prefs";
import {
  CUSTOMER_SERVICE,
  MAKER_SITE,
  MAX_DEPLOY_LOGS,
  MAX_LOGS,
  cdnBaseUrl,
  getDefaultInstallPath,
  getTidewellWorkDir,
  initialAppState,
  useAppStore,
} from "./appStore";

const store = () => useAppStore.getState();

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState(initialAppState());
});

describe("logs", () => {
  it("keeps the newest 1,000 entries, newest first", () => {
    for (let i = 1; i <= MAX_LOGS + 1; i++) store().addLog("info", `line ${i}`);
    const logs = store().logs;
    expect(logs).toHaveLength(1000);
    expect(logs[0].message).toBe("line 1001");
    expect(logs.at(-1)!.message).toBe("line 2");
    expect(new Set(logs.map((l) => l.seq)).size).toBe(1000);
  });

  it.each([
    ["设备注册成功 (vorsk: aabbccdd...)", false],
    ["设备注册成功（重试） (vorsk: aabbccdd...)", false],
    ["登录成功，正在获取用户信息...", false],
    ["已打开登录窗口", false],
    ["设备注册失败", true],
    ["欢迎回来, bob", true],
  ])("%s → kept: %s", (message, kept) => {
    store().addLog("success", message);
    expect(store().logs.length).toBe(kept ? 1 : 0);
  });

  it("bounds every entry: a 2 MB line is kept as its start and its size", () => {
    const line = "{\"dump\":\"" + "x".repeat(2 * 1024 * 1024) + "\"}";
    store().addLog("error", line);
    store().addDeployLog(line);
    expect(store().logs[0].message).toBe(boundPageText(line));
    expect(store().logs[0].message.length).toBeLessThanOrEqual(MAX_PAGE_TEXT);
    expect(store().deployLogs[0].length).toBeLessThanOrEqual(MAX_PAGE_TEXT + 32);
    expect(store().deployLogs[0]).toContain(`全文 ${line.length} 字节`);
  });

  it("keeps the last 500 deployment lines in arrival order, time-stamped", () => {
    for (let i = 1; i <= MAX_DEPLOY_LOGS + 1; i++) store().addDeployLog(`step ${i}`);
    const lines = store().deployLogs;
    expect(lines).toHaveLength(500);
    expect(lines[0]).toMatch(/^\[.+\] step 2$/);
    expect(lines.at(-1)).toMatch(/^\[.+\] step 501$/);
    store().clearDeployLogs();
    expect(store().deployLogs).toEqual([]);
  });
});

describe("partial updates merge", () => {
  it("keeps the fields not given", () => {
    store().updateTidewellConfig({ gatewayPort: 18790 });
    store().updateDeploymentConfig({ logLevel: "debug" });
    store().updateSystemStatus({ isRunning: true });
    store().setDependency("node", { installed: true, version: "24.2.0", meets_requirement: true });
    expect(store().tidewellConfig).toEqual({ ...initialAppState().tidewellConfig, gatewayPort: 18790 });
    expect(store().deploymentConfig).toEqual({ installPath: "", tidewellWorkDir: "", logLevel: "debug" });
    expect(store().systemStatus.isRunning).toBe(true);
    expect(Object.keys(store().dependencies)).toEqual(["node"]);
  });
});

describe("stored preferences", () => {
  it.each([
    [null, 0],
    ["", 0],
    ["abc", 0],
    ["1", 1],
    ["2", 2],
    ["8", 8],
  ])("tidewell_login_way %j reads as %i", (value, want) => {
    if (value !== null) localStorage.setItem("tidewell_login_way", value);
    expect(readLoginWay()).toBe(want);
  });

  it.each([
    [null, true],
    ["1", true],
    ["false", true],
    ["0", false],
  ])("tidewell_auto_update %j → on: %s", (value, want) => {
    if (value !== null) localStorage.setItem("tidewell_auto_update", value);
    expect(autoUpdateEnabled()).toBe(want);
  });
});

describe("default paths", () => {
  it.each([
    ["linux", { os: "linux", arch: "x64" }, "/home/u", "/home/u/kvztidewell", "/home/u/.tidewell"],
    ["windows", { os: "windows", arch: "x64" }, "C:\\Users\\u", "C:\\Users\\u\\kvztidewell", "C:\\Users\\u\\.tidewell"],
    ["no platform", "!尚未实现 (not built yet)", "/home/u", "/opt/tidewell", "~/.tidewell"],
    ["no home", { os: "linux", arch: "x64" }, "!无法获取用户目录", "/opt/tidewell", "~/.tidewell"],
  ])("%s", async (_n, platform, home, install, work) => {
    installFakeBridge().script("detect_platform", [platform]).script("get_home_dir", [home]);
    expect(await getDefaultInstallPath()).toBe(install);
    expect(await getTidewellWorkDir()).toBe(work);
  });
});

describe("settings", () => {
  it("come from the back end's settings, not from the page", () => {
    expect(cdnBaseUrl()).toBe("https://cdn.test.invalid/ruvoza/kvztidewell/");
    expect(CUSTOMER_SERVICE.qq).toBe("123456789");
    expect(CUSTOMER_SERVICE.wechatQrImage).toBe("/assets/weixin-qr.png");
    expect(MAKER_SITE.guide).toBe("https://www.test.invalid/guide.html");
  });

  it("are read when used, so a bridge injected after the modules loaded still counts", () => {
    const bridge = installFakeBridge();
    bridge.settings = { ...bridge.settings, WEBSITE_URL: "https://later.test.invalid/", SUPPORT_QQ: "42" };
    expect(MAKER_SITE).toEqual({ website: "https://later.test.invalid", guide: "https://later.test.invalid/guide.html" });
    expect(CUSTOMER_SERVICE.qq).toBe("42");
    bridge.settings = {};
    expect([cdnBaseUrl(), MAKER_SITE.guide, CUSTOMER_SERVICE.wechatLink]).toEqual(["", "", ""]);
  });
});
