// The deployment run as a plain object: the page only shows its state and
// forwards the user's clicks. This file holds the state, the page's life, the
// order of the steps, step 4's form, cancel and the failure panels; the steps'
// own work is in environmentStep.ts (before and in step 1), downloadRun.ts
// (step 2), installStep.ts (step 3) and finishSteps.ts (steps 5 and 6).
// Everything from outside comes in through wizardDeps.ts, so the whole run is
// tested without rendering.
import { errorText, type BareCommand } from "../lib/bridge";
import { markRunOpen } from "../lib/deploymentActivity";
import { DEFAULT_GATEWAY_PORT, PORT_RANGE_ERROR, portFromDraft } from "../dashboard/port";
import { EventCode } from "../lib/usageReporter";
import { cdnBaseUrl, type LogLevel, getDefaultInstallPath } from "../stores/appStore";
import { type DownloadOutcome, downloadPackages } from "./downloadRun";
import { type ProgressPayload, applyProgress, manifestUrl } from "./downloadLines";
import { checkEnvironment, removeOldInstallation } from "./environmentStep";
import { healthCheckAndFinish } from "./finishSteps";
import { install } from "./installStep";
import { suggestInstallPlace } from "./pageSetup";
import { type WizardProvider, wizardProviders } from "./providers";
import { Run, deploymentBusy, holdDeployment, isCancelled, whenDeploymentIdle } from "./runToken";
import type { StepHost } from "./stepHost";
import type { WizardDeps } from "./wizardDeps";
import {
  ASSUMED_DISK,
  type DiskEntry,
  MAX_RECENT_LINES,
  type PortCheck,
  type RowStatus,
  STEP_PROGRESS,
  type StepNumber,
  type AgentTimeout,
  type StepStatus,
  WAIT,
  type WizardState,
  chooseDisk,
  diskSpaceError,
  initialWizardState,
  isDeliberateCancel,
  isPortCheckResult,
} from "./wizardModel";
import { trimPasted } from "../lib/pasted";
import { boundPageText } from "../lib/pageText";

export const BUSY_TEXT = "上一次部署仍在停止中，请稍后再试";
export const LEFT_PAGE_TEXT = "已离开部署页面，部署已停止";

type Listener = () => void;

export class DeployController {
  private state: WizardState = initialWizardState();
  private readonly subscribers = new Set<Listener>();
  private run: Run | null = null;
  /** The install path of the run under way: fixed at its start. */
  private runRoot = "";
  private lockHeld = false;
  /** The lock is being asked for: a second click starts nothing. */
  private starting = false;
  /** When "取消部署" last appeared (deps.now()). */
  private cancelShownAt = -Infinity;
  private unlisten: (() => void)[] = [];
  private mounted = false;
  private pathCheck: { path: string; verdict: Promise<string> } | null = null;
  private portSeq = 0;
  readonly manifestUrl: string;
  readonly cdnBase: string;
  readonly distRoot: string;
  /** The port step 4 offers first. */
  readonly firstPort: number;
  readonly providers: WizardProvider[];

  constructor(private readonly deps: WizardDeps) {
    const first = portFromDraft(deps.setting("GATEWAY_PORT"));
    this.firstPort = first.ok ? first.port : DEFAULT_GATEWAY_PORT;
    this.providers = wizardProviders(deps.setting);
    this.cdnBase = deps.setting("CDN_BASE_URL") || cdnBaseUrl();
    this.distRoot = deps.setting("NODEJS_DIST_SITE");
    this.manifestUrl = manifestUrl(this.cdnBase, deps.pageLoadedAt);
  }

  // ---- state -------------------------------------------------------------

  getState = (): WizardState => this.state;

  subscribe = (fn: Listener): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private set(patch: Partial<WizardState>) {
    const wasRunning = this.state.runStatus === "running";
    this.state = { ...this.state, ...patch };
    if (wasRunning && this.state.runStatus !== "running") this.releaseLock();
    // The whole run is a running deployment, its wait for the user at step 4 too.
    markRunOpen(this, this.mounted && this.state.runStatus === "running");
    for (const fn of this.subscribers) fn();
  }

  private setStep(step: StepNumber, status: StepStatus) {
    const stepStatus = this.state.stepStatus.slice();
    stepStatus[step - 1] = status;
    this.set({ stepStatus });
  }

  private setRow(id: string, status: RowStatus, detail = "") {
    this.set({ checkRows: this.state.checkRows.map((r) => (r.id === id ? { ...r, status, detail } : r)) });
  }

