import { appVersion, invoke } from "./bridge";

export const EventCode = {
  INSTALL: 1,
  UNINSTALL: 2,
  APP_START: 3,
  APP_EXIT: 4,
  ENTER_DASHBOARD: 5,
  LOGIN_SUCCESS: 6,
  LOGOUT: 7,
  OPEN_LOGIN: 8,
  ENTER_DEPLOY: 13,
  START_DEPLOY: 14,
  DEPLOY_ENV_CHECK_START: 15,
  DEPLOY_ENV_CHECK_DONE: 16,
  DEPLOY_ENV_CHECK_FAIL: 17,
  CHECK_NODE_INSTALLED: 18,
  CHECK_NODE_NOT_INSTALLED: 19,
  CHECK_TIDEWELL_INSTALLED: 20,
  DEPLOY_NET_CHECK_START: 21,
  DEPLOY_NET_CHECK_DONE: 22,
  DEPLOY_NET_CHECK_FAIL: 23,
  OFFICIAL_SPEED_LT_200KB: 24,
  OFFICIAL_SPEED_GE_200KB: 25,
  CDN_SPEED_LT_1MB: 26,
  CDN_SPEED_GE_1MB: 27,
  DOWNLOAD_USE_OFFICIAL: 28,
  DOWNLOAD_USE_CDN: 29,
  DEPLOY_CDN_MANIFEST_OK: 30,
  DEPLOY_CDN_MANIFEST_FAIL: 31,
  CDN_DOWNLOAD_OK: 32,
  CDN_DOWNLOAD_FAIL: 33,
  DEPLOY_NODE_DL_START: 34,
  DEPLOY_NODE_DL_DONE: 35,
  DEPLOY_NODE_DL_FAIL: 36,
  DEPLOY_TIDEWELL_DL_START: 37,
  DEPLOY_TIDEWELL_DL_DONE: 38,
  DEPLOY_TIDEWELL_DL_FAIL: 39,
  DEPLOY_DEPS_DL_DONE: 40,
  DEPLOY_DEPS_DL_FAIL: 41,
  DEPLOY_INSTALL_START: 42,
  DEPLOY_INSTALL_DONE: 43,
  DEPLOY_INSTALL_FAIL: 44,
  DEPLOY_NPM_START: 45,
  DEPLOY_NPM_DONE: 46,
  DEPLOY_NPM_FAIL: 47,
  DEPLOY_CONFIG_SUBMIT: 48,
  DEPLOY_CONFIG_SKIP: 49,
  DEPLOY_HEALTH_START: 50,
  DEPLOY_HEALTH_PASS: 51,
  DEPLOY_HEALTH_FAIL: 52,
  DEPLOY_COMPLETE: 53,
  DEPLOY_CANCEL: 54,
  DEPLOY_FAIL: 56,
  GATEWAY_START: 57,
  GATEWAY_STOP: 58,
  GATEWAY_RESTART: 59,
  OPEN_CHAT: 60,
  SELECT_AI_PROVIDER: 61,
  VERIFY_API: 62,
  SAVE_AI_MODEL: 63,
  OPEN_HELP: 64,
  OPEN_CUSTOMER_SERVICE: 65,
  OPEN_WEBSITE: 66,
  OPEN_GUIDE: 67,
  REDEPLOY: 68,
  SAVE_CONFIG: 69,
  UPGRADE_CHECK: 70,
  UPGRADE_FOUND: 71,
  UPGRADE_START: 72,
  UPGRADE_DONE: 73,
  UPGRADE_FAIL: 74,
  UPGRADE_SKIP: 75,
} as const;

const PRODUCT_ID = 701;
const DEFAULT_UNION_ID = 1111;
const DEFAULT_VERSION = "1.0.0.0";
const FLUSH_INTERVAL_MS = 5000;
const FLUSH_ALL_STEP_MS = 50;
/** How long closing the window waits for queued reports. */
export const FLUSH_ALL_BUDGET_MS = 2000;
/** Oldest reports are dropped beyond this (they pile up while no device id exists). */
export const MAX_QUEUE = 200;

export type ReportKind = "event" | "act" | "install";

const ENDPOINTS: Record<ReportKind, string> = {
  event: "clientevent",
  act: "clientact",
  install: "clientinstall",
};

export interface QueuedReport {
  kind: ReportKind;
  m: number;
  retries: number;
}

