// Before and in step 1: the old installation removed, then the machine checked
// and the two download lines measured. Step 1 itself never fails.
import { EventCode } from "../lib/usageReporter";
import { measureDownloadLines } from "./downloadRun";
import type { PlatformInfo } from "./downloadLines";
import type { StepHost } from "./stepHost";
import {
  CHECK_ROWS,
  type DependencyResult,
  MEMORY_RECOMMENDED_GB,
  MIN_FREE_BYTES,
  STEP_PROGRESS,
  WAIT,
  archName,
  dependencyDetail,
  formatBytes,
  osName,
} from "./wizardModel";

const FALLBACK_PLATFORM: PlatformInfo = { os: "macos", arch: "arm64" };

export async function removeOldInstallation(host: StepHost) {
  host.set({ cleanup: { visible: true, text: "正在检测旧版 Tidewell 环境..." } });
  host.log("info", "检测到旧的 Tidewell 环境，开始清理...");
  host.set({ cleanup: { visible: true, text: "正在卸载清理旧版 Tidewell，请稍候..." } });
  const r = await host.run.call<{ success?: unknown; total_cleaned?: unknown; error?: unknown } | null>("cleanup_tidewell");
  if (r?.success === true) {
    const n = String(r.total_cleaned ?? 0);
    host.set({ cleanup: { visible: true, text: "清理完成！共清理 " + n + " 项" } });
    host.log("success", "旧环境清理完成，共清理 " + n + " 项");
  } else {
    host.set({ cleanup: { visible: true, text: "部分清理失败，将继续部署..." } });
    const why = typeof r?.error === "string" && r.error !== "" ? r.error : "未知错误";
    host.log("warning", "清理部分失败: " + why + "，继续部署...");
  }
  await host.run.wait(WAIT.afterCleanup);
  host.set({ cleanup: { visible: false, text: host.get().cleanup.text } });
}

export async function checkEnvironment(host: StepHost) {
  host.set({ currentStep: 1, statusMessage: "正在检测系统环境..." });
  host.setStep(1, "running");
  host.log("info", "开始环境检测");
  host.report(EventCode.DEPLOY_ENV_CHECK_START);
  host.set({ checkRows: CHECK_ROWS.map(([id, label]) => ({ id, label, status: "pending", detail: "" })) });

  host.setRow("platform", "running");
  const p = await host.run.attempt<PlatformInfo | null>("detect_platform");
  let platform = FALLBACK_PLATFORM;
  if (p.ok && typeof p.value?.os === "string" && typeof p.value.arch === "string") {
    platform = { os: p.value.os, arch: p.value.arch };
    host.store().setPlatform(platform);
    host.setRow("platform", "pass", osName(platform.os) + " (" + archName(platform.arch) + ")");
  } else {
    host.setRow("platform", "pass", "检测完成");
  }
  host.set({ platform });

  host.setRow("memory", "running");
  const res = await host.run.attempt<{ memory_total_bytes?: unknown } | null>("get_system_resources");
  const total = res.ok ? res.value?.memory_total_bytes : undefined;
  if (typeof total === "number") {
    const gb = total / 1024 ** 3;
    const enough = gb >= MEMORY_RECOMMENDED_GB;
    host.setRow("memory", enough ? "pass" : "warn", gb.toFixed(1) + " GB" + (enough ? "" : "（建议 ≥ 8 GB）"));
  } else {
    host.setRow("memory", "warn", "无法检测");
  }

  host.setRow("disk", "running");
  const free = host.get().chosenDisk.free;
  const diskOk = free >= MIN_FREE_BYTES;
  host.setRow(
    "disk",
    diskOk ? "pass" : "fail",
    (free / 1024 ** 3).toFixed(1) + " GB 可用" + (diskOk ? "" : "（需要 ≥ " + formatBytes(MIN_FREE_BYTES) + "）"),
  );

  for (const name of ["node", "tidewell"] as const) {
    host.setRow(name, "running");
    const r = await host.run.attempt<Record<string, unknown> | null>("check_dependency", { name });
    const v = r.ok ? r.value : null;
    if (v && typeof v.installed === "boolean") {
      const found: DependencyResult = {
        installed: v.installed,
        version: typeof v.version === "string" ? v.version : null,
        meets_requirement: v.meets_requirement === true,
      };
      host.set({ dependencies: { ...host.get().dependencies, [name]: found } });
      host.store().setDependency(name, found);
      host.setRow(name, found.installed && found.meets_requirement ? "pass" : "warn", dependencyDetail(found));
      if (name === "node") host.report(found.installed ? EventCode.CHECK_NODE_INSTALLED : EventCode.CHECK_NODE_NOT_INSTALLED);
      else if (found.installed) host.report(EventCode.CHECK_TIDEWELL_INSTALLED);
    } else {
      host.set({ dependencies: { ...host.get().dependencies, [name]: { installed: false, meets_requirement: false } } });
      host.setRow(name, "warn", "未安装（将自动安装）");
    }
  }

  await measureDownloadLines(host, platform);

  host.set({ statusMessage: "环境检测完成" });
  host.setStep(1, "success");
  host.raiseProgress(STEP_PROGRESS[0]);
  host.log("success", "环境检测完成");
  host.report(EventCode.DEPLOY_ENV_CHECK_DONE);
}
