import { describe, expect, test } from "vitest";
import { EventCode as E } from "../lib/usageReporter";
import { useAppStore } from "../stores/appStore";
import { deferred, settle } from "../test/fakeBridge";
import {
  CDN,
  CLI_BIN,
  DIST,
  GiB,
  HOME,
  MANIFEST_URL,
  NODE_BIN,
  ROOT,
  SHA,
  deployLines,
  machine,
  manifest,
  mounted,
  userLogs,
} from "../test/deployFixture";
import { PORT_RANGE_ERROR } from "../dashboard/port";
import { DeployController, BUSY_TEXT, LEFT_PAGE_TEXT } from "./wizardController";
import { DIGEST_MISMATCH, MANIFEST_UNREADABLE, NO_DIGEST } from "./downloadRun";
import { deploymentBusy } from "./runToken";

const DL = ROOT + "/downloads";

const STEP1 = [
  "detect_platform",
  "get_system_resources",
  "check_dependency",
  "check_dependency",
  "fetch_cdn_manifest",
  "test_network_speed",
  "test_network_speed",
];
const CDN_DOWNLOADS = [
  "verify_local_file_hash",
  "download_to_file",
  "verify_local_file_hash",
  "download_to_file",
  "verify_local_file_hash",
  "download_to_file",
];
const INSTALL = ["record_install_root", "silent_install_node", "silent_install_tidewell", "ensure_path_env", "check_port_available"];
const FINISH = ["run_onboard", "run_doctor", "check_gateway_status"];

const STEP1_REPORTS_CDN = [E.DEPLOY_ENV_CHECK_START, E.CHECK_NODE_NOT_INSTALLED, E.DEPLOY_CDN_MANIFEST_OK, E.DEPLOY_NET_CHECK_START, E.OFFICIAL_SPEED_GE_200KB, E.CDN_SPEED_GE_1MB, E.DOWNLOAD_USE_CDN, E.DEPLOY_NET_CHECK_DONE, E.DEPLOY_ENV_CHECK_DONE];
const CDN_DL_REPORTS = [E.DEPLOY_NODE_DL_START, E.DEPLOY_NODE_DL_DONE, E.DEPLOY_TIDEWELL_DL_DONE, E.DEPLOY_DEPS_DL_DONE];
const FINISH_REPORTS = [E.DEPLOY_HEALTH_START, E.DEPLOY_HEALTH_PASS, E.DEPLOY_COMPLETE];
/** Reports of an official-line run from step 1 to the configuration form. */
const OFFICIAL_TO_STEP4_REPORTS = [
  E.DEPLOY_ENV_CHECK_START,
  E.CHECK_NODE_NOT_INSTALLED,
  E.DEPLOY_CDN_MANIFEST_OK,
  E.DEPLOY_NET_CHECK_START,
  E.OFFICIAL_SPEED_GE_200KB,
  E.CDN_SPEED_LT_1MB,
  E.DOWNLOAD_USE_OFFICIAL,
  E.DEPLOY_NET_CHECK_DONE,
  E.DEPLOY_ENV_CHECK_DONE,
  E.DEPLOY_NODE_DL_START,
  E.DEPLOY_NODE_DL_DONE,
  E.DEPLOY_TIDEWELL_DL_START,
  E.DEPLOY_TIDEWELL_DL_DONE,
  E.DEPLOY_DEPS_DL_DONE,
  E.DEPLOY_INSTALL_START,
  E.DEPLOY_INSTALL_DONE,
];
/** Commands and reports of a CDN-line run up to the configuration form. */
const TO_STEP4 = ["is_tidewell_deployed", ...STEP1, ...CDN_DOWNLOADS, ...INSTALL];
const TO_STEP4_REPORTS = [E.START_DEPLOY, ...STEP1_REPORTS_CDN, ...CDN_DL_REPORTS, E.DEPLOY_INSTALL_START, E.DEPLOY_INSTALL_DONE];

