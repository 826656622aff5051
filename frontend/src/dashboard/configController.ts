// The configuration tab: folders, the gateway port, autostart, debug mode and
// automatic updates.
import { errorText } from "../lib/bridge";
import { PREF_AUTO_UPDATE, autoUpdateEnabled, setPref } from "../lib/prefs";
import { EventCode } from "../lib/usageReporter";
import { useAppStore } from "../stores/appStore";
import { NO_BIN, type DashboardDeps } from "./deps";
import { Observable } from "./observable";
import { portFromDraft } from "./port";

export interface ConfigState {
  autostart: boolean;
  autostartBusy: boolean;
  debugMode: boolean;
  autoUpdate: boolean;
  banner: string | null;
  /** An error banner (the port was held) is drawn red; the others green. */
  bannerKind: "success" | "error";
  saving: boolean;
  /** The port as typed; null while the field shows the saved port. */
  portDraft: string | null;
}

const BANNER_MS = 5000;

export interface ConfigHooks {
  /** The save started the gateway again: show its state now, not at the next poll. */
  gatewayRestarted(): Promise<void>;
}

interface PortCheckAnswer {
  available?: boolean;
}

export const portHeldText = (port: number) => `端口 ${port} 已被其他程序占用，请换一个端口`;
export const portKeptBanner = (port: number, kept: number) => `端口 ${port} 已被其他程序占用，已保留原端口 ${kept}`;

export class ConfigController extends Observable<ConfigState> {
  private disposed = false;
  private bannerTimer: unknown = null;

  constructor(
    private deps: DashboardDeps,
    private hooks: ConfigHooks = { gatewayRestarted: async () => {} },
  ) {
    super({
      autostart: false,
      autostartBusy: false,
      debugMode: true,
      autoUpdate: autoUpdateEnabled(),
      banner: null,
      bannerKind: "success",
      saving: false,
      portDraft: null,
    });
  }

  dispose(): void {
    this.disposed = true;
    if (this.bannerTimer !== null) this.deps.timers.clearTimeout(this.bannerTimer);
    this.bannerTimer = null;
  }

  /** The text the port field shows. */
  portText(): string {
    return this.getState().portDraft ?? String(useAppStore.getState().tidewellConfig.gatewayPort);
  }

  /** The check of the current field, for its hint and the save. */
  portCheck() {
    return portFromDraft(this.portText());
  }

  setPortDraft(text: string): void {
    this.set({ portDraft: text });
  }

  async loadAutostart(): Promise<void> {
    try {
      const on = await this.deps.invoke<unknown>("get_autostart");
      if (!this.disposed) this.set({ autostart: on === true });
    } catch (e) {
      console.warn("读取自启动状态失败", e);
    }
  }

  async setAutostart(enabled: boolean): Promise<void> {
    if (this.getState().autostartBusy) return;
    this.set({ autostartBusy: true });
    try {
      await this.deps.invoke("set_autostart", { enabled });
      if (!this.disposed) this.set({ autostart: enabled });
    } catch (e) {
      this.deps.toastError(`设置自启动失败: ${errorText(e)}`);
    } finally {
      if (!this.disposed) this.set({ autostartBusy: false });
    }
  }

  setDebugMode(on: boolean): void {
    this.set({ debugMode: on });
    useAppStore.getState().updateDeploymentConfig({ logLevel: on ? "debug" : "info" });
  }

  setAutoUpdate(on: boolean): void {
    this.set({ autoUpdate: on });
    setPref(PREF_AUTO_UPDATE, on ? "1" : "0");
  }

  async openFolder(path: string): Promise<void> {
    try {
      await this.deps.invoke("open_directory", { path });
    } catch (e) {
      this.deps.toastError(`打开目录失败: ${errorText(e)}`);
    }
  }

  /**
   * "保存配置": first one check that changes nothing (the new port is free, the
   * configuration can take it); then the running gateway is stopped while the
   * configuration still names its port, the port is rewritten, and the gateway
   * starts on the new one, so no gateway is left behind on the old port. The
   * store learns the port only once it is in Tidewell's configuration.
   */
  async saveGatewayConfig(): Promise<void> {
    if (this.getState().saving) return;
    this.deps.report(EventCode.SAVE_CONFIG);
    this.clearBannerTimer();
    this.set({ saving: true, banner: null, bannerKind: "success" });
    try {
      await this.applyPort();
    } finally {
      if (!this.disposed) {
        this.set({ saving: false });
        this.bannerTimer = this.deps.timers.setTimeout(() => {
          this.bannerTimer = null;
          this.set({ banner: null });
        }, BANNER_MS);
      }
    }
  }

  private async applyPort(): Promise<void> {
    const check = this.portCheck();
    if (!check.ok) return this.saveFailed(check.error);
    const port = check.port;
    if (!(await this.preflight(port))) return;
    try {
      await this.deps.invoke("stop_gateway", NO_BIN);
    } catch (e) {
      return this.saveFailed(errorText(e));
    }
    try {
      await this.deps.invoke("update_gateway_port", { port });
    } catch (e) {
      this.saveFailed(errorText(e));
      // The configuration still names the old port: bring the gateway back there.
      await this.deps.invoke("start_gateway", NO_BIN).catch(() => {});
      await this.hooks.gatewayRestarted();
      return;
    }
    useAppStore.getState().updateTidewellConfig({ gatewayPort: port });
    if (!this.disposed) this.set({ portDraft: null });
    this.deps.log("info", `Gateway 端口已更新为 ${port}`);
    try {
      await this.deps.invoke("start_gateway", NO_BIN);
      this.deps.log("success", "Gateway 已重启，新配置已生效");
      if (!this.disposed) this.set({ banner: "配置已保存，Gateway 已重启生效！" });
    } catch (e) {
      this.deps.log("warning", `配置已保存，但 Gateway 重启失败: ${errorText(e)}`);
      if (!this.disposed) this.set({ banner: "配置已保存，但 Gateway 重启失败，请手动重启" });
    }
    await this.hooks.gatewayRestarted();
  }

  /**
   * Everything that can refuse the change, before the gateway is touched: a new
   * port held by another program, a configuration file that cannot be rewritten.
   */
  private async preflight(port: number): Promise<boolean> {
    const current = useAppStore.getState().tidewellConfig.gatewayPort;
    try {
      // The current port is held by our own gateway; only a new one must be free.
      if (port !== current) {
        const answer = await this.deps.invoke<PortCheckAnswer>("check_port_available", { port });
        if (answer?.available !== true) {
          this.saveFailed(portHeldText(port));
          if (!this.disposed) this.set({ banner: portKeptBanner(port, current), bannerKind: "error" });
          return false;
        }
      }
      await this.deps.invoke("check_gateway_port_update", { port });
    } catch (e) {
      this.saveFailed(errorText(e));
      return false;
    }
    return true;
  }

  private saveFailed(cause: string): void {
    const text = `保存配置失败: ${cause}`;
    this.deps.log("error", text);
    this.deps.toastError(text);
  }

  private clearBannerTimer(): void {
    if (this.bannerTimer !== null) this.deps.timers.clearTimeout(this.bannerTimer);
    this.bannerTimer = null;
  }
}