  private raiseProgress(p: number) {
    this.set({ overallProgress: Math.max(this.state.overallProgress, p) });
  }

  private store() {
    return this.deps.store();
  }
  private log(level: LogLevel, text: string) {
    this.store().addLog(level, text);
  }
  private line(text: string) {
    this.store().addDeployLog(text);
  }
  private report(code: number) {
    this.deps.report(code);
  }

  // ---- page life -----------------------------------------------------------

  /** Listens for the back end's events and settles the install path and disk. */
  async mount(): Promise<void> {
    if (this.mounted) return;
    this.mounted = true;
    this.unlisten = [
      this.deps.listen("deploy:log", (p) => this.onLogLine(p)),
      this.deps.listen("deploy:progress", (p) => this.onProgress(p)),
      this.deps.listen("deploy:error", (p) => this.onDeployError(p)),
    ];
    await this.settleInstallPath();
  }

  /** Leaving the page stops the run: nothing more is started. */
  dispose(): void {
    if (!this.mounted) return;
    this.mounted = false;
    for (const off of this.unlisten) off();
    this.unlisten = [];
    if (this.run?.active && this.state.runStatus === "running") {
      this.run.cancel();
      this.stopAgentRuns();
      this.log("warning", LEFT_PAGE_TEXT);
      this.store().updateSystemStatus({ isRunning: false });
      this.releaseLock();
    }
    markRunOpen(this, false);
  }

  private async ask(cmd: BareCommand): Promise<unknown> {
    try {
      return await this.deps.invoke(cmd);
    } catch {
      return undefined;
    }
  }

  private async settleInstallPath() {
    const place = await suggestInstallPlace((cmd) => this.ask(cmd), getDefaultInstallPath);
    if (!this.mounted) return;
    // An unreadable list: the figures are assumed.
    if (!place.disks) this.set({ chosenDisk: { ...ASSUMED_DISK } });
    this.set({ disks: place.disks ?? [] });
    this.setInstallPath(place.path);
  }

  /** The path can change only while no run uses it. */
  setInstallPath(path: string): void {
    if (this.state.runStatus !== "idle" || this.starting) return;
    this.store().updateDeploymentConfig({ installPath: path });
    this.chooseDisk(this.state.disks, path);
    void this.installPathVerdict(path).then((error) => {
      // Only the verdict on the path still in the field is shown.
      if (error && this.mounted && this.installPath() === path) this.set({ diskError: error });
    });
  }

  /** The back end's verdict on an install path before anything is written: "" when usable. */
  private installPathVerdict(path: string): Promise<string> {
    if (this.pathCheck?.path !== path) {
      const verdict = this.deps.invoke("check_install_root", { installRoot: path }).then(
        () => "",
        (e: unknown) => errorText(e),
      );
      this.pathCheck = { path, verdict };
    }
    return this.pathCheck!.verdict;
  }

  private chooseDisk(disks: DiskEntry[], path: string) {
    const d = chooseDisk(disks, path);
    if (d) this.set({ chosenDisk: { total: d.total_bytes, free: d.free_bytes }, diskError: "" });
    else this.set({ diskError: "" });
  }

  async pickFolder(): Promise<void> {
    let chosen: string | null = null;
    try {
      chosen = await this.deps.pickFolder({ title: "选择安装目录", defaultPath: this.installPath() });
    } catch {
      return;
    }
    if (chosen && this.state.runStatus === "idle") this.setInstallPath(chosen);
  }

  private installPath(): string {
    return this.store().deploymentConfig.installPath;
  }

  // ---- events from the back end -------------------------------------------

  private onLogLine(payload: unknown) {
    const line = (payload as { line?: unknown } | null)?.line;
    if (typeof line !== "string" || line === "") return;
    this.set({ recentLines: [...this.state.recentLines.slice(-(MAX_RECENT_LINES - 1)), line] });
    this.line(line);
  }

  private onProgress(payload: unknown) {
    if (this.state.runStatus !== "running") return;
    const p = payload as Partial<ProgressPayload> | null;
    const ok = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
    if (!p || !ok(p.step) || !ok(p.percent) || !ok(p.speed_kbps)) return;
    const s = this.state;
    const downloaded = ok(p.downloaded) ? p.downloaded : undefined;
    this.set(applyProgress(s.accounting, s, { step: p.step, percent: p.percent, speed_kbps: p.speed_kbps, downloaded }));
  }

