// The providers step 4 offers: the dashboard's providers under the wizard's own
// ids and names, after "skip".
import { type ProviderId, buildProviders } from "../dashboard/providers";

export interface WizardProvider {
  id: string;
  name: string;
  authChoice: string;
  baseUrl: string | null;
  modelId: string | null;
  compatibility: string | null;
}

const SKIP: WizardProvider = { id: "skip", name: "跳过（稍后配置）", authChoice: "skip", baseUrl: null, modelId: null, compatibility: null };

const SHOWN: ReadonlyArray<readonly [string, string, ProviderId]> = [
  ["zhipu", "智谱 GLM", "zhipu"],
  ["qwen", "通义千问", "tongyi"],
  ["deepseek", "DeepSeek", "deepseek"],
  ["doubao", "豆包 (字节)", "doubao"],
];

export function wizardProviders(setting: (name: string) => string): WizardProvider[] {
  const all = buildProviders(setting);
  const shown = SHOWN.flatMap(([id, name, key]) => {
    const p = all.find((x) => x.id === key);
    return p ? [{ id, name, authChoice: p.authChoice, baseUrl: p.defaultEndpoint, modelId: p.defaultModel, compatibility: p.compatibility }] : [];
  });
  return [SKIP, ...shown];
}
