// The AI model providers the dashboard offers. Their hosts are settings handed
// over by the back end (PROVIDER_<ID>_...); the paths are fixed here.
import { setting } from "../lib/bridge";

export type ProviderId = "zhipu" | "tongyi" | "deepseek" | "doubao";

export interface ModelProvider {
  id: ProviderId;
  name: string;
  logo: string;
  recommended: boolean;
  free: boolean;
  description: string;
  defaultModel: string;
  defaultEndpoint: string;
  authChoice: string;
  compatibility: string;
  registerUrl: string;
  apiKeyUrl: string;
  /** Text whose presence in a base address names this provider. */
  recognition: string;
}

type Setting = (name: string) => string;

const host = (get: Setting, name: string) => get(name).replace(/\/+$/, "");

function hostName(address: string): string {
  try {
    return new URL(address).hostname;
  } catch {
    return "";
  }
}

/** The recognition text: its own setting, else the API host's name. */
function recognition(get: Setting, id: string, apiHost: string): string {
  return get(`PROVIDER_${id}_MATCH`) || hostName(apiHost);
}

export function buildProviders(get: Setting = setting): ModelProvider[] {
  const zhipu = host(get, "PROVIDER_ZHIPU_API_HOST");
  const tongyi = host(get, "PROVIDER_TONGYI_API_HOST");
  const tongyiConsole = host(get, "PROVIDER_TONGYI_CONSOLE_HOST");
  const deepseek = host(get, "PROVIDER_DEEPSEEK_API_HOST");
  const deepseekPlatform = host(get, "PROVIDER_DEEPSEEK_PLATFORM_HOST");
  const doubao = host(get, "PROVIDER_DOUBAO_API_HOST");
  const doubaoSite = host(get, "PROVIDER_DOUBAO_SITE");
  const doubaoConsole = host(get, "PROVIDER_DOUBAO_CONSOLE_HOST");
  const common = { authChoice: "custom-api-key", compatibility: "openai" };
  return [
    {
      id: "zhipu",
      name: "智谱GLM",
      logo: "/assets/ai-logos/zhipu.png",
      recommended: true,
      free: true,
      description: "部分大模型个人免费使用，节省费用的同时还能保证较好的使用体验",
      defaultModel: "glm-5",
      defaultEndpoint: zhipu + "/api/paas/v4",
      registerUrl: zhipu + "/",
      apiKeyUrl: zhipu + "/usercenter/proj-mgmt/apikeys",
      recognition: recognition(get, "ZHIPU", zhipu),
      ...common,
    },
    {
      id: "tongyi",
      name: "通义千问",
      logo: "/assets/ai-logos/tongyiqianwen.png",
      recommended: false,
      free: false,
      description: "阿里云通义千问大模型服务",
      defaultModel: "qwen-plus",
      defaultEndpoint: tongyi + "/compatible-mode/v1",
      registerUrl: tongyiConsole + "/",
      apiKeyUrl: tongyiConsole + "/apiKey",
      recognition: recognition(get, "TONGYI", tongyi),
      ...common,
    },
    {
      id: "deepseek",
      name: "DeepSeek",
      logo: "/assets/ai-logos/deepseek.png",
      recommended: false,
      free: false,
      description: "DeepSeek大模型服务",
      defaultModel: "deepseek-chat",
      defaultEndpoint: deepseek + "/v1",
      registerUrl: deepseekPlatform + "/",
      apiKeyUrl: deepseekPlatform + "/api_keys",
      recognition: recognition(get, "DEEPSEEK", deepseek),
      ...common,
    },
    {
      id: "doubao",
      name: "Doubao",
      logo: "/assets/ai-logos/doubao.png",
      recommended: false,
      free: false,
      description: "字节跳动豆包大模型服务",
      defaultModel: "doubao-pro-32k",
      defaultEndpoint: doubao + "/api/v3",
      registerUrl: doubaoSite + "/product/doubao",
      apiKeyUrl: doubaoConsole + "/ark/region:ark+cn-beijing/apiKey",
      recognition: recognition(get, "DOUBAO", doubao),
      ...common,
    },
  ];
}

/** The providers as the settings give them now (read on use, never at import). */
export const modelProviders = (): ModelProvider[] => buildProviders();

/** The first provider whose recognition text occurs in the address, or null. */
export function providerOfBaseUrl(baseUrl: string, providers: ModelProvider[] = modelProviders()): ProviderId | null {
  if (!baseUrl) return null;
  return providers.find((p) => p.recognition !== "" && baseUrl.includes(p.recognition))?.id ?? null;
}

export function providerById(id: ProviderId | null, providers: ModelProvider[] = modelProviders()): ModelProvider | null {
  return providers.find((p) => p.id === id) ?? null;
}