  private onDeployError(payload: unknown) {
    const message = (payload as { message?: unknown } | null)?.message;
    const text = "❌ 错误: " + (typeof message === "string" ? message : errorText(message));
    this.line(text);
    this.log("error", text);
    if (this.state.runStatus === "running") this.set({ lastError: boundPageText(text) });
  }

  // ---- the run -------------------------------------------------------------

  private newRun(): Run {
    this.run?.cancel();
    this.run = new Run(this.deps.invoke, this.deps.sleep);
    return this.run;
  }

  /** One stretch of the run under the failure guard; a cancelled run ends quietly. */
  private segment(run: Run, body: () => Promise<void>): Promise<void> {
    return holdDeployment(async () => {
      try {
        await body();
      } catch (e) {
        if (isCancelled(e) || !run.active) return;
        const text = "部署异常: " + errorText(e);
        this.log("error", text);
        this.report(EventCode.DEPLOY_FAIL);
        // The failing step stops turning under the failure panel.
        if (this.state.stepStatus[this.state.currentStep - 1] === "running") this.setStep(this.state.currentStep, "failed");
        this.set({ runStatus: "failed", lastError: boundPageText(text) });
      }
    });
  }

  private stepHost(run: Run): StepHost {
    return {
      run,
      get: () => this.state,
      set: (patch) => this.set(patch),
      setRow: (id, status, detail) => this.setRow(id, status, detail),
      setStep: (step, status) => this.setStep(step, status),
      line: (text) => this.line(text),
      log: (level, text) => this.log(level, text),
      report: (code) => this.report(code),
      setNetworkTest: (m) => this.store().setNetworkTest(m),
      installPath: () => this.runRoot,
      fail: (text) => this.set({ lastError: boundPageText(text) }),
      cdnBase: this.cdnBase,
      distRoot: this.distRoot,
      manifestUrl: this.manifestUrl,
      store: () => this.store(),
      raiseProgress: (p) => this.raiseProgress(p),
      tidewellBin: () => this.tidewellBin(),
      startWait: (name) => this.startWait(name),
    };
  }

  // ---- the installation's lock ----------------------------------------------

  /** Shows why a start is refused until the run still stopping here has ended. */
  private refuseWhileBusy() {
    this.set({ busyNotice: BUSY_TEXT });
    void whenDeploymentIdle().then(() => {
      if (this.state.busyNotice === BUSY_TEXT) this.set({ busyNotice: "" });
    });
  }

  /** Takes the installation's lock; false (with the reason shown) when another deployment holds it. */
  private async acquireLock(): Promise<boolean> {
    this.starting = true;
    try {
      await this.deps.lock.acquire();
    } catch (e) {
      this.set({ busyNotice: boundPageText(errorText(e)) });
      return false;
    } finally {
      this.starting = false;
    }
    this.lockHeld = true;
    return true;
  }

  /** Gives the lock back once every command of the run has answered. */
  private releaseLock() {
    if (!this.lockHeld) return;
    this.lockHeld = false;
    void whenDeploymentIdle().then(async () => {
      // A new run of this page may have taken it meanwhile.
      if (this.lockHeld) return;
      await this.deps.lock.release().catch(() => {});
    });
  }

  /** "开始部署". */
  async start(): Promise<void> {
    if (this.state.runStatus !== "idle") return;
    const checked = this.installPath();
    const pathError = await this.installPathVerdict(checked);
    // The run is fixed to the path that was checked: a path changed meanwhile needs its own click.
    if (this.state.runStatus !== "idle" || this.installPath() !== checked) return;
    if (pathError) {
      this.set({ diskError: pathError });
      return;
    }
    const diskError = diskSpaceError(this.state.chosenDisk.free);
    if (diskError) {
      this.set({ diskError });
      return;
    }
    this.set({ diskError: "" });
    if (this.starting) return;
    if (deploymentBusy()) return this.refuseWhileBusy();
    if (!(await this.acquireLock())) return;
    if (!this.mounted || this.state.runStatus !== "idle") return this.releaseLock();
    this.runRoot = this.installPath();
    this.report(EventCode.START_DEPLOY);
    this.cancelShownAt = this.deps.now();
    // What an earlier run in this visit installed is not this run's.
    this.set({
      runStatus: "running",
      busyNotice: "",
      started: true,
      recentLines: [],
      nodePath: "",
      cliPath: "",
      gateway: null,
      doctorFindings: [],
      lastError: "",
      onboardWarning: "",
      manifestUnreadable: false,
      lineInUse: null,
    });
    this.store().clearDeployLogs();
    this.log("info", "开始部署流程");
    const run = this.newRun();
    await this.segment(run, async () => {
      const host = this.stepHost(run);
      if ((await run.call<unknown>("is_tidewell_deployed")) === true) await removeOldInstallation(host);
      await checkEnvironment(host);
      await run.wait(WAIT.afterCheck);
      await this.downloadInstallConfigure(run);
    });
  }

