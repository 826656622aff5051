// The home tab and everything the dashboard does in the background: the
// arrival checks, the automatic start with its tries, the periodic polls,
// start/stop/restart and the chat window.
import { errorText } from "../lib/bridge";
import { boundPageText } from "../lib/pageText";
import { EventCode } from "../lib/usageReporter";
import { useAppStore } from "../stores/appStore";
import { NO_BIN, type DashboardDeps } from "./deps";
import { Observable } from "./observable";

export type GatewayStatus = "loading" | "running" | "stopped";
export type GatewayAction = "start" | "stop" | "restart";

export interface SystemResources {
  cpu_usage: number | null;
  memory_used_bytes: number;
  memory_total_bytes: number;
  disk_used_bytes: number;
  disk_total_bytes: number;
}

export interface AutoStartState {
  trying: boolean;
  attempt: number;
  maxAttempts: number;
  lastError: string | null;
  failed: boolean;
}

export interface GatewayState {
  status: GatewayStatus;
  pending: GatewayAction | null;
  autoStart: AutoStartState;
  version: string;
  figures: SystemResources | null;
  uptimeSeconds: number;
  /** Why Tidewell's configuration file cannot be read, as the last status check found; null when it reads. */
  configError: string | null;
}

const MAX_ATTEMPTS = 3;
const RETRY_DELAY_MS = 3000;
const FIGURES_INTERVAL_MS = 5000;
const STATUS_INTERVAL_MS = 10000;
const CHAT_WINDOW = "chat-window";
const NOT_RUNNING_AFTER_START = "Error: 启动后状态检测为未运行";

const idleAutoStart = (): AutoStartState => ({ trying: false, attempt: 0, maxAttempts: MAX_ATTEMPTS, lastError: null, failed: false });

const ACTION_REPORT: Record<GatewayAction, number> = {
  start: EventCode.GATEWAY_START,
  stop: EventCode.GATEWAY_STOP,
  restart: EventCode.GATEWAY_RESTART,
};
const ACTION_FAILURE: Record<GatewayAction, string> = { start: "服务启动失败", stop: "服务停止失败", restart: "服务重启失败" };

interface StatusAnswer {
  running?: boolean;
  config_error?: string | null;
}

/** What a status check says of the configuration file; nothing without an answer (the last word stays). */
const configErrorPatch = (answer: StatusAnswer | null | undefined): Partial<GatewayState> =>
  answer
    ? { configError: typeof answer.config_error === "string" && answer.config_error !== "" ? boundPageText(answer.config_error) : null }
    : {};

export interface GatewayHooks {
  /** The chat needs a configured model first: show the AI model tab. */
  onNeedModel(): void;
}

export class GatewayController extends Observable<GatewayState> {
  private userStopped = false;
  private autoStartDone = false;
  private disposed = false;
  private intervals: unknown[] = [];
  private timeouts = new Set<unknown>();
  // The newest status request wins, not the last answer to arrive: a poll sent
  // before the user's stop must not paint the gateway "running" afterwards.
  private statusRequests = 0;
  private statusShown = 0;

  constructor(
    private deps: DashboardDeps,
    private hooks: GatewayHooks,
  ) {
    super({
      status: "loading",
      pending: null,
      autoStart: idleAutoStart(),
      version: "检测中...",
      figures: null,
      uptimeSeconds: 0,
      configError: null,
    });
  }

  /** Arrival: report, first figures, status and version, the automatic start, then the timers. */
  async start(): Promise<void> {
    this.deps.report(EventCode.ENTER_DASHBOARD);
    const t = this.deps.timers;
    this.intervals.push(t.setInterval(() => this.set({ uptimeSeconds: this.getState().uptimeSeconds + 1 }), 1000));
    void this.pollStatus();
    void this.refreshFigures();
    void this.loadVersion();
    const running = await this.checkStatus();
    if (this.disposed) return;
    // With a configuration file that cannot be read, a start can only be refused: the page says why instead.
    if (running || this.getState().configError !== null) this.autoStartDone = true;
    else void this.autoStartGateway();
    this.intervals.push(t.setInterval(() => void this.refreshFigures(), FIGURES_INTERVAL_MS));
    this.intervals.push(t.setInterval(() => void this.pollStatus(), STATUS_INTERVAL_MS));
  }

