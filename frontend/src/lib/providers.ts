import { setting } from "./bridge";

// The AI model providers offered to the user. API hosts are settings handed
// over by the back end; the paths and model ids are fixed here.
export interface Provider {
  id: string;
  name: string;
  authChoice: string;
  baseUrl: string | null;
  modelId: string | null;
  compatibility: string | null;
}

function api(hostSetting: string, path: string): string {
  return setting(hostSetting).replace(/\/+$/, "") + path;
}

export function providers(): Provider[] {
  return [
    { id: "skip", name: "跳过（稍后配置）", authChoice: "skip", baseUrl: null, modelId: null, compatibility: null },
    {
      id: "zhipu",
      name: "智谱 GLM",
      authChoice: "custom-api-key",
      baseUrl: api("PROVIDER_ZHIPU_API_HOST", "/api/paas/v4"),
      modelId: "glm-5",
      compatibility: "openai",
    },
    {
      id: "qwen",
      name: "通义千问",
      authChoice: "custom-api-key",
      baseUrl: api("PROVIDER_TONGYI_API_HOST", "/compatible-mode/v1"),
      modelId: "qwen-plus",
      compatibility: "openai",
    },
    {
      id: "deepseek",
      name: "DeepSeek",
      authChoice: "custom-api-key",
      baseUrl: api("PROVIDER_DEEPSEEK_API_HOST", "/v1"),
      modelId: "deepseek-chat",
      compatibility: "openai",
    },
    {
      id: "doubao",
      name: "豆包 (字节)",
      authChoice: "custom-api-key",
      baseUrl: api("PROVIDER_DOUBAO_API_HOST", "/api/v3"),
      modelId: "doubao-pro-32k",
      compatibility: "openai",
    },
  ];
}

export function providerById(id: string): Provider {
  const all = providers();
  return all.find((p) => p.id === id) ?? all[0];
}
