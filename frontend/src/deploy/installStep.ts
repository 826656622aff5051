// Step 3: the runtime and the Tidewell package installed from the archives this
// run matched against their digests, and the runtime put on the user's PATH.
import { EventCode } from "../lib/usageReporter";
import type { StepHost } from "./stepHost";
import { boundPageText } from "../lib/pageText";
import { STEP_PROGRESS, WAIT, parentDir } from "./wizardModel";

/** The path an installation answered, when it answered success with one. */
function installedPath(result: unknown): string | null {
  const r = result as { success?: unknown; path?: unknown } | null;
  return r?.success === true && typeof r.path === "string" && r.path !== "" ? r.path : null;
}

function installFailed(host: StepHost, text: string): false {
  host.line(text);
  host.report(EventCode.DEPLOY_INSTALL_FAIL);
  host.setStep(3, "failed");
  host.set({ runStatus: "failed", lastError: boundPageText(text) });
  return false;
}

/** True when the installation succeeded; a failure has stopped the run. */
export async function install(host: StepHost): Promise<boolean> {
  host.set({ currentStep: 3, statusMessage: "正在安装程序..." });
  host.setStep(3, "running");
  host.log("info", "正在安装程序");
  host.report(EventCode.DEPLOY_INSTALL_START);

  let root = host.installPath();
  const deps = host.get().dependencies;
  const needNode = deps.node?.meets_requirement !== true;
  const needTidewell = deps.tidewell?.installed !== true;
  const verified = host.get().verified;

  if (needNode || needTidewell) {
    // Lookups after this run find a deployment outside the default folder.
    const rec = await host.run.attempt<unknown>("record_install_root", { installRoot: root });
    if (!rec.ok) return installFailed(host, rec.error); // the back end words it whole
    // The folder as recorded (resolved through links): the runtime and its PATH entry go there, so
    // the clean-up knows them again; the field keeps the path the user chose.
    if (typeof rec.value === "string" && rec.value !== "") root = rec.value;
  }

  if (needNode) {
    if (!verified.node) return installFailed(host, "Node.js 安装失败: 安装包未通过 SHA-256 校验");
    host.set({ statusMessage: "正在安装 Node.js（解压安装包）..." });
    const r = await host.run.attempt<unknown>("silent_install_node", {
      archivePath: verified.node,
      installDir: root + "/tools",
    });
    if (!r.ok) return installFailed(host, "Node.js 安装失败: " + r.error);
    const path = installedPath(r.value);
    if (path) {
      host.set({ nodePath: path });
      host.line("Node.js 安装成功: " + path);
    }
  }

  if (needTidewell) {
    if (!verified.tidewell) return installFailed(host, "Tidewell 安装失败: 安装包未通过 SHA-256 校验");
    host.set({ statusMessage: "正在安装 Tidewell CLI（解压安装包）..." });
    const r = await host.run.attempt<unknown>("silent_install_tidewell", {
      archivePath: verified.tidewell,
      installDir: root + "/tools/tidewell",
      nodePath: host.get().nodePath,
      // Only an archive whose digest matched in this run; without one npm installs the dependencies.
      depsArchivePath: verified.deps ?? null,
    });
    if (!r.ok) return installFailed(host, "Tidewell 安装失败: " + r.error);
    const path = installedPath(r.value);
    if (path) {
      host.set({ cliPath: path });
      host.line("Tidewell CLI 安装完成: " + path);
    } else {
      host.line("Tidewell CLI 安装完成");
    }
  } else {
    host.line("Tidewell CLI 已安装，跳过");
  }

  if (host.get().nodePath !== "") {
    const r = await host.run.attempt("ensure_path_env", { dir: parentDir(host.get().nodePath) });
    if (!r.ok) host.line("PATH 自动设置跳过: " + r.error);
  }

  host.set({ statusMessage: "安装完成，正在验证..." });
  await host.run.wait(WAIT.afterInstall);
  host.setStep(3, "success");
  host.raiseProgress(STEP_PROGRESS[2]);
  host.log("success", "安装程序完成");
  host.report(EventCode.DEPLOY_INSTALL_DONE);
  return true;
}