describe("a whole deployment", () => {
  test("happy path on the CDN line", async () => {
    const m = await mounted(machine());
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", ...STEP1, ...CDN_DOWNLOADS, ...INSTALL]);
    expect(m.ctl.getState()).toMatchObject({ currentStep: 4, runStatus: "running", overallProgress: 50 });

    await m.ctl.confirmConfiguration();
    expect(m.bridge.commands().slice(-3)).toEqual(FINISH);
    expect(m.reports).toEqual([
      E.START_DEPLOY,
      ...STEP1_REPORTS_CDN,
      ...CDN_DL_REPORTS,
      E.DEPLOY_INSTALL_START,
      E.DEPLOY_INSTALL_DONE,
      E.DEPLOY_CONFIG_SUBMIT,
      ...FINISH_REPORTS,
    ]);
    expect(m.waits).toEqual([5000, 500, 500]);

    const b = m.bridge;
    expect(b.callsOf("test_network_speed")).toEqual([
      { url: DIST + "/v24.2.0/node-v24.2.0-linux-x64.tar.gz", timeoutMs: 20000, sampleBytes: 524288 },
      { url: CDN + "tidewell/tidewell-2026.3.1.tgz", timeoutMs: 25000, sampleBytes: 2097152, fallbackUrls: [MANIFEST_URL] },
    ]);
    expect(b.callsOf("download_to_file")).toEqual([
      { url: CDN + "node/node-v24.2.0-linux-x64.tar.gz", destPath: DL + "/node-v24.2.0.tar.gz", sha256: SHA.node, step: 2 },
      { url: CDN + "tidewell/tidewell-2026.3.1.tgz", destPath: DL + "/tidewell-2026.3.1.tar.gz", sha256: SHA.tidewell, step: 2 },
      { url: CDN + "deps/tidewell-deps-linux-x64.tar.gz", destPath: DL + "/tidewell-deps-2026.3.1.tar.gz", sha256: SHA.deps, step: 2 },
    ]);
    expect(b.callsOf("record_install_root")).toEqual([{ installRoot: ROOT }]);
    expect(b.callsOf("silent_install_node")).toEqual([{ archivePath: DL + "/node-v24.2.0.tar.gz", installDir: ROOT + "/tools" }]);
    expect(b.callsOf("silent_install_tidewell")).toEqual([
      {
        archivePath: DL + "/tidewell-2026.3.1.tar.gz",
        installDir: ROOT + "/tools/tidewell",
        nodePath: NODE_BIN,
        depsArchivePath: DL + "/tidewell-deps-2026.3.1.tar.gz",
      },
    ]);
    expect(b.callsOf("ensure_path_env")).toEqual([{ dir: ROOT + "/tools/node-v24.2.0-linux-x64/bin" }]);
    expect(b.callsOf("run_onboard")).toEqual([
      { authChoice: "skip", apiKey: null, baseUrl: null, modelId: null, compatibility: null, port: 18789, installDaemon: true, tidewellBin: CLI_BIN },
    ]);
    expect(b.callsOf("run_doctor")).toEqual([{ tidewellBin: CLI_BIN }]);

    const s = m.ctl.getState();
    expect(s).toMatchObject({ runStatus: "success", statusMessage: "部署成功！", overallProgress: 100, currentStep: 6 });
    expect(s.stepStatus).toEqual(Array(6).fill("success"));
    expect(s.gateway).toEqual({ running: true, port: 18789 });
    expect(s.downloadProgress).toBe(100);
    expect(s.speedText).toBe("2.00 MB/s");
    expect(useAppStore.getState().systemStatus.isRunning).toBe(true);
    expect(useAppStore.getState().networkTest).toEqual({
      officialReachable: true,
      officialSpeedKbps: 500,
      cdnReachable: true,
      cdnSpeedKbps: 3000,
      installStrategy: "cdn",
    });
    expect(userLogs().at(-1)).toBe("success 🎉 Tidewell 部署全部完成！");
    expect(s.checkRows.map((r) => [r.id, r.status, r.detail])).toEqual([
      ["platform", "pass", "Linux (x64)"],
      ["memory", "pass", "16.0 GB"],
      ["disk", "pass", "100.0 GB 可用"],
      ["node", "warn", "未安装（将自动安装）"],
      ["tidewell", "warn", "未安装（将自动安装）"],
      ["cdn", "pass", "Node v24.2.0, Tidewell v2026.3.1"],
      ["net_official", "pass", "500 KB/s"],
      ["net_cdn", "pass", "2.9 MB/s"],
    ]);
    expect(deploymentBusy()).toBe(false);
  });

  test("happy path on the official line: Node.js checked against the release's digest list", async () => {
    const m = await mounted(machine({ official: { reachable: true, speed_kbps: 3000 }, cdn: { reachable: true, speed_kbps: 500 } }));
    await m.ctl.start();
    await m.ctl.skipConfiguration();
    expect(m.bridge.commands()).toEqual([
      "is_tidewell_deployed",
      ...STEP1,
      "fetch_node_sha256",
      ...CDN_DOWNLOADS,
      ...INSTALL,
      "run_doctor",
      "check_gateway_status",
    ]);
    expect(m.bridge.callsOf("fetch_node_sha256")).toEqual([
      { url: DIST + "/v24.2.0/SHASUMS256.txt", fileName: "node-v24.2.0-linux-x64.tar.gz" },
    ]);
    expect(m.bridge.callsOf("download_to_file")[0]).toEqual({
      url: DIST + "/v24.2.0/node-v24.2.0-linux-x64.tar.gz",
      destPath: DL + "/node-v24.2.0.tar.gz",
      sha256: SHA.official,
      step: 2,
    });
    expect(m.reports).toEqual([E.START_DEPLOY, ...OFFICIAL_TO_STEP4_REPORTS, E.DEPLOY_CONFIG_SKIP, ...FINISH_REPORTS]);
    expect(deployLines()).toContain("选择官方线路下载（速度更快）");
    expect(deployLines()).toContain("跳过 onboard 配置，稍后可手动执行");
    expect(userLogs()).toContain("success 下载资源完成");
    expect(m.ctl.getState().runStatus).toBe("success");
  });

  test("official digest list out of reach: falls back to the CDN line", async () => {
    const m = await mounted(machine({ official: { reachable: true, speed_kbps: 3000 }, cdn: { reachable: true, speed_kbps: 500 } }));
    m.bridge.fail("fetch_node_sha256", "HTTP 错误: 404 Not Found");
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", ...STEP1, "fetch_node_sha256", ...CDN_DOWNLOADS, ...INSTALL]);
    expect(m.bridge.callsOf("download_to_file")[0].url).toBe(CDN + "node/node-v24.2.0-linux-x64.tar.gz");
    expect(deployLines()).toContain("官方线路 Node.js 下载失败: 无法获取官方 SHA-256 校验值: HTTP 错误: 404 Not Found，回退到CDN...");
    expect(m.reports).toContain(E.DEPLOY_NODE_DL_FAIL);
    // The step ends without its own log line after a fall-back.
    expect(userLogs()).not.toContain("success 下载资源完成");
    expect(m.ctl.getState().stepStatus[1]).toBe("success");
  });

  test("an old installation is removed first, its panel kept for 2 s", async () => {
    const m = await mounted(machine());
    m.bridge.on("is_tidewell_deployed", true).on("cleanup_tidewell", { success: true, total_cleaned: 7, error: null });
    const seen: unknown[] = [];
    const sleep = m.deps.sleep;
    m.deps.sleep = async (ms) => {
      seen.push([ms, m.ctl.getState().cleanup]);
      return sleep(ms);
    };
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", "cleanup_tidewell", ...TO_STEP4.slice(1)]);
    expect(m.reports).toEqual(TO_STEP4_REPORTS);
    expect(seen[0]).toEqual([2000, { visible: true, text: "清理完成！共清理 7 项" }]);
    expect(m.ctl.getState().cleanup.visible).toBe(false);
    expect(m.waits).toEqual([2000, 5000, 500]);
    expect(userLogs()).toContain("success 旧环境清理完成，共清理 7 项");
  });

  test.each([
    ["answers failure: a warning, the run goes on", { success: false, total_cleaned: 2, error: "目录被占用" }, "warning 清理部分失败: 目录被占用，继续部署...", "running"],
    ["answers failure without a text", { success: false, total_cleaned: 0, error: null }, "warning 清理部分失败: 未知错误，继续部署...", "running"],
    ["call fails: the failure guard ends the run", "!权限不足", "error 部署异常: 权限不足", "failed"],
  ])("clean-up %s", async (_name, answer, logLine, status) => {
    const m = await mounted(machine());
    m.bridge.on("is_tidewell_deployed", true).script("cleanup_tidewell", [answer]);
    await m.ctl.start();
    expect(userLogs()).toContain(logLine);
    expect(m.ctl.getState().runStatus).toBe(status);
    if (status === "failed") {
      expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", "cleanup_tidewell"]);
      expect(m.reports).toEqual([E.START_DEPLOY, E.DEPLOY_FAIL]);
      expect(m.ctl.getState().networkPanel).toBe(false);
    } else {
      expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", "cleanup_tidewell", ...TO_STEP4.slice(1)]);
      expect(m.reports).toEqual(TO_STEP4_REPORTS);
      expect(m.ctl.getState().currentStep).toBe(4);
    }
  });

  test("Node.js installation failing stops the run in step 3", async () => {
    const m = await mounted(machine());
    m.bridge.fail("silent_install_node", "解压失败: 磁盘已满");
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", ...STEP1, ...CDN_DOWNLOADS, "record_install_root", "silent_install_node"]);
    expect(deployLines()).toContain("Node.js 安装失败: 解压失败: 磁盘已满");
    expect(m.reports).toEqual([E.START_DEPLOY, ...STEP1_REPORTS_CDN, ...CDN_DL_REPORTS, E.DEPLOY_INSTALL_START, E.DEPLOY_INSTALL_FAIL]);
    expect(m.ctl.getState()).toMatchObject({ runStatus: "failed", currentStep: 3 });
    expect(m.ctl.getState().stepStatus[2]).toBe("failed");
  });

  test("the runtime and the package go into the folder as recorded, resolved through links", async () => {
    const m = await mounted(machine());
    const REAL = "/home/u/disk2/data";
    m.bridge.on("record_install_root", REAL);
    await m.ctl.start();
    expect(m.bridge.callsOf("record_install_root")).toEqual([{ installRoot: ROOT }]);
    expect(m.bridge.callsOf("silent_install_node").map((a) => a.installDir)).toEqual([REAL + "/tools"]);
    expect(m.bridge.callsOf("silent_install_tidewell").map((a) => a.installDir)).toEqual([REAL + "/tools/tidewell"]);
  });

  test("recording the install folder failing fails step 3 before any install", async () => {
    const m = await mounted(machine());
    m.bridge.fail("record_install_root", "记录安装目录失败: 写入注册表失败");
    await m.ctl.start();
    expect(m.bridge.commands().at(-1)).toBe("record_install_root");
    expect(deployLines()).toContain("记录安装目录失败: 写入注册表失败");
    expect(m.ctl.getState().runStatus).toBe("failed");
  });

  test("a Node.js result without success leaves no node path and no PATH change", async () => {
    const m = await mounted(machine());
    m.bridge.on("silent_install_node", { success: false, path: "", error: "解压成功但未找到 node 二进制文件" });
    await m.ctl.start();
    expect(m.bridge.callsOf("silent_install_tidewell")[0].nodePath).toBe("");
    expect(m.bridge.commands()).not.toContain("ensure_path_env");
    expect(m.ctl.getState().currentStep).toBe(4);
  });

  test("onboarding failing is a warning and the deployment still completes", async () => {
    const m = await mounted(machine());
    m.bridge.fail("run_onboard", "onboard 退出码 1");
    await m.ctl.start();
    m.ctl.setProvider("deepseek");
    m.ctl.setApiKey("sk-test");
    await m.ctl.confirmConfiguration();
    expect(m.bridge.callsOf("run_onboard")[0]).toMatchObject({
      authChoice: "custom-api-key",
      apiKey: "sk-test",
      baseUrl: "https://deepseek.test.invalid/v1",
      modelId: "deepseek-chat",
      compatibility: "openai",
    });
    expect(deployLines()).toContain("配置警告: onboard 退出码 1");
    expect(userLogs()).toContain("warning onboard 配置跳过: onboard 退出码 1");
    expect(m.ctl.getState().runStatus).toBe("success");
    expect(m.bridge.commands()).toEqual([...TO_STEP4, ...FINISH]);
    expect(m.reports).toEqual([...TO_STEP4_REPORTS, E.DEPLOY_CONFIG_SUBMIT, ...FINISH_REPORTS]);
  });

  test.each([
    ["  sk-test\n", "sk-test"],
    ["\u3000sk-test\u00a0\r\n", "sk-test"],
    [" \n ", null],
  ])("a pasted key %j is trimmed before onboarding", async (typed, sent) => {
    const m = await mounted(machine());
    await m.ctl.start();
    m.ctl.setProvider("deepseek");
    m.ctl.setApiKey(typed);
    await m.ctl.confirmConfiguration();
    expect(m.bridge.callsOf("run_onboard")[0].apiKey).toBe(sent);
  });

  test("skipping configuration runs no onboarding", async () => {
    const m = await mounted(machine());
    await m.ctl.start();
    await m.ctl.skipConfiguration();
    expect(m.bridge.commands()).toEqual([...TO_STEP4, "run_doctor", "check_gateway_status"]);
    expect(m.reports).toEqual([...TO_STEP4_REPORTS, E.DEPLOY_CONFIG_SKIP, ...FINISH_REPORTS]);
    expect(userLogs()).toContain("info 用户跳过配置，继续部署");
    // A second click does nothing once the run has moved on.
    await m.ctl.skipConfiguration();
    expect(m.reports.filter((c) => c === E.DEPLOY_CONFIG_SKIP)).toHaveLength(1);
  });

  test("no working line: the network panel, then ' 重新检测' recovers without the pause", async () => {
    const m = await mounted(machine({ official: "连接超时", cdn: { reachable: false, speed_kbps: 0 } }));
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", ...STEP1]);
    expect(m.ctl.getState()).toMatchObject({ networkPanel: true, runStatus: "failed", currentStep: 2 });
    expect(m.ctl.getState().stepStatus.slice(0, 2)).toEqual(["success", "failed"]);
    expect(deployLines()).toContain("官方线路测速异常: 连接超时");
    expect(m.reports).toEqual([
      E.START_DEPLOY,
      E.DEPLOY_ENV_CHECK_START,
      E.CHECK_NODE_NOT_INSTALLED,
      E.DEPLOY_CDN_MANIFEST_OK,
      E.DEPLOY_NET_CHECK_START,
      E.OFFICIAL_SPEED_LT_200KB,
      E.CDN_SPEED_LT_1MB,
      E.DEPLOY_NET_CHECK_FAIL,
      E.DEPLOY_ENV_CHECK_DONE,
    ]);
    expect(m.reports).not.toContain(E.DEPLOY_NET_CHECK_DONE);

    m.bridge.on("test_network_speed", () => ({ reachable: true, speed_kbps: 800, latency_ms: 5 }));
    m.bridge.calls.length = 0;
    m.reports.length = 0;
    m.waits.length = 0;
    await m.ctl.retryNetwork();
    expect(m.bridge.commands()).toEqual([...STEP1, "fetch_node_sha256", ...CDN_DOWNLOADS, ...INSTALL]);
    expect(m.waits).toEqual([500]);
    expect(m.ctl.getState()).toMatchObject({ networkPanel: false, runStatus: "running", currentStep: 4 });
    expect(m.reports).toEqual(OFFICIAL_TO_STEP4_REPORTS);
  });

  test("a second run after '重新部署' does not reuse the first run's install paths", async () => {
    const m = await mounted(machine());
    m.bridge.fail("silent_install_tidewell", "npm 失败");
    await m.ctl.start();
    expect(m.ctl.getState().nodePath).toBe(NODE_BIN);
    m.ctl.redeploy();
    m.bridge.on("check_dependency", (a) =>
      a.name === "node" ? { installed: true, version: "v24.2.0", meets_requirement: true } : { installed: false, meets_requirement: false },
    );
    m.bridge.calls.length = 0;
    await m.ctl.start();
    expect(m.bridge.callsOf("silent_install_tidewell")[0].nodePath).toBe("");
    expect(m.bridge.commands()).not.toContain("ensure_path_env");
  });

  test("closing the network panel leaves the general failure state; '重新部署' resets", async () => {
    const m = await mounted(machine({ official: { reachable: false, speed_kbps: 0 }, cdn: { reachable: false, speed_kbps: 0 } }));
    await m.ctl.start();
    m.ctl.closeNetworkPanel();
    expect(m.ctl.getState()).toMatchObject({ networkPanel: false, runStatus: "failed" });
    m.ctl.redeploy();
    expect(m.ctl.getState()).toMatchObject({ runStatus: "idle", overallProgress: 0, started: false, currentStep: 1 });
    expect(m.ctl.getState().stepStatus).toEqual(Array(6).fill("pending"));
  });

  test("a wrong digest on the Tidewell package fails step 2 and installs nothing", async () => {
    const m = await mounted(machine());
    m.bridge.on("download_to_file", (a) => ({ success: true, path: a.destPath, verified: !String(a.url).includes("tidewell-2026") }));
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", ...STEP1, ...CDN_DOWNLOADS.slice(0, 4)]);
    expect(userLogs()).toContain("error 部署异常: Tidewell 下载失败: " + DIGEST_MISMATCH);
    expect(m.reports).toEqual([E.START_DEPLOY, ...STEP1_REPORTS_CDN, E.DEPLOY_NODE_DL_START, E.DEPLOY_NODE_DL_DONE, E.DEPLOY_TIDEWELL_DL_FAIL, E.DEPLOY_FAIL]);
    expect(m.ctl.getState().runStatus).toBe("failed");
  });

  test("a wrong digest on the dependency archive: npm installs them instead", async () => {
    const m = await mounted(machine());
    m.bridge.on("download_to_file", (a) => ({ success: true, path: a.destPath, verified: !String(a.url).includes("deps") }));
    await m.ctl.start();
    expect(deployLines()).toContain("⚠️ 预置依赖下载失败 (将回退至 npm install): " + DIGEST_MISMATCH);
    expect(m.reports).toContain(E.DEPLOY_DEPS_DL_FAIL);
    expect(m.bridge.callsOf("silent_install_tidewell")[0].depsArchivePath).toBeNull();
    expect(m.ctl.getState().currentStep).toBe(4);
  });

  test("a package with no digest is neither downloaded nor installed", async () => {
    const m = await mounted(machine());
    const man = manifest();
    delete (man.tidewell.packages.unix as { sha256?: string }).sha256;
    m.bridge.on("fetch_cdn_manifest", JSON.stringify(man));
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", ...STEP1, ...CDN_DOWNLOADS.slice(0, 2)]);
    expect(userLogs()).toContain("error 部署异常: Tidewell 下载失败: " + NO_DIGEST);
    expect(m.reports).toEqual([E.START_DEPLOY, ...STEP1_REPORTS_CDN, E.DEPLOY_NODE_DL_START, E.DEPLOY_NODE_DL_DONE, E.DEPLOY_TIDEWELL_DL_FAIL, E.DEPLOY_FAIL]);
    expect(m.ctl.getState().runStatus).toBe("failed");
  });

  test.each(["official", "cdn"] as const)(
    "no manifest on the %s line: read once, nothing downloaded, the network panel; ' 重新检测' reads it again",
    async (line) => {
      const m = await mounted(machine(line === "official" ? undefined : { official: { reachable: false, speed_kbps: 0 }, cdn: { reachable: true, speed_kbps: 3000 } }));
      if (line === "official") m.bridge.on("test_network_speed", (a) => ({ reachable: true, speed_kbps: String(a.url).startsWith(DIST) ? 900 : 100, latency_ms: 20 }));
      m.bridge.fail("fetch_cdn_manifest", "HTTP 错误: 500 Internal Server Error");
      await m.ctl.start();
      expect(m.bridge.callsOf("fetch_cdn_manifest")).toHaveLength(1);
      for (const cmd of ["download_to_file", "verify_local_file_hash", "fetch_node_sha256", "record_install_root"] as const)
        expect(m.bridge.callsOf(cmd), cmd).toEqual([]);
      expect(m.ctl.getState()).toMatchObject({ runStatus: "failed", networkPanel: true, manifestUnreadable: true, currentStep: 2 });
      expect(m.ctl.getState().stepStatus.slice(0, 2)).toEqual(["success", "failed"]);
      expect(m.ctl.getState().checkRows.find((r) => r.id === "cdn")).toMatchObject({ status: "warn", detail: "获取失败，使用默认配置" });
      expect(deployLines()).toContain(MANIFEST_UNREADABLE);

      m.bridge.on("fetch_cdn_manifest", JSON.stringify(manifest()));
      await m.ctl.retryNetwork();
      expect(m.bridge.callsOf("fetch_cdn_manifest")).toHaveLength(2);
      expect(m.ctl.getState()).toMatchObject({ runStatus: "running", currentStep: 4, manifestUnreadable: false, networkPanel: false });
    },
  );

  test("no manifest with Tidewell already installed: Node.js still comes from the official address", async () => {
    const m = await mounted(machine());
    m.bridge.on("check_dependency", (a) =>
      a.name === "tidewell" ? { installed: true, version: "2026.3.1", meets_requirement: true } : { installed: false, version: null, meets_requirement: false },
    );
    m.bridge.fail("fetch_cdn_manifest", "HTTP 错误: 500 Internal Server Error");
    await m.ctl.start();
    expect(m.bridge.callsOf("download_to_file").map((c) => c.url)).toEqual([DIST + "/v24.2.0/node-v24.2.0-linux-x64.tar.gz"]);
    expect(m.bridge.callsOf("fetch_cdn_manifest")).toHaveLength(1);
    expect(m.ctl.getState()).toMatchObject({ runStatus: "running", currentStep: 4 });
  });

  test("a dependency archive without a digest is skipped with a warning", async () => {
    const m = await mounted(machine());
    const man = manifest();
    delete (man.tidewell_deps.packages["linux-x64"] as { sha256?: string }).sha256;
    m.bridge.on("fetch_cdn_manifest", JSON.stringify(man));
    await m.ctl.start();
    expect(m.bridge.callsOf("download_to_file")).toHaveLength(2);
    expect(deployLines()).toContain("⚠️ 预置依赖下载失败 (将回退至 npm install): " + NO_DIGEST);
    expect(m.bridge.callsOf("silent_install_tidewell")[0].depsArchivePath).toBeNull();
  });

  test("a local copy with a matching digest is not fetched again", async () => {
    const m = await mounted(machine());
    m.bridge.on("verify_local_file_hash", (a) =>
      String(a.filePath).includes("node-v") ? { exists: true, hash_match: true, local_hash: SHA.node } : { exists: true, hash_match: false, local_hash: "0".repeat(64) },
    );
    await m.ctl.start();
    expect(m.bridge.callsOf("download_to_file").map((c) => c.destPath)).toEqual([DL + "/tidewell-2026.3.1.tar.gz", DL + "/tidewell-deps-2026.3.1.tar.gz"]);
    expect(deployLines()).toContain("✅ 本地文件 hash 校验通过，跳过下载: " + DL + "/node-v24.2.0.tar.gz");
    expect(deployLines()).toContain("⚠️ 本地文件 hash 不匹配，需重新下载: " + DL + "/tidewell-2026.3.1.tar.gz");
    expect(m.bridge.callsOf("silent_install_node")[0].archivePath).toBe(DL + "/node-v24.2.0.tar.gz");
  });

  test("with Node.js and Tidewell present nothing is downloaded or installed", async () => {
    const m = await mounted(machine());
    m.bridge.on("check_dependency", { installed: true, version: "v24.2.0", meets_requirement: true });
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", ...STEP1, "check_port_available"]);
    expect(m.ctl.getState().accounting.totalBytes).toBe(1);
    expect(deployLines()).toEqual(expect.arrayContaining(["Node.js 已安装，跳过下载", "Tidewell 已安装，跳过下载", "Tidewell CLI 已安装，跳过"]));
    expect(m.reports).toContain(E.CHECK_TIDEWELL_INSTALLED);
    await m.ctl.skipConfiguration();
    expect(m.bridge.callsOf("run_doctor")).toEqual([{ tidewellBin: null }]);
  });
});

