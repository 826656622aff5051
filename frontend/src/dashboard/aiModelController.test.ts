import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EventCode, UsageReporter } from "../lib/usageReporter";
import { useAppStore } from "../stores/appStore";
import { deferred } from "../test/fakeBridge";
import { MAX_PAGE_TEXT } from "../lib/pageText";
import { AiModelController, STOPPED_WAITING_TEXT, keyTestMessage } from "./aiModelController";
import { buildProviders, providerOfBaseUrl, type ModelProvider } from "./providers";
import { harness, type Harness } from "./testDeps";

const SETTINGS: Record<string, string> = {
  PROVIDER_ZHIPU_API_HOST: "https://zhipu.test",
  PROVIDER_TONGYI_API_HOST: "https://tongyi.test",
  PROVIDER_TONGYI_CONSOLE_HOST: "https://console.tongyi.test",
  PROVIDER_DEEPSEEK_API_HOST: "http://127.0.0.1:5555/",
  PROVIDER_DEEPSEEK_PLATFORM_HOST: "https://platform.deepseek.test",
  PROVIDER_DOUBAO_API_HOST: "https://ark.cn.doubao.test",
  PROVIDER_DOUBAO_SITE: "https://www.doubao.test",
  PROVIDER_DOUBAO_CONSOLE_HOST: "https://console.doubao.test",
  PROVIDER_DOUBAO_MATCH: "doubao.test",
};
const providers: ModelProvider[] = buildProviders((n) => SETTINGS[n] ?? "");
const KEY = "sk-secret-key-0042";

let h: Harness;
let model: AiModelController;
let clearUserStopped: ReturnType<typeof vi.fn>;

beforeEach(() => {
  h = harness();
  clearUserStopped = vi.fn();
  model = new AiModelController(h.deps, { clearUserStopped }, providers);
});
afterEach(() => model.dispose());

describe("providers", () => {
  it("keeps the fixed list and builds addresses from the host settings", () => {
    expect(providers.map((p) => [p.id, p.name, p.defaultModel, p.defaultEndpoint])).toEqual([
      ["zhipu", "智谱GLM", "glm-5", "https://zhipu.test/api/paas/v4"],
      ["tongyi", "通义千问", "qwen-plus", "https://tongyi.test/compatible-mode/v1"],
      ["deepseek", "DeepSeek", "deepseek-chat", "http://127.0.0.1:5555/v1"],
      ["doubao", "Doubao", "doubao-pro-32k", "https://ark.cn.doubao.test/api/v3"],
    ]);
    expect(providers.every((p) => p.authChoice === "custom-api-key" && p.compatibility === "openai")).toBe(true);
    expect(providers[3].apiKeyUrl).toBe("https://console.doubao.test/ark/region:ark+cn-beijing/apiKey");
  });

  it.each([
    ["https://zhipu.test/api/paas/v4", "zhipu"],
    ["https://tongyi.test/compatible-mode/v1", "tongyi"],
    ["http://127.0.0.1:5555/v1", "deepseek"],
    ["https://other.doubao.test/api/v3", "doubao"],
    ["https://unknown.example/v1", null],
    ["", null],
  ])("recognises %s as %s", (url, id) => expect(providerOfBaseUrl(url, providers)).toBe(id));
});