/** "1.2.18" → "1.2.18.0"; "1.2.3.4.5" → "1.2.3.4". */
export function fourPartVersion(version: string): string {
  const parts = version.split(".");
  while (parts.length < 4) parts.push("0");
  return parts.slice(0, 4).join(".");
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class UsageReporter {
  queue: QueuedReport[] = [];
  vorsk = "";
  version = "";
  unionId = DEFAULT_UNION_ID;
  initialized = false;
  flushing = false;
  flushTimer: ReturnType<typeof setInterval> | null = null;

  private loading: Promise<void> | null = null;
  private timerWanted = false;
  private inFlight: QueuedReport | null = null;

  /** Reads the device id, version and channel once, then keeps the flush timer running. */
  init(): Promise<void> {
    this.timerWanted = true;
    this.loading ??= this.load();
    return this.loading.then(() => {
      if (this.timerWanted) this.startTimer();
    });
  }

  private async load(): Promise<void> {
    try {
      const v = await invoke<unknown>("generate_vorsk");
      this.vorsk = typeof v === "string" ? v : "";
    } catch {
      this.vorsk = "";
    }
    try {
      this.version = await appVersion();
    } catch {
      this.version = DEFAULT_VERSION;
    }
    try {
      const u = await invoke<unknown>("get_union_id_cmd");
      this.unionId = typeof u === "number" && Number.isInteger(u) ? u : DEFAULT_UNION_ID;
    } catch {
      this.unionId = DEFAULT_UNION_ID;
    }
    this.initialized = true;
  }

  private startTimer() {
    if (this.flushTimer !== null) return;
    this.flushTimer = setInterval(() => {
      if (this.queue.length > 0) void this.flush();
    }, FLUSH_INTERVAL_MS);
  }

  destroy(): void {
    this.timerWanted = false;
    if (this.flushTimer !== null) clearInterval(this.flushTimer);
    this.flushTimer = null;
  }

  reportEvent(code: number): void {
    this.enqueue("event", code);
  }

  reportOnline(): void {
    this.enqueue("act", 1);
  }

  private enqueue(kind: ReportKind, m: number) {
    this.queue.push({ kind, m, retries: 0 });
    while (this.queue.length > MAX_QUEUE) {
      // Never drop the report being sent: its sender removes it.
      const victim = this.queue[0] === this.inFlight ? 1 : 0;
      this.queue.splice(victim, 1);
    }
    void this.flush();
  }

  private remove(r: QueuedReport) {
    const i = this.queue.indexOf(r);
    if (i >= 0) this.queue.splice(i, 1);
  }

  private async send(r: QueuedReport): Promise<boolean> {
    this.inFlight = r;
    try {
      const answer = await invoke<unknown>("send_event_report", {
        endpoint: ENDPOINTS[r.kind],
        v: fourPartVersion(this.version),
        a: PRODUCT_ID,
        u: this.unionId,
        p: this.vorsk,
        m: r.m,
      });
      return answer === 1;
    } catch {
      return false;
    } finally {
      this.inFlight = null;
    }
  }

  async flush(): Promise<void> {
    if (this.flushing || this.queue.length === 0 || this.vorsk === "") return;
    this.flushing = true;
    try {
      while (this.queue.length > 0) {
        const r = this.queue[0];
        const ok = await this.send(r);
        if (ok || r.retries >= 1) {
          this.remove(r);
        } else {
          r.retries += 1;
          break;
        }
      }
    } finally {
      this.flushing = false;
    }
  }

  /**
   * Sends everything queued once, for the moment before the window closes.
   * Holds the running mark so the timer or a new report cannot send the same
   * report again, and gives up after `budgetMs` so closing never hangs.
   */
  async flushAll(budgetMs: number = FLUSH_ALL_BUDGET_MS): Promise<void> {
    const started = Date.now();
    const left = () => budgetMs - (Date.now() - started);
    const work = (async () => {
      while (this.flushing) {
        if (left() <= 0) return;
        await sleep(FLUSH_ALL_STEP_MS);
      }
      this.flushing = true;
      try {
        while (this.queue.length > 0 && left() > 0) {
          const r = this.queue[0];
          await this.send(r);
          this.remove(r);
        }
      } finally {
        this.flushing = false;
      }
    })();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const deadline = new Promise<void>((r) => {
      timer = setTimeout(r, Math.max(0, budgetMs));
    });
    try {
      await Promise.race([work, deadline]);
    } finally {
      clearTimeout(timer);
    }
  }
}

export const usageReporter = new UsageReporter();

export const reportEvent = (code: number) => usageReporter.reportEvent(code);
export const reportOnline = () => usageReporter.reportOnline();