describe("cancelling and leaving", () => {
  test("cancel during step 2: the call in flight is the last one", async () => {
    const m = await mounted(machine());
    const held = deferred<unknown>();
    m.bridge.on("download_to_file", () => held.promise);
    const run = m.ctl.start();
    await settle(200);
    expect(m.bridge.commands().at(-1)).toBe("download_to_file");
    expect(m.ctl.canCancel()).toBe(true);

    expect(m.ctl.cancel()).toBe(true);
    expect(m.ctl.getState().runStatus).toBe("failed");
    expect(userLogs()).toContain("error 部署已取消");
    expect(m.reports.at(-1)).toBe(E.DEPLOY_CANCEL);

    // While that download is still under way no other run may start; the notice has its own line
    // and goes by itself once the old run has stopped.
    const other = await mounted(machine());
    window.__TIDEWELL__ = m.bridge;
    await other.ctl.start();
    expect(other.ctl.getState()).toMatchObject({ runStatus: "idle", busyNotice: BUSY_TEXT, diskError: "" });
    expect(m.lock.events).toEqual(["acquire"]);

    held.resolve({ success: true, path: "x", verified: true });
    await run;
    await settle();
    expect(other.ctl.getState().busyNotice).toBe("");
    expect(m.lock).toMatchObject({ held: false, events: ["acquire", "release"] });
    expect(m.bridge.commands()).toEqual(["is_tidewell_deployed", ...STEP1, "verify_local_file_hash", "download_to_file", "cancel_downloads"]);
    expect(m.reports).toEqual([E.START_DEPLOY, ...STEP1_REPORTS_CDN, E.DEPLOY_NODE_DL_START, E.DEPLOY_CANCEL]);
    expect(deploymentBusy()).toBe(false);
  });

  test.each([
    ["cancelled during onboarding", "run_onboard", "ONBOARD_TIMEOUT_MS", "cancel"],
    ["left during the health check", "run_doctor", "DOCTOR_TIMEOUT_MS", "leave"],
  ] as const)("a hanging agent command %s: its end is shown, it is stopped, and a new run waits only for it", async (_n, cmd, setting, how) => {
    const m = await mounted(machine());
    m.settings[setting] = "120000";
    const held = deferred<unknown>();
    m.bridge.on(cmd, () => held.promise);
    m.bridge.on("stop_agent_runs", 1);
    await m.ctl.start();
    const running = m.ctl.confirmConfiguration();
    await settle(100);
    expect(m.bridge.commands().at(-1)).toBe(cmd);
    expect(m.ctl.getState().waitLimit).toEqual({ endsAt: m.clock.now + 120000, ms: 120000 });
    expect(m.ctl.canCancel()).toBe(true);
    if (how === "cancel") expect(m.ctl.cancel()).toBe(true);
    else m.ctl.dispose();
    expect(m.bridge.callsOf("stop_agent_runs")).toEqual([{}]);

    // A new visit of the page: refused on its own line while the stopped command has not answered.
    const next = new DeployController(m.deps);
    await next.mount();
    await next.start();
    expect(next.getState()).toMatchObject({ runStatus: "idle", busyNotice: BUSY_TEXT, diskError: "" });
    expect(m.lock.held).toBe(true);

    held.reject(cmd === "run_onboard" ? "onboard 已停止: 部署已取消" : "tidewell doctor 已停止");
    await running;
    await settle();
    expect(next.getState().busyNotice).toBe("");
    expect(m.lock.held).toBe(false);
    expect(m.bridge.callsOf("run_doctor")).toHaveLength(cmd === "run_doctor" ? 1 : 0);
    m.bridge.on(cmd, null);
    await next.start();
    expect(next.getState()).toMatchObject({ runStatus: "running", currentStep: 4 });
    expect(m.lock.held).toBe(true);
  });

  test("cancel is refused from step 3 on", async () => {
    const m = await mounted(machine());
    await m.ctl.start();
    expect(m.ctl.canCancel()).toBe(false);
    expect(m.ctl.cancel()).toBe(false);
  });

  test("leaving the page during the pause after step 1 stops the run at once", async () => {
    const m = await mounted(machine());
    const never = new Promise<void>(() => {});
    m.deps.sleep = () => never;
    const run = m.ctl.start();
    await settle(200);
    expect(m.ctl.getState().stepStatus[0]).toBe("success");
    m.ctl.dispose();
    await run;
    expect(m.bridge.commands().at(-1)).toBe("test_network_speed");
    expect(userLogs()).toContain("warning " + LEFT_PAGE_TEXT);
    expect(m.bridge.listenerCount("deploy:progress")).toBe(0);
    expect(deploymentBusy()).toBe(false);
  });
});