describe("key test", () => {
  const zhipu = providers[0];
  it.each([
    ["API 请求失败 (HTTP 402): no money", "API Key 有效，但账户余额不足。请前往 智谱GLM 平台充值后重试。"],
    ["API 请求失败 (HTTP 402): 401 mentioned", "API Key 有效，但账户余额不足。请前往 智谱GLM 平台充值后重试。"],
    ["API 请求失败 (HTTP 400): Insufficient Balance", "API Key 有效，但账户余额不足。请前往 智谱GLM 平台充值后重试。"],
    ["API Key 无效或已过期 (HTTP 401): bad", "API Key 无效或已过期，请检查后重新输入。"],
    ["API 请求失败 (HTTP 400): AUTHENTICATION required", "API Key 无效或已过期，请检查后重新输入。"],
    ["API 请求失败 (HTTP 400): Invalid API Key", "API Key 无效或已过期，请检查后重新输入。"],
    ["API 请求失败 (HTTP 404): nope", '模型 "typed" 不存在或不可用，请检查模型名称是否正确。'],
    ["API 请求失败 (HTTP 429): slow down", "请求频率过高，请稍后再试。"],
    ["请求失败: connection refused", "请求失败: connection refused"],
  ])("maps %s", (error, text) => expect(keyTestMessage(error, zhipu, "typed")).toBe(text));

  it("tests without trailing slashes, falls back to the defaults, and shows the mapped error", async () => {
    model.selectProvider("zhipu");
    model.setField("apiEndpoint", "https://zhipu.test/custom/v1///");
    model.setField("modelName", "");
    model.setField("apiKey", KEY);
    h.bridge.fail("verify_api_key", "API Key 无效或已过期 (HTTP 401): unauthorized");
    await model.verify();
    expect(h.bridge.callsOf("verify_api_key")).toEqual([{ baseUrl: "https://zhipu.test/custom/v1", apiKey: KEY, modelId: "glm-5" }]);
    expect(model.getState()).toMatchObject({ verifying: false, message: { type: "error", text: "API Key 无效或已过期，请检查后重新输入。" } });
    h.bridge.on("verify_api_key", "API 验证成功 (HTTP 200)");
    await model.verify();
    expect(model.getState().message).toEqual({ type: "success", text: "API 验证成功 (HTTP 200)" });
    expect(h.report).toHaveBeenCalledWith(EventCode.VERIFY_API);
  });

  it.each([
    ["verify", "verify_api_key", (c: Record<string, unknown>) => [c.apiKey, c.baseUrl, c.modelId]],
    ["save", "run_onboard", (c: Record<string, unknown>) => [c.apiKey, c.baseUrl, c.modelId]],
  ] as const)("%s takes a pasted key, address and model name without the blanks around them", async (action, cmd, sent) => {
    h.bridge.on("verify_api_key", "API 验证成功 (HTTP 200)").on("run_onboard", null).on("restart_gateway", true);
    model.selectProvider("deepseek");
    model.setField("apiKey", ` ${KEY}\r\n`);
    model.setField("apiEndpoint", "  http://127.0.0.1:5555/v1/ \t");
    model.setField("modelName", "\u3000 glm-4-flash\n");
    await model[action]();
    const base = action === "verify" ? "http://127.0.0.1:5555/v1" : "http://127.0.0.1:5555/v1/";
    expect(h.bridge.callsOf(cmd).map(sent)).toEqual([[KEY, base, "glm-4-flash"]]);
    if (action === "save") {
      expect(useAppStore.getState().tidewellConfig.customModelId).toBe("glm-4-flash");
      expect(model.getState().form.modelName).toBe("glm-4-flash");
    }
  });

  it("names the model as sent, without blanks, when the provider does not know it", async () => {
    model.selectProvider("zhipu");
    model.setField("apiKey", KEY);
    model.setField("modelName", " glm-4-flash ");
    h.bridge.fail("verify_api_key", "API 请求失败 (HTTP 404): no such model");
    await model.verify();
    expect(model.getState().message!.text).toBe('模型 "glm-4-flash" 不存在或不可用，请检查模型名称是否正确。');
  });

  it.each([
    ["another provider is chosen", () => model.selectProvider("deepseek")],
    ["the key is edited", () => model.setField("apiKey", "sk-other-key")],
    ["the model name is edited", () => model.setField("modelName", "glm-4-flash")],
    ["the tab is entered again and refills the form", () => model.load()],
  ])("a key test answered after %s is dropped", async (_n, change) => {
    const late = deferred();
    h.bridge.on("verify_api_key", () => late.promise).on("get_configured_model", { apiKey: KEY, baseUrl: "https://zhipu.test/api/paas/v4", modelId: "glm-5" });
    model.selectProvider("zhipu");
    model.setField("apiKey", KEY);
    const testing = model.verify();
    expect(model.getState().verifying).toBe(true);
    await change();
    // The buttons are free again for the form as it is now.
    expect(model.getState()).toMatchObject({ verifying: false, message: null });
    const form = model.getState().form;
    late.resolve("API 验证成功 (HTTP 200)");
    await testing;
    expect(model.getState()).toMatchObject({ verifying: false, message: null, form });

    // A test of the new form answers as usual, and an older one answering after it changes nothing.
    const older = deferred();
    h.bridge.on("verify_api_key", () => older.promise);
    model.setField("apiKey", KEY);
    const first = model.verify();
    model.setField("apiKey", KEY + "x");
    h.bridge.fail("verify_api_key", "API Key 无效或已过期 (HTTP 401): bad");
    await model.verify();
    older.resolve("API 验证成功 (HTTP 200)");
    await first;
    expect(model.getState().message).toEqual({ type: "error", text: "API Key 无效或已过期，请检查后重新输入。" });
  });

  it("a key of blanks alone counts as none", async () => {
    model.selectProvider("deepseek");
    model.setField("apiKey", " \n ");
    await model.verify();
    expect(model.getState().message).toEqual({ type: "error", text: "请先输入API Key" });
    await model.save();
    expect(model.getState().message).toEqual({ type: "error", text: "请输入API Key" });
    expect(h.bridge.commands()).toEqual([]);
  });

  it("a huge error text is shown bounded", async () => {
    model.selectProvider("deepseek");
    model.setField("apiKey", KEY);
    h.bridge.fail("verify_api_key", "请求失败: " + "x".repeat(100000));
    await model.verify();
    expect(model.getState().message!.text.length).toBeLessThanOrEqual(MAX_PAGE_TEXT);
  });

  it("asks for a key first", async () => {
    model.selectProvider("deepseek");
    await model.verify();
    expect(model.getState().message).toEqual({ type: "error", text: "请先输入API Key" });
    expect(h.bridge.callsOf("verify_api_key")).toHaveLength(0);
  });
});

