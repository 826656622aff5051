// The dashboard page as one object: its tabs, the work done on arrival and the
// three controllers the tabs share. Created by the page on mount, disposed on
// unmount; nothing is sent until the mount has survived a turn of the event
// loop, so React's development double mount starts nothing twice.
import { getInstallPath, getTidewellWorkDir, useAppStore } from "../stores/appStore";
import { EventCode } from "../lib/usageReporter";
import { AiModelController } from "./aiModelController";
import { ConfigController } from "./configController";
import { defaultDeps, type DashboardDeps } from "./deps";
import { GatewayController } from "./gatewayController";
import type { LogFilter } from "./logFilter";
import { Observable } from "./observable";
import type { ModelProvider } from "./providers";

export type DashboardTab = "home" | "aimodel" | "config" | "logs" | "help";

export const TABS: { id: DashboardTab; label: string }[] = [
  { id: "home", label: "首页" },
  { id: "aimodel", label: "AI模型" },
  { id: "config", label: "配置管理" },
  { id: "logs", label: "日志中心" },
  { id: "help", label: "帮助中心" },
];

/** What a link to the dashboard may carry in the router's state: the tab to open on. */
export interface DashboardLink {
  tab: DashboardTab;
}

/** The tab a link's state names, else the home tab. */
export function linkedTab(state: unknown): DashboardTab {
  const tab = (state as Partial<DashboardLink> | null)?.tab;
  return TABS.find((t) => t.id === tab)?.id ?? "home";
}

export interface DashboardState {
  tab: DashboardTab;
  logFilter: LogFilter;
  logSearch: string;
}

export class DashboardController extends Observable<DashboardState> {
  readonly gateway: GatewayController;
  readonly aiModel: AiModelController;
  readonly config: ConfigController;
  private disposed = false;

  constructor(
    private deps: DashboardDeps = defaultDeps(),
    providers?: ModelProvider[],
    tab: DashboardTab = "home",
  ) {
    super({ tab, logFilter: "all", logSearch: "" });
    this.gateway = new GatewayController(deps, { onNeedModel: () => this.setTab("aimodel") });
    this.aiModel = new AiModelController(deps, { clearUserStopped: () => this.gateway.clearUserStopped() }, providers);
    this.config = new ConfigController(deps, { gatewayRestarted: () => this.gateway.refreshAfterRestart() });
  }

  /** Begins the arrival work on the next turn; returns when both tasks have been started. */
  start(): Promise<void> {
    return Promise.resolve().then(() => {
      if (this.disposed) return;
      void this.loadBasics();
      void this.gateway.start();
      this.entered(this.getState().tab);
    });
  }

  dispose(): void {
    this.disposed = true;
    this.gateway.dispose();
    this.aiModel.dispose();
    this.config.dispose();
  }

  setTab(tab: DashboardTab): void {
    if (tab === this.getState().tab) return;
    this.set({ tab });
    this.entered(tab);
  }

  private entered(tab: DashboardTab): void {
    if (tab === "aimodel") void this.aiModel.load();
    if (tab === "help") this.deps.report(EventCode.OPEN_HELP);
  }

  setLogFilter(logFilter: LogFilter): void {
    this.set({ logFilter });
  }

  setLogSearch(logSearch: string): void {
    this.set({ logSearch });
  }

  /** The list then holds "日志已清空" alone: the search and filter go, so it is shown. */
  clearLogs(): void {
    this.set({ logFilter: "all", logSearch: "" });
    const s = useAppStore.getState();
    s.clearLogs();
    s.addLog("info", "日志已清空");
  }

  /** The guide page and the support chat, through the system's default handler. */
  openGuide(url: string): void {
    this.deps.report(EventCode.OPEN_HELP);
    if (url) void this.deps.openUrl(url).catch(() => {});
  }

  openSupport(url: string): void {
    this.deps.report(EventCode.OPEN_CUSTOMER_SERVICE);
    if (url) void this.deps.openUrl(url).catch(() => {});
  }

  /** Mount, first task: the folders (the recorded install root, else the default), the configured port, the autostart state. */
  private async loadBasics(): Promise<void> {
    const store = useAppStore.getState();
    try {
      const installPath = await getInstallPath();
      const tidewellWorkDir = await getTidewellWorkDir();
      if (this.disposed) return;
      store.updateDeploymentConfig({ installPath, tidewellWorkDir });
    } catch (e) {
      console.warn("获取路径失败", e);
    }
    try {
      const port = await this.deps.invoke<unknown>("get_config_gateway_port");
      if (!this.disposed && typeof port === "number" && Number.isInteger(port) && port > 0 && port <= 65535)
        useAppStore.getState().updateTidewellConfig({ gatewayPort: port });
    } catch (e) {
      console.warn("读取配置端口失败，使用默认值", e);
    }
    if (!this.disposed) await this.config.loadAutostart();
  }
}