  /** " 重新检测" on the network failure panel: steps 1 and 2 again, without the pause. */
  async retryNetwork(): Promise<void> {
    if (this.state.runStatus !== "failed" || !this.state.networkPanel || deploymentBusy()) return;
    const stepStatus = this.state.stepStatus.slice();
    stepStatus[0] = "pending";
    stepStatus[1] = "pending";
    if (this.starting) return;
    if (!(await this.acquireLock())) {
      this.set({ networkPanel: false, lastError: this.state.busyNotice });
      return;
    }
    if (!this.mounted || this.state.runStatus !== "failed") return this.releaseLock();
    this.set({ networkPanel: false, runStatus: "running", stepStatus, overallProgress: 0, lastError: "", manifestUnreadable: false, lineInUse: null });
    this.cancelShownAt = this.deps.now();
    const run = this.newRun();
    await this.segment(run, async () => {
      await checkEnvironment(this.stepHost(run));
      await this.downloadInstallConfigure(run);
    });
  }

  private async downloadInstallConfigure(run: Run) {
    const outcome: DownloadOutcome = await downloadPackages(this.stepHost(run));
    if (outcome !== "completed") return;
    if (!(await install(this.stepHost(run)))) return;
    await this.prepareConfiguration(run);
  }

  // ---- step 4 --------------------------------------------------------------

  private async prepareConfiguration(run: Run) {
    this.set({ currentStep: 4, statusMessage: "请配置部署参数..." });
    this.setStep(4, "running");
    this.log("info", "等待用户配置参数");
    this.set({ portText: String(this.firstPort), portError: "" });
    await this.checkPort(run, this.firstPort);
  }

  private tidewellBin(): string | null {
    return this.state.cliPath === "" ? null : this.state.cliPath;
  }

  /** Tests a port; a port in use switches to the suggested one, a failed test leaves it unknown. */
  private async checkPort(run: Run, port: number) {
    const seq = ++this.portSeq;
    this.store().updateTidewellConfig({ gatewayPort: port });
    this.set({ portChecking: true });
    const r = await run.attempt<unknown>("check_port_available", { port });
    if (seq !== this.portSeq) return;
    let check: PortCheck;
    if (r.ok && isPortCheckResult(r.value)) {
      if (r.value.available) check = { kind: "available", port };
      else {
        check = { kind: "switched", port: r.value.suggested_port };
        this.store().updateTidewellConfig({ gatewayPort: r.value.suggested_port });
        this.set({ portText: String(r.value.suggested_port) });
      }
    } else {
      check = { kind: "unknown", port };
    }
    this.set({ portChecking: false, portCheck: check });
  }

  private awaitingConfiguration(): boolean {
    const s = this.state;
    return s.runStatus === "running" && s.currentStep === 4 && s.stepStatus[3] === "running" && !s.onboarding && !!this.run?.active;
  }

  provider(): WizardProvider {
    return this.providers.find((p) => p.id === this.state.providerId) ?? this.providers[0];
  }

  // The form is what onboarding runs with: it holds still until onboarding has ended.
  setProvider(id: string): void {
    if (this.state.onboarding) return;
    if (this.providers.some((p) => p.id === id)) this.set({ providerId: id });
  }
  setApiKey(apiKey: string): void {
    if (this.state.onboarding) return;
    this.set({ apiKey });
  }
  toggleKeyShown(): void {
    this.set({ keyShown: !this.state.keyShown });
  }
  setInstallDaemon(on: boolean): void {
    if (this.state.onboarding) return;
    this.store().updateTidewellConfig({ installDaemon: on });
  }

  /** The port field: only 1–65535 is taken; anything else shows an error and keeps the last good port. */
  setPortText(text: string): void {
    if (this.state.onboarding) return;
    this.set({ portText: text });
    const draft = portFromDraft(text);
    if (!draft.ok) {
      this.portSeq++;
      this.set({ portError: PORT_RANGE_ERROR, portChecking: false });
      return;
    }
    const port = draft.port;
    this.set({ portError: "" });
    const run = this.run;
    if (!run?.active) return;
    void this.checkPort(run, port).catch(() => {});
  }