describe("configured model and save", () => {
  const configured = { apiKey: KEY, baseUrl: "https://tongyi.test/compatible-mode/v1", modelId: "qwen-max" };

  it("loads the configured model on every entry, discarding unsaved edits; another provider starts empty", async () => {
    h.bridge.on("get_configured_model", configured);
    await model.load();
    expect(model.getState()).toMatchObject({ selected: "tongyi", form: { modelName: "qwen-max", apiEndpoint: configured.baseUrl, apiKey: KEY } });
    model.setField("modelName", "edited");
    await model.load();
    expect(model.getState().form.modelName).toBe("qwen-max");
    model.selectProvider("deepseek");
    expect(model.getState().form).toEqual({ modelName: "deepseek-chat", apiEndpoint: "http://127.0.0.1:5555/v1", apiKey: "" });
    model.selectProvider("tongyi");
    expect(model.getState().form.apiKey).toBe(KEY);
  });

  it("an unknown host selects nothing", async () => {
    h.bridge.on("get_configured_model", { ...configured, baseUrl: "https://elsewhere.example/v1" });
    await model.load();
    expect(model.getState().selected).toBeNull();
    expect(model.configuredProvider()).toBeNull();
  });

  it("saves through onboarding with the address as typed, then restarts the gateway", async () => {
    useAppStore.getState().updateTidewellConfig({ gatewayPort: 4321, installDaemon: false });
    h.bridge.on("run_onboard", null).on("restart_gateway", true);
    model.selectProvider("deepseek");
    model.setField("apiEndpoint", "http://127.0.0.1:5555/v1/");
    model.setField("apiKey", KEY);
    await model.save();
    expect(h.bridge.callsOf("run_onboard")).toEqual([
      {
        authChoice: "custom-api-key",
        apiKey: KEY,
        baseUrl: "http://127.0.0.1:5555/v1/",
        modelId: "deepseek-chat",
        compatibility: "openai",
        port: 4321,
        installDaemon: false,
        tidewellBin: null,
      },
    ]);
    expect(h.bridge.commands().slice(-2)).toEqual(["run_onboard", "restart_gateway"]);
    expect(clearUserStopped).toHaveBeenCalled();
    expect(model.getState()).toMatchObject({ saving: false, message: { type: "success", text: "AI 模型配置已保存，Gateway 已重启 ✅" } });
    expect(model.getState().configured).toEqual({ baseUrl: "http://127.0.0.1:5555/v1/", apiKey: KEY, modelId: "deepseek-chat" });
  });

  it("while a save runs, coming back to the tab keeps the form; its end shows what was saved", async () => {
    const onboard = deferred();
    h.bridge.on("get_configured_model", configured).on("run_onboard", () => onboard.promise).on("restart_gateway", true);
    await model.load();
    const NEW_KEY = "sk-new-key-0043";
    model.setField("apiKey", NEW_KEY);
    model.setField("modelName", "qwen-plus");
    // A load sent before the save and answering during it is dropped as well.
    const early = deferred();
    h.bridge.on("get_configured_model", () => early.promise);
    const inFlight = model.load();
    const saving = model.save();
    early.resolve(configured);
    await inFlight;
    await model.load();
    expect(model.getState()).toMatchObject({ saving: true, form: { apiKey: NEW_KEY, modelName: "qwen-plus" } });
    onboard.resolve(null);
    await saving;
    expect(model.getState().form).toEqual({ modelName: "qwen-plus", apiEndpoint: configured.baseUrl, apiKey: NEW_KEY });
    expect(model.getState().configured).toEqual({ baseUrl: configured.baseUrl, apiKey: NEW_KEY, modelId: "qwen-plus" });
    expect(h.bridge.callsOf("get_configured_model")).toHaveLength(2);
  });

  it("停止等待 gives the buttons back and drops the save's late answer", async () => {
    const onboard = deferred();
    h.bridge.on("run_onboard", () => onboard.promise).on("restart_gateway", true);
    model.selectProvider("zhipu");
    model.setField("apiKey", KEY);
    const saving = model.save();
    expect(model.getState().saving).toBe(true);
    model.stopWaiting();
    expect(model.getState()).toMatchObject({ saving: false, message: { type: "error", text: STOPPED_WAITING_TEXT } });
    onboard.resolve(null);
    await saving;
    expect(model.getState().message!.text).toBe(STOPPED_WAITING_TEXT);
    expect(h.bridge.commands()).toEqual(["run_onboard"]);
    expect(clearUserStopped).not.toHaveBeenCalled();
  });

  it.each([
    ["a failed restart still counts as saved", () => h.bridge.on("run_onboard", null).fail("restart_gateway", "x"), { type: "success", text: "配置已保存 ✅ (Gateway 重启失败，请手动重启服务)" }],
    ["a failed onboarding changes nothing", () => h.bridge.fail("run_onboard", "onboard 失败 (exit 1)"), { type: "error", text: "保存失败: onboard 失败 (exit 1)" }],
  ])("%s", async (_, arrange, message) => {
    arrange();
    model.selectProvider("zhipu");
    model.setField("apiKey", KEY);
    await model.save();
    expect(model.getState().message).toEqual(message);
  });

  it.each([
    ["no provider", () => {}, "请先选择AI服务提供商"],
    ["no key", () => model.selectProvider("zhipu"), "请输入API Key"],
  ])("refuses to save with %s", async (_, arrange, text) => {
    arrange();
    await model.save();
    expect(model.getState().message).toEqual({ type: "error", text });
    expect(h.bridge.callsOf("run_onboard")).toHaveLength(0);
  });
});