describe("configuration form", () => {
  async function atStep4(answer?: unknown) {
    const m = await mounted(machine());
    if (answer !== undefined) m.bridge.script("check_port_available", [answer]);
    await m.ctl.start();
    return m;
  }

  test("a port in use switches to the suggested one", async () => {
    const m = await atStep4({ available: false, suggested_port: 18790 });
    expect(m.ctl.getState()).toMatchObject({ portCheck: { kind: "switched", port: 18790 }, portText: "18790" });
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(18790);
  });

  test("a failed port check is unknown, not available", async () => {
    const m = await atStep4("!端口检测失败");
    expect(m.ctl.getState().portCheck).toEqual({ kind: "unknown", port: 18789 });
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(18789);
  });

  test.each(["0", "65536", "-5", "abc", "1e3", "80.5"])("port text %j is refused and the last good port kept", async (text) => {
    const m = await atStep4();
    m.ctl.setPortText("20000");
    await settle();
    const before = m.bridge.calls.length;
    m.ctl.setPortText(text);
    await settle();
    expect(m.ctl.getState()).toMatchObject({ portText: text, portError: PORT_RANGE_ERROR });
    expect(m.bridge.calls.length).toBe(before);
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(20000);
    await m.ctl.confirmConfiguration();
    expect(m.bridge.callsOf("run_onboard")[0].port).toBe(20000);
  });

  test("the GATEWAY_PORT setting is the port offered first", async () => {
    const m = machine();
    m.settings.GATEWAY_PORT = "40123";
    const ctl = new DeployController(m.deps);
    await ctl.mount();
    await ctl.start();
    expect(m.bridge.callsOf("check_port_available")).toEqual([{ port: 40123 }]);
    await ctl.skipConfiguration();
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(40123);
  });

  test("while onboarding runs the form holds still; the install path holds from the start", async () => {
    const m = await mounted(machine());
    const held = deferred<unknown>();
    m.bridge.on("run_onboard", () => held.promise);
    m.bridge.on("is_tidewell_deployed", () => {
      m.ctl.setInstallPath("/elsewhere");
      return false;
    });
    await m.ctl.start();
    expect(useAppStore.getState().deploymentConfig.installPath).toBe(ROOT);
    m.ctl.setProvider("deepseek");
    m.ctl.setApiKey("sk-1");
    const confirmed = m.ctl.confirmConfiguration();
    await settle();
    m.ctl.setProvider("qwen");
    m.ctl.setApiKey("sk-late");
    m.ctl.setPortText("4000");
    m.ctl.setInstallDaemon(false);
    expect(m.ctl.getState()).toMatchObject({ providerId: "deepseek", apiKey: "sk-1", portText: "18789", onboarding: true });
    expect(useAppStore.getState().tidewellConfig).toMatchObject({ gatewayPort: 18789, installDaemon: true });
    expect(m.bridge.callsOf("check_port_available")).toHaveLength(1);
    held.resolve(null);
    await confirmed;
    expect(m.ctl.getState().runStatus).toBe("success");
    expect(m.bridge.callsOf("silent_install_node")[0].installDir).toBe(ROOT + "/tools");
  });

  test("the folder dialog starts at the install path and its answer is taken only while idle", async () => {
    const m = await mounted(machine());
    const asked: string[] = [];
    m.deps.pickFolder = async (o) => (asked.push(o.defaultPath), "/data/tw");
    await m.ctl.pickFolder();
    expect(asked).toEqual([ROOT]);
    expect(useAppStore.getState().deploymentConfig.installPath).toBe("/data/tw");
  });

  test("only the latest port answer counts", async () => {
    const m = await atStep4();
    const first = deferred<unknown>();
    let n = 0;
    m.bridge.on("check_port_available", (a) => (n++ === 0 ? first.promise : { available: true, suggested_port: a.port }));
    m.ctl.setPortText("3000");
    m.ctl.setPortText("4000");
    await settle();
    first.resolve({ available: false, suggested_port: 3001 });
    await settle();
    expect(m.ctl.getState().portCheck).toEqual({ kind: "available", port: 4000 });
    expect(useAppStore.getState().tidewellConfig.gatewayPort).toBe(4000);
  });
});