  /** "确认配置并继续". */
  async confirmConfiguration(): Promise<void> {
    const run = this.run;
    if (!run || !this.awaitingConfiguration()) return;
    this.report(EventCode.DEPLOY_CONFIG_SUBMIT);
    this.cancelShownAt = this.deps.now();
    this.set({ onboarding: true, statusMessage: "正在执行 Tidewell 配置..." });
    this.startWait("ONBOARD_TIMEOUT_MS");
    await this.segment(run, async () => {
      const provider = this.provider();
      const cfg = this.store().tidewellConfig;
      const apiKey = trimPasted(this.state.apiKey);
      const r = await run.attempt("run_onboard", {
        authChoice: provider.authChoice,
        apiKey: apiKey === "" ? null : apiKey,
        baseUrl: provider.baseUrl,
        modelId: provider.modelId,
        compatibility: provider.compatibility,
        port: cfg.gatewayPort,
        installDaemon: cfg.installDaemon,
        tidewellBin: this.tidewellBin(),
      });
      if (r.ok) this.log("success", "配置完成");
      else {
        this.line("配置警告: " + r.error);
        this.log("warning", "onboard 配置跳过: " + r.error);
        this.set({ onboardWarning: boundPageText(r.error) });
      }
      this.setStep(4, "success");
      this.raiseProgress(STEP_PROGRESS[3]);
      this.set({ onboarding: false, waitLimit: null });
      await this.finish(run);
    });
  }

  /** "跳过配置". */
  async skipConfiguration(): Promise<void> {
    const run = this.run;
    if (!run || !this.awaitingConfiguration()) return;
    this.report(EventCode.DEPLOY_CONFIG_SKIP);
    this.cancelShownAt = this.deps.now();
    this.log("info", "用户跳过配置，继续部署");
    this.line("跳过 onboard 配置，稍后可手动执行");
    this.setStep(4, "success");
    this.raiseProgress(STEP_PROGRESS[3]);
    await this.segment(run, () => this.finish(run));
  }

  // ---- steps 5 and 6 -------------------------------------------------------

  private finish(run: Run): Promise<void> {
    return healthCheckAndFinish(this.stepHost(run));
  }

  // ---- cancel and the failure panels ---------------------------------------

  canCancel(): boolean {
    const s = this.state;
    if (s.runStatus !== "running") return false;
    // The installation (step 3) is not cut short; a hanging onboarding or health check may be.
    return s.currentStep === 1 || s.currentStep === 2 || (s.currentStep === 4 && s.onboarding) || s.currentStep === 5;
  }

  /** Ends the agent's onboarding or health check of a run that was stopped; its call then answers. */
  private stopAgentRuns() {
    const s = this.state;
    if ((s.currentStep === 4 && s.onboarding) || s.currentStep === 5)
      void this.deps.invoke("stop_agent_runs", {}).catch(() => {});
  }

  /** The back end's time-out for the agent command now running, as its setting gives it. */
  private startWait(name: AgentTimeout) {
    const ms = Number(this.deps.setting(name));
    this.set({ waitLimit: Number.isFinite(ms) && ms > 0 ? { endsAt: this.deps.now() + ms, ms } : null });
  }

  /**
   * A click on "取消部署" (`detail` is the click's count): the second click of a
   * double click, or one that comes right after the button appeared where
   * "开始部署" was, is not a cancel.
   */
  cancelClick(detail: number): boolean {
    if (!isDeliberateCancel(detail, this.cancelShownAt, this.deps.now())) return false;
    return this.cancel();
  }

  /** "取消部署": true when the run was stopped (the page then goes home). */
  cancel(): boolean {
    if (!this.canCancel()) return false;
    this.report(EventCode.DEPLOY_CANCEL);
    this.run?.cancel();
    // A download under way stops too, rather than finishing unseen.
    void this.deps.invoke("cancel_downloads").catch(() => {});
    this.stopAgentRuns();
    this.set({ runStatus: "failed" });
    this.log("error", "部署已取消");
    this.store().updateSystemStatus({ isRunning: false });
    return true;
  }

  /** "重新部署". */
  redeploy(): void {
    this.run?.cancel();
    this.set({
      runStatus: "idle",
      stepStatus: initialWizardState().stepStatus,
      overallProgress: 0,
      started: false,
      currentStep: 1,
      networkPanel: false,
    });
  }

  closeNetworkPanel(): void {
    this.set({ networkPanel: false });
  }

  closeFailurePanel(): void {
    this.run?.cancel();
    this.set({ runStatus: "idle", networkPanel: false });
  }

  openGuide(url: string): void {
    if (url) void this.deps.openUrl(url).catch(() => {});
  }
}