describe("the key stays out of the page's stores", () => {
  it("never reaches localStorage, the log or a usage report", async () => {
    localStorage.clear();
    // The real reporter, sending through the fake bridge.
    const reporter = new UsageReporter();
    h.bridge
      .on("generate_vorsk", "0123456789ABCDEF0123456789ABCDEF")
      .on("plugin:app|version", "1.2.18")
      .on("get_union_id_cmd", 1111)
      .on("send_event_report", 1)
      .on("get_configured_model", { apiKey: KEY, baseUrl: "https://zhipu.test/api/paas/v4", modelId: "glm-5" })
      .fail("verify_api_key", `API Key 无效或已过期 (HTTP 401): ${KEY.replace(/./g, "*")}`)
      .on("run_onboard", null)
      .on("restart_gateway", true);
    await reporter.init();
    model = new AiModelController({ ...h.deps, report: (c) => reporter.reportEvent(c) }, { clearUserStopped }, providers);
    await model.load();
    model.toggleShowKey();
    await model.verify();
    await model.save();
    await reporter.flushAll();
    reporter.destroy();

    const reports = h.bridge.callsOf("send_event_report");
    expect(reports.length).toBeGreaterThan(0);
    expect(JSON.stringify(reports)).not.toContain(KEY);
    expect(JSON.stringify(useAppStore.getState().logs)).not.toContain(KEY);
    const stored = Object.keys(localStorage).map((k) => k + "=" + localStorage.getItem(k));
    expect(stored.join("\n")).not.toContain(KEY);
  });
});