  dispose(): void {
    this.disposed = true;
    for (const id of this.intervals) this.deps.timers.clearInterval(id);
    for (const id of this.timeouts) this.deps.timers.clearTimeout(id);
    this.intervals = [];
    this.timeouts.clear();
  }

  get isUserStopped(): boolean {
    return this.userStopped;
  }

  /** A model save restarts the gateway, which ends a user's stop. */
  clearUserStopped(): void {
    this.userStopped = false;
  }

  /** Our own restart (a saved port) ends a user's stop; the page shows the outcome at once. */
  async refreshAfterRestart(): Promise<void> {
    if (this.disposed) return;
    this.userStopped = false;
    await this.checkStatus();
  }

  async pollStatus(): Promise<void> {
    if (this.userStopped) return;
    await this.checkStatus({ unlessUserStopped: true });
  }

  async refreshFigures(): Promise<void> {
    try {
      const figures = await this.deps.invoke<SystemResources>("get_system_resources");
      if (!this.disposed && figures) this.set({ figures });
    } catch (e) {
      console.warn("获取系统资源失败", e);
    }
  }

  async loadVersion(): Promise<void> {
    let version: string;
    try {
      const v = await this.deps.invoke<unknown>("get_tidewell_version", NO_BIN);
      version = typeof v === "string" && v !== "" ? v : "未安装";
    } catch {
      version = "未安装";
    }
    if (!this.disposed) this.set({ version });
  }

