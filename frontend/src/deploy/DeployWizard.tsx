import { useEffect, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router";
import { ArrowLeft, Loader2, Rocket } from "lucide-react";
import type { DashboardLink } from "../dashboard/dashboardController";
import { cn } from "../lib/utils";
import { MAKER_SITE, useAppStore } from "../stores/appStore";
import { StepBar } from "./StepBar";
import { Bar, CheckGrid, CleanupPanel, ConfigForm, DownloadPanel, FailurePanel, HealthPanel, IdleForm, NetworkFailurePanel, SuccessPanel } from "./panels";
import { DeployController } from "./wizardController";
import { type WizardDeps, defaultDeps } from "./wizardDeps";

/** The deployment wizard; it shows the controller's state and forwards clicks. */
export function DeployWizard({ deps }: { deps?: WizardDeps }) {
  const navigate = useNavigate();
  const [ctl] = useState(() => new DeployController(deps ?? defaultDeps()));
  const s = useSyncExternalStore(ctl.subscribe, ctl.getState);
  const installPath = useAppStore((st) => st.deploymentConfig.installPath);
  const gatewayPort = useAppStore((st) => st.tidewellConfig.gatewayPort);
  const installDaemon = useAppStore((st) => st.tidewellConfig.installDaemon);
  const workspace = useAppStore((st) => st.tidewellConfig.workspacePath);
  const deployLogs = useAppStore((st) => st.deployLogs);

  useEffect(() => {
    void ctl.mount();
    return () => ctl.dispose();
  }, [ctl]);

  const running = s.runStatus === "running";
  const idle = s.runStatus === "idle";
  const step = s.currentStep;

  // The click's count tells the second click of a double click on "开始部署" from a cancel.
  const cancel = (e: React.MouseEvent) => {
    if (ctl.cancelClick(e.detail)) navigate("/");
  };

  let panel: React.ReactNode = null;
  if (s.cleanup.visible) panel = <CleanupPanel text={s.cleanup.text} lines={s.recentLines} />;
  else if (idle)
    panel = (
      <IdleForm
        installPath={installPath}
        chosenDisk={s.chosenDisk}
        diskError={s.diskError}
        busyNotice={s.busyNotice}
        onPath={(p) => ctl.setInstallPath(p)}
        onPick={() => void ctl.pickFolder()}
      />
    );
  else if (s.runStatus === "success")
    panel = (
      <SuccessPanel
        port={gatewayPort}
        workspace={workspace}
        running={s.gateway?.running === true}
        skipped={s.providerId === "skip"}
        onboardWarning={s.onboardWarning}
        onDashboard={() => navigate("/dashboard")}
        onConfigureModel={() => navigate("/dashboard", { state: { tab: "aimodel" } satisfies DashboardLink })}
      />
    );
  else if (running && step === 1) panel = <CheckGrid rows={s.checkRows} />;
  else if (running && step === 2) panel = <DownloadPanel s={s} />;
  else if (running && step === 4)
    panel = (
      <ConfigForm
        s={s}
        providers={ctl.providers}
        platformOs={s.platform?.os ?? ""}
        installDaemon={installDaemon}
        onProvider={(id) => ctl.setProvider(id)}
        onKey={(k) => ctl.setApiKey(k)}
        onToggleKey={() => ctl.toggleKeyShown()}
        onPort={(t) => ctl.setPortText(t)}
        onDaemon={(on) => ctl.setInstallDaemon(on)}
        onGuide={() => ctl.openGuide(MAKER_SITE.guide === "" ? "" : MAKER_SITE.guide + "#ai-config")}
      />
    );
  else if (running && step === 5) panel = <HealthPanel limit={s.waitLimit} />;
  else if (running && (step === 3 || step === 6))
    panel = (
      <p className="flex items-center justify-center gap-2 py-10 text-sm text-slate-700">
        <Loader2 className="h-5 w-5 animate-spin text-blue-500" />
        {s.statusMessage}
      </p>
    );

  return (
    <div className="flex h-full flex-col" data-page="deploy" data-testid="deploy-wizard" data-run-status={s.runStatus} data-current-step={step}>
      <div className="shrink-0 space-y-4 bg-slate-900 px-6 pb-4 pt-3">
        <button type="button" onClick={() => navigate("/")} className="flex items-center gap-1 text-sm text-slate-300 hover:text-white">
          <ArrowLeft className="h-4 w-4" /> 返回首页
        </button>
        <StepBar statuses={s.stepStatus} current={step} idle={idle} />
        {s.started && (
          <div className="space-y-1.5" data-testid="deploy-overall-progress" data-progress={Math.round(s.overallProgress)}>
            <div className="flex justify-between text-xs text-slate-300">
              <span>总体进度</span>
              <span>{Math.round(s.overallProgress)}%</span>
            </div>
            <Bar percent={s.overallProgress} />
          </div>
        )}
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4" data-testid="deploy-step-panel" data-step={step}>
        {panel}
      </div>

      <div className="flex shrink-0 justify-end gap-3 border-t border-slate-200 bg-white/70 px-6 py-3">
        {idle && (
          <button
            type="button"
            data-testid="deploy-start"
            onClick={() => void ctl.start()}
            className="flex items-center gap-2 rounded-lg bg-gradient-to-r from-blue-500 to-indigo-600 px-6 py-2 text-sm font-semibold text-white shadow"
          >
            <Rocket className="h-4 w-4" /> 开始部署
          </button>
        )}
        {running && step === 4 && (
          <>
            <button
              type="button"
              data-testid="deploy-skip"
              disabled={s.onboarding}
              onClick={() => void ctl.skipConfiguration()}
              className="rounded-lg border border-slate-300 px-5 py-2 text-sm text-slate-700 disabled:opacity-50"
            >
              跳过配置
            </button>
            <button
              type="button"
              data-testid="deploy-confirm"
              disabled={s.onboarding}
              onClick={() => void ctl.confirmConfiguration()}
              className="flex items-center gap-2 rounded-lg bg-blue-500 px-5 py-2 text-sm font-medium text-white disabled:opacity-60"
            >
              {s.onboarding ? (
                <>
                  <Loader2 className="h-4 w-4 animate-spin" /> 正在配置...
                </>
              ) : (
                "确认配置并继续"
              )}
            </button>
          </>
        )}
        {running && (step <= 3 || step === 5 || (step === 4 && s.onboarding)) && (
          <button
            type="button"
            data-testid="deploy-cancel"
            disabled={!ctl.canCancel()}
            onClick={cancel}
            className={cn("rounded-lg border border-red-300 px-5 py-2 text-sm text-red-600", "disabled:cursor-not-allowed disabled:opacity-40")}
          >
            取消部署
          </button>
        )}
      </div>

      {s.networkPanel && (
        <NetworkFailurePanel manifestUnreadable={s.manifestUnreadable} onRetry={() => void ctl.retryNetwork()} onClose={() => ctl.closeNetworkPanel()} />
      )}
      {s.runStatus === "failed" && !s.networkPanel && (
        <FailurePanel lastError={s.lastError} lines={deployLogs} onRedeploy={() => ctl.redeploy()} onClose={() => ctl.closeFailurePanel()} />
      )}
    </div>
  );
}
