// Steps 5 and 6: the health check (which never fails) and the completion.
import { EventCode } from "../lib/usageReporter";
import type { StepHost } from "./stepHost";
import { STEP_PROGRESS, WAIT } from "./wizardModel";

/** The wait shown while the health check runs is the back end's own time-out for it. */
export async function healthCheckAndFinish(host: StepHost) {
  host.set({ currentStep: 5, statusMessage: "正在执行健康检查..." });
  host.setStep(5, "running");
  host.log("info", "正在执行健康检查");
  host.report(EventCode.DEPLOY_HEALTH_START);
  host.startWait("DOCTOR_TIMEOUT_MS");

  const d = await host.run.attempt<unknown>("run_doctor", { tidewellBin: host.tidewellBin() });
  if (d.ok) host.set({ doctorFindings: Array.isArray(d.value) ? d.value : [] });
  else {
    host.line("doctor 检查失败: " + d.error);
    host.set({ doctorFindings: [{ check: "tidewell doctor", status: "warn", message: "未能执行: " + d.error }] });
  }

  host.set({ statusMessage: "正在检查 Gateway 状态..." });
  const g = await host.run.attempt<{ running?: unknown; port?: unknown } | null>("check_gateway_status", {
    tidewellBin: host.tidewellBin(),
  });
  const gw = g.ok ? g.value : null;
  host.set({ gateway: { running: gw?.running === true, port: typeof gw?.port === "number" ? gw.port : null } });

  host.set({ waitLimit: null });
  host.setStep(5, "success");
  host.raiseProgress(STEP_PROGRESS[4]);
  host.set({ statusMessage: "健康检查完成" });
  host.log("success", "健康检查完成");
  host.report(EventCode.DEPLOY_HEALTH_PASS);

  host.set({ currentStep: 6, statusMessage: "正在完成部署..." });
  host.setStep(6, "running");
  host.log("info", "正在完成部署");
  await host.run.wait(WAIT.beforeDone);
  host.setStep(6, "success");
  host.raiseProgress(STEP_PROGRESS[5]);
  host.set({ runStatus: "success", statusMessage: "部署成功！" });
  host.store().updateSystemStatus({ isRunning: true });
  host.log("success", "🎉 Tidewell 部署全部完成！");
  host.report(EventCode.DEPLOY_COMPLETE);
}
