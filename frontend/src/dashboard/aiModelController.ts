// The AI model tab: the configured provider recognised from its address, the
// form, the key test and the save (onboarding, then a gateway restart). The key
// stays in this tab's memory and in the calls that need it: it is never logged,
// stored in the page or reported.
import { errorText } from "../lib/bridge";
import { boundPageText } from "../lib/pageText";
import { trimPasted } from "../lib/pasted";
import { EventCode } from "../lib/usageReporter";
import { useAppStore } from "../stores/appStore";
import { NO_BIN, type DashboardDeps } from "./deps";
import { Observable } from "./observable";
import { modelProviders, providerById, providerOfBaseUrl, type ModelProvider, type ProviderId } from "./providers";

export interface ConfiguredModel {
  baseUrl: string;
  apiKey: string;
  modelId: string;
}

export interface ModelForm {
  modelName: string;
  apiEndpoint: string;
  apiKey: string;
}

export interface ModelMessage {
  type: "success" | "error";
  text: string;
}

export interface AiModelState {
  selected: ProviderId | null;
  configured: ConfiguredModel | null;
  form: ModelForm;
  showKey: boolean;
  verifying: boolean;
  saving: boolean;
  message: ModelMessage | null;
}

const EMPTY_FORM: ModelForm = { modelName: "", apiEndpoint: "", apiKey: "" };

/** Advice for a failed key test, by the first rule that matches the error text. */
export function keyTestMessage(error: string, provider: ModelProvider, typedModelName: string): string {
  const lower = error.toLowerCase();
  if (error.includes("402") || lower.includes("insufficient balance"))
    return `API Key 有效，但账户余额不足。请前往 ${provider.name} 平台充值后重试。`;
  if (error.includes("401") || lower.includes("invalid api key") || lower.includes("authentication"))
    return "API Key 无效或已过期，请检查后重新输入。";
  if (error.includes("404")) return `模型 "${typedModelName}" 不存在或不可用，请检查模型名称是否正确。`;
  if (error.includes("429")) return "请求频率过高，请稍后再试。";
  return error;
}

export const STOPPED_WAITING_TEXT = "已停止等待，保存可能仍在后台进行，稍后重新进入本页可查看结果";

export interface AiModelHooks {
  clearUserStopped(): void;
}

export class AiModelController extends Observable<AiModelState> {
  private disposed = false;
  // A load or a save answers for the request that is current when it was sent;
  // a newer one (or "停止等待") makes its answer stale, and a stale answer is dropped.
  private loadSeq = 0;
  private saveSeq = 0;
  // A key test answers for the provider and form it was sent with: any change to them makes it stale.
  private verifySeq = 0;

  constructor(
    private deps: DashboardDeps,
    private hooks: AiModelHooks,
    private providers: ModelProvider[] = modelProviders(),
  ) {
    super({ selected: null, configured: null, form: EMPTY_FORM, showKey: false, verifying: false, saving: false, message: null });
  }

  dispose(): void {
    this.disposed = true;
  }

  get provider(): ModelProvider | null {
    return providerById(this.getState().selected, this.providers);
  }

  /**
   * Runs on every entry to the tab: Tidewell's configuration wins over unsaved
   * edits, except while a save runs (the file may still hold the old values;
   * the save refills the form with what it saved).
   */
  async load(): Promise<void> {
    if (this.getState().saving) return;
    const ticket = ++this.loadSeq;
    let answer: unknown;
    try {
      answer = await this.deps.invoke<unknown>("get_configured_model");
    } catch {
      return;
    }
    if (this.disposed || ticket !== this.loadSeq || this.getState().saving) return;
    if (!answer || typeof answer !== "object") return;
    const a = answer as Partial<ConfiguredModel>;
    const configured: ConfiguredModel = { baseUrl: str(a.baseUrl), apiKey: str(a.apiKey), modelId: str(a.modelId) };
    if (configured.baseUrl === "") return;
    const id = providerOfBaseUrl(configured.baseUrl, this.providers);
    if (id === null) {
      this.set({ configured });
      return;
    }
    this.set({ configured, selected: id, form: formOf(configured), ...this.formChanged() });
  }

  /** The provider recognised in the configured model's address, for the "已配置" badge. */
  configuredProvider(): ProviderId | null {
    const c = this.getState().configured;
    return c ? providerOfBaseUrl(c.baseUrl, this.providers) : null;
  }

  selectProvider(id: ProviderId): void {
    const p = providerById(id, this.providers);
    if (!p) return;
    this.deps.report(EventCode.SELECT_AI_PROVIDER);
    const c = this.getState().configured;
    const form = c && providerOfBaseUrl(c.baseUrl, this.providers) === id ? formOf(c) : { modelName: p.defaultModel, apiEndpoint: p.defaultEndpoint, apiKey: "" };
    this.set({ selected: id, form, showKey: false, message: null, ...this.formChanged() });
  }