describe("page set-up", () => {
  test.each([
    ["largest disk is /home", undefined, HOME + "/kvztidewell", 100 * GiB],
    ["largest disk is /", [{ free_bytes: 9 * GiB, mount_point: "/", total_bytes: 20 * GiB }], HOME + "/kvztidewell", 9 * GiB],
    ["empty list: default path, no disk figures", [], HOME + "/kvztidewell", 0],
    ["unreadable list: assumed figures", "!磁盘信息不可用", HOME + "/kvztidewell", 200 * GiB],
  ])("%s", async (_n, disks, path, free) => {
    const m = machine();
    if (disks !== undefined) m.bridge.script("get_disk_info", [typeof disks === "string" ? disks : JSON.stringify(disks)]);
    await m.ctl.mount();
    expect(useAppStore.getState().deploymentConfig.installPath).toBe(path);
    expect(m.ctl.getState().chosenDisk.free).toBe(free);
  });

  test("Windows keeps its backslash", async () => {
    const m = machine();
    m.bridge
      .on("get_disk_info", JSON.stringify([{ free_bytes: 50 * GiB, mount_point: "D:\\", total_bytes: 90 * GiB }]))
      .on("get_home_dir", "C:\\Users\\u")
      .on("detect_platform", { os: "windows", arch: "x64" });
    await m.ctl.mount();
    expect(useAppStore.getState().deploymentConfig.installPath).toBe("C:\\Users\\u\\kvztidewell");
  });

  test("a chosen folder on another disk takes that disk's figures", async () => {
    const m = await mounted(machine());
    m.ctl.setInstallPath("/data/tw");
    expect(m.ctl.getState().chosenDisk.free).toBe(100 * GiB);
    m.bridge.on(
      "get_disk_info",
      JSON.stringify([
        { free_bytes: 100 * GiB, mount_point: "/home", total_bytes: 200 * GiB },
        { free_bytes: 1 * GiB, mount_point: "/data", total_bytes: 2 * GiB },
      ]),
    );
    const n = new DeployController(m.deps);
    await n.mount();
    n.setInstallPath("/data/tw");
    expect(n.getState().chosenDisk.free).toBe(1 * GiB);
    await n.start();
    expect(n.getState().diskError).toBe("磁盘剩余空间不足！需要至少 2.0 GB，当前仅剩 1.0 GB。");
    expect(n.getState().runStatus).toBe("idle");
  });

  test.each([
    [2 * GiB, ""],
    [2 * GiB - 1, "磁盘剩余空间不足！需要至少 2.0 GB，当前仅剩 2.0 GB。"],
  ])("free space %d at the start", async (free, error) => {
    const m = machine();
    m.bridge.on("get_disk_info", JSON.stringify([{ free_bytes: free, mount_point: "/home", total_bytes: 9 * GiB }]));
    await mounted(m);
    void m.ctl.start();
    await settle(5);
    expect(m.ctl.getState().diskError).toBe(error);
    expect(m.bridge.commands().length > 0).toBe(error === "");
  });

  test("deploy:log lines: at most 201 recent ones, all in the deployment log", async () => {
    const m = await mounted(machine());
    for (let i = 0; i < 205; i++) m.bridge.__emit("deploy:log", { line: "l" + i });
    const recent = m.ctl.getState().recentLines;
    expect(recent).toHaveLength(201);
    expect(recent[0]).toBe("l4");
    expect(recent.at(-1)).toBe("l204");
    m.bridge.__emit("deploy:error", { step: 4, message: "boom" });
    expect(deployLines().at(-1)).toBe("❌ 错误: boom");
    expect(userLogs().at(-1)).toBe("error ❌ 错误: boom");
  });
});

describe("the install path is checked before anything is written", () => {
  test("a path the back end refuses: its text where the disk error stands, and nothing starts", async () => {
    const m = machine();
    const refusal = "安装目录必须是绝对路径: relative-kvz";
    m.bridge.on("check_install_root", (a) => {
      if (a.installRoot !== ROOT) throw refusal;
      return a.installRoot;
    });
    await mounted(m);
    m.ctl.setInstallPath("relative-kvz");
    await settle(5);
    expect(m.ctl.getState().diskError).toBe(refusal);
    await m.ctl.start();
    expect(m.bridge.commands()).toEqual(["check_install_root"]);
    expect(m.ctl.getState()).toMatchObject({ runStatus: "idle", started: false, diskError: refusal });
    expect(m.reports).toEqual([]);

    // Back to a usable folder: the error goes and the run starts.
    m.ctl.setInstallPath(ROOT);
    await settle(5);
    expect(m.ctl.getState().diskError).toBe("");
    await m.ctl.start();
    expect(m.bridge.commands().slice(0, 3)).toEqual(["check_install_root", "check_install_root", "is_tidewell_deployed"]);
  });
});