  async autoStartGateway(): Promise<void> {
    if (this.autoStartDone) return;
    this.autoStartDone = true;
    this.set({ autoStart: { ...idleAutoStart(), trying: true } });
    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
      this.set({ autoStart: { ...this.getState().autoStart, attempt, lastError: null } });
      let error: string;
      try {
        await this.deps.invoke("start_gateway", NO_BIN);
        if (this.disposed) return;
        const answer = await this.deps.invoke<StatusAnswer>("check_gateway_status", NO_BIN);
        if (this.disposed) return;
        if (answer?.running === true) {
          this.showStatus("running", answer);
          this.set({ autoStart: { ...this.getState().autoStart, trying: false } });
          this.deps.log("success", "Tidewell Gateway 自动启动成功");
          return;
        }
        error = NOT_RUNNING_AFTER_START;
      } catch (e) {
        if (this.disposed) return;
        error = errorText(e);
      }
      this.set({ autoStart: { ...this.getState().autoStart, lastError: error } });
      if (attempt < MAX_ATTEMPTS) {
        this.deps.log("warning", `Tidewell 启动尝试 ${attempt}/${MAX_ATTEMPTS} 失败: ${error}，3秒后重试...`);
        await this.sleep(RETRY_DELAY_MS);
        if (this.disposed) return;
      } else {
        this.deps.log("error", `Tidewell 自动启动失败（已重试${MAX_ATTEMPTS}次）: ${error}`);
        this.set({ autoStart: { ...this.getState().autoStart, trying: false, failed: true } });
        this.showStatus("stopped");
      }
    }
  }

  /** "重新尝试" in the failure box. */
  retryAutoStart(): Promise<void> {
    if (this.getState().autoStart.trying) return Promise.resolve();
    this.autoStartDone = false;
    this.set({ autoStart: idleAutoStart() });
    return this.autoStartGateway();
  }

  async runAction(action: GatewayAction): Promise<void> {
    if (this.getState().pending !== null) return;
    this.set({ pending: action });
    this.deps.report(ACTION_REPORT[action]);
    try {
      if (action === "start") {
        this.userStopped = false;
        this.showStatus("loading");
        await this.deps.invoke("start_gateway", NO_BIN);
        if (this.disposed) return;
        this.showStatus("running");
        this.deps.log("success", "Tidewell Gateway 已启动");
      } else if (action === "stop") {
        this.userStopped = true;
        await this.deps.invoke("stop_gateway", NO_BIN);
        if (this.disposed) return;
        this.showStatus("stopped");
        this.deps.log("info", "Tidewell Gateway 已停止");
      } else {
        this.userStopped = false;
        this.showStatus("loading");
        await this.deps.invoke("restart_gateway", NO_BIN);
        if (this.disposed) return;
        const answer = await this.deps.invoke<StatusAnswer>("check_gateway_status", NO_BIN);
        if (this.disposed) return;
        this.showStatus(answer?.running === true ? "running" : "stopped", answer);
        this.deps.log("success", "Tidewell Gateway 已重启");
      }
    } catch (e) {
      if (this.disposed) return;
      this.deps.log("error", `${ACTION_FAILURE[action]}: ${errorText(e)}`);
      // A failed stop leaves the status as it was and the polls suspended.
      if (action !== "stop") {
        this.userStopped = false;
        await this.checkStatus();
      }
    } finally {
      if (!this.disposed) this.set({ pending: null });
    }
  }

  /** The "打开聊天" card: the gateway's own page in a window of its own. */
  async openChat(): Promise<void> {
    this.deps.report(EventCode.OPEN_CHAT);
    const running = await this.checkStatus();
    if (this.disposed) return;
    if (!running) {
      this.deps.toastError("Tidewell 服务未启动，请先启动服务后再打开聊天");
      return;
    }
    try {
      if ((await this.deps.invoke<unknown>("is_ai_auth_configured")) === false) {
        this.deps.toastError("尚未配置 AI 模型，请先在「AI模型」页面选择服务商并保存 API Key", 5000);
        this.hooks.onNeedModel();
        return;
      }
    } catch (e) {
      console.warn("检查 AI 配置失败", e);
    }
    const url = await this.chatAddress();
    if (this.disposed) return;
    // An open chat window is brought forward as it is (what the user typed stays); the shell loads
    // it again only when the address changed (another port or token).
    await this.deps
      .createWindow(CHAT_WINDOW, { url, title: "Tidewell Chat", width: 960, height: 720, center: true, resizable: true })
      .catch(() => {});
  }

  private async chatAddress(): Promise<string> {
    const base = `http://127.0.0.1:${useAppStore.getState().tidewellConfig.gatewayPort}`;
    try {
      const token = await this.deps.invoke<unknown>("get_gateway_token");
      if (typeof token === "string" && token !== "") return `${base}/#token=${token}`;
    } catch (e) {
      console.warn("读取 Gateway token 失败", e);
    }
    return base;
  }

  /** One status check; true when the gateway answered. A failure counts as stopped. */
  private async checkStatus(opts: { unlessUserStopped?: boolean } = {}): Promise<boolean> {
    const ticket = ++this.statusRequests;
    let answer: StatusAnswer | null = null;
    try {
      answer = await this.deps.invoke<StatusAnswer>("check_gateway_status", NO_BIN);
    } catch {
      // Counted as stopped.
    }
    const running = answer?.running === true;
    if (this.disposed) return running;
    if (opts.unlessUserStopped && this.userStopped) return running;
    if (ticket > this.statusShown) {
      this.statusShown = ticket;
      this.set({ status: running ? "running" : "stopped", ...configErrorPatch(answer) });
    }
    return running;
  }

  /** `answer`: the status check the status comes from, which also says whether the file reads. */
  private showStatus(status: GatewayStatus, answer?: StatusAnswer | null): void {
    this.statusShown = ++this.statusRequests;
    this.set({ status, ...configErrorPatch(answer) });
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const id = this.deps.timers.setTimeout(() => {
        this.timeouts.delete(id);
        resolve();
      }, ms);
      this.timeouts.add(id);
    });
  }
}