  setField(field: keyof ModelForm, value: string): void {
    this.set({ form: { ...this.getState().form, [field]: value }, ...this.formChanged() });
  }

  /** A key test still running belongs to the form as it was: its answer will be dropped. */
  private formChanged(): Partial<AiModelState> {
    this.verifySeq++;
    return { verifying: false };
  }

  toggleShowKey(): void {
    this.set({ showKey: !this.getState().showKey });
  }

  openRegister(): void {
    const p = this.provider;
    if (p) void this.deps.openUrl(p.registerUrl).catch(() => {});
  }

  openApiKeyPage(): void {
    const p = this.provider;
    if (p) void this.deps.openUrl(p.apiKeyUrl).catch(() => {});
  }

  async verify(): Promise<void> {
    const s = this.getState();
    if (s.verifying || s.saving) return;
    const apiKey = trimPasted(s.form.apiKey);
    if (apiKey === "") {
      this.set({ message: { type: "error", text: "请先输入API Key" } });
      return;
    }
    const p = this.provider;
    if (!p) return;
    this.deps.report(EventCode.VERIFY_API);
    const ticket = ++this.verifySeq;
    this.set({ verifying: true, message: null });
    const baseUrl = (trimPasted(s.form.apiEndpoint) || p.defaultEndpoint).replace(/\/+$/, "");
    const modelName = trimPasted(s.form.modelName);
    const modelId = modelName || p.defaultModel;
    let message: ModelMessage;
    try {
      const text = await this.deps.invoke<unknown>("verify_api_key", { baseUrl, apiKey, modelId });
      message = { type: "success", text: boundPageText(String(text)) };
    } catch (e) {
      message = { type: "error", text: boundPageText(keyTestMessage(errorText(e), p, modelName)) };
    }
    if (!this.disposed && ticket === this.verifySeq) this.set({ verifying: false, message });
  }

  async save(): Promise<void> {
    const s = this.getState();
    if (s.verifying || s.saving) return;
    const p = this.provider;
    if (!p) {
      this.set({ message: { type: "error", text: "请先选择AI服务提供商" } });
      return;
    }
    const apiKey = trimPasted(s.form.apiKey);
    if (apiKey === "") {
      this.set({ message: { type: "error", text: "请输入API Key" } });
      return;
    }
    this.deps.report(EventCode.SAVE_AI_MODEL);
    const ticket = ++this.saveSeq;
    this.loadSeq++; // a load in flight would bring back the values from before the save
    this.set({ saving: true, message: null });
    const current = () => !this.disposed && ticket === this.saveSeq;
    // Unlike the test, the address is saved as typed (trailing "/" kept).
    const baseUrl = trimPasted(s.form.apiEndpoint) || p.defaultEndpoint;
    const modelId = trimPasted(s.form.modelName) || p.defaultModel;
    const store = useAppStore.getState();
    try {
      await this.deps.invoke("run_onboard", {
        authChoice: p.authChoice,
        apiKey,
        baseUrl,
        modelId,
        compatibility: p.compatibility,
        port: store.tidewellConfig.gatewayPort,
        installDaemon: store.tidewellConfig.installDaemon,
        ...NO_BIN,
      });
    } catch (e) {
      if (current()) this.set({ saving: false, message: { type: "error", text: boundPageText(`保存失败: ${errorText(e)}`) } });
      return;
    }
    if (!current()) return;
    useAppStore.getState().updateTidewellConfig({
      authChoice: p.authChoice,
      apiKey,
      customBaseUrl: baseUrl,
      customModelId: modelId,
      customCompatibility: p.compatibility,
    });
    // The form shows what was saved, not what the file held before the save.
    const configured = { baseUrl, apiKey, modelId };
    this.set({ configured, selected: p.id, form: formOf(configured), message: { type: "success", text: "配置已保存，正在重启 Gateway..." } });
    this.hooks.clearUserStopped();
    let message: ModelMessage;
    try {
      await this.deps.invoke("restart_gateway", NO_BIN);
      message = { type: "success", text: "AI 模型配置已保存，Gateway 已重启 ✅" };
    } catch (e) {
      console.warn("Gateway 重启失败", e);
      message = { type: "success", text: "配置已保存 ✅ (Gateway 重启失败，请手动重启服务)" };
    }
    if (current()) this.set({ saving: false, message });
  }

  /**
   * "停止等待": a save that hangs (onboarding or the restart never answering)
   * must not hold the buttons for ever. Its late answer is dropped.
   */
  stopWaiting(): void {
    if (!this.getState().saving) return;
    this.saveSeq++;
    this.set({ saving: false, message: { type: "error", text: STOPPED_WAITING_TEXT } });
  }
}

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function formOf(c: ConfiguredModel): ModelForm {
  return { modelName: c.modelId, apiEndpoint: c.baseUrl, apiKey: c.apiKey };
}
