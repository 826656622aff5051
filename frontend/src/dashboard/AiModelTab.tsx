import { AlertCircle, ArrowRight, Check, CheckCircle2, Eye, EyeOff, Loader2 } from "lucide-react";
import { cn } from "../lib/utils";
import type { AiModelController, ModelForm } from "./aiModelController";
import { modelProviders, providerById } from "./providers";
import { Card, TabHeading } from "./ui";
import { useObservable } from "./useObservable";

// Where the key really lives: onboarding writes it into Tidewell's configuration file, unencrypted.
const KEY_STORAGE_HELP = "您的API密钥将以明文保存在本机的 Tidewell 配置文件中（未加密），请妥善保管";

export function AiModelTab({ model }: { model: AiModelController }) {
  const s = useObservable(model);
  const configuredId = s.configured ? model.configuredProvider() : null;
  const p = providerById(s.selected);
  const busy = s.verifying || s.saving;

  return (
    <div className="space-y-5" data-tab-content="aimodel">
      <TabHeading title="AI 模型管理" line="选择使用AI的平台，或注册一个新账号" />

      <div>
        <p className="text-sm font-semibold text-slate-700">
          <span className="mr-1">⭐</span>推荐平台
        </p>
        <p className="mt-0.5 text-xs text-slate-500">选择一个AI服务提供商开始配置</p>
      </div>

      <div className="grid grid-cols-4 gap-3">
        {modelProviders().map((provider) => {
          const selected = s.selected === provider.id;
          return (
            <button
              key={provider.id}
              type="button"
              data-provider={provider.id}
              onClick={() => model.selectProvider(provider.id)}
              className={cn(
                "relative flex flex-col items-start rounded-xl border bg-white p-3 text-left shadow-sm transition-colors",
                selected ? "border-blue-500 ring-2 ring-blue-200" : "border-slate-200 hover:border-blue-300",
              )}
            >
              <div className="absolute right-2 top-2 flex gap-1">
                {selected ? (
                  <span className="flex h-5 w-5 items-center justify-center rounded-full bg-blue-500 text-white">
                    <Check className="h-3 w-3" />
                  </span>
                ) : (
                  configuredId === provider.id && <span className="rounded bg-green-100 px-1.5 py-0.5 text-[10px] font-medium text-green-700">已配置</span>
                )}
                {provider.free && <span className="rounded bg-orange-100 px-1.5 py-0.5 text-[10px] font-medium text-orange-600">免费</span>}
              </div>
              <img src={provider.logo} alt={provider.name} className="h-8 w-8 rounded-md object-contain" />
              <p className="mt-2 text-sm font-semibold text-slate-800">{provider.name}</p>
              <p className="mt-0.5 line-clamp-2 text-xs text-slate-500">{provider.description}</p>
            </button>
          );
        })}
      </div>

      {p ? (
        <>
          <Card className="border-blue-100 bg-blue-50/60">
            <span className="rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-700">💡 强烈推荐</span>
            <div className="mt-3 flex items-center gap-2">
              <img src={p.logo} alt={p.name} className="h-6 w-6 rounded object-contain" />
              <span className="font-semibold text-slate-800">{p.name}</span>
            </div>
            <p className="mt-2 text-sm text-slate-600">
              {p.free ? (
                <>
                  部分大模型<span className="mx-0.5 font-semibold text-orange-600">个人免费使用</span>节省费用的同时还能保证较好的使用体验
                </>
              ) : (
                `${p.description}，请先前往平台注册并获取 API Key`
              )}
            </p>
            <div className="mt-3 flex flex-wrap gap-4 text-sm">
              <button type="button" onClick={() => model.openRegister()} className="flex items-center gap-1 text-blue-600 hover:underline">
                还没有账号？点击前往{p.name}注册 <ArrowRight className="h-3.5 w-3.5" />
              </button>
              <button type="button" onClick={() => model.openApiKeyPage()} className="flex items-center gap-1 text-blue-600 hover:underline">
                已有账号，点击获取API Key <ArrowRight className="h-3.5 w-3.5" />
              </button>
            </div>
          </Card>

          <Card>
            <h3 className="font-semibold text-slate-800">模型配置</h3>
            <p className="mt-0.5 text-xs text-slate-500">配置您的AI模型参数和API密钥</p>
            <div className="mt-4 space-y-4 text-sm">
              <Field label="模型名称" required help="请输入您要使用的AI模型名称">
                <FormInput model={model} field="modelName" placeholder="例如: GLM-5, GLM-4-Flash" />
              </Field>
              <Field label="API 地址" help="API服务的完整地址（通常包含版本号）">
                <FormInput model={model} field="apiEndpoint" placeholder="https://api.example.com/v1/" />
              </Field>
              <Field label="API Key" required help={KEY_STORAGE_HELP}>
                <div className="relative">
                  <FormInput model={model} field="apiKey" type={s.showKey ? "text" : "password"} placeholder="sk-xxxxxxxxxxxxxxxxxxxxxxxx" className="pr-10" />
                  <button
                    type="button"
                    aria-label={s.showKey ? "隐藏" : "显示"}
                    onClick={() => model.toggleShowKey()}
                    className="absolute right-2 top-1/2 -translate-y-1/2 text-slate-400 hover:text-slate-600"
                  >
                    {s.showKey ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
                  </button>
                </div>
              </Field>
            </div>

            <div className="mt-5 flex gap-3">
              <button
                type="button"
                data-verify=""
                disabled={busy}
                onClick={() => void model.verify()}
                className="flex items-center gap-1.5 rounded-md border border-blue-500 px-4 py-2 text-sm font-medium text-blue-600 hover:bg-blue-50 disabled:opacity-50"
              >
                {s.verifying && <Loader2 className="h-4 w-4 animate-spin" />}
                {s.verifying ? "验证中..." : "验证 API 连接"}
              </button>
              <button
                type="button"
                data-save-model=""
                disabled={busy}
                onClick={() => void model.save()}
                className="flex items-center gap-1.5 rounded-md bg-blue-500 px-4 py-2 text-sm font-medium text-white hover:bg-blue-600 disabled:opacity-50"
              >
                {s.saving && <Loader2 className="h-4 w-4 animate-spin" />}
                {s.saving ? "保存并重启中..." : "保存模型配置"}
              </button>
              {s.saving && (
                <button
                  type="button"
                  data-stop-waiting=""
                  onClick={() => model.stopWaiting()}
                  className="rounded-md border border-slate-300 px-4 py-2 text-sm text-slate-600 hover:bg-slate-50"
                >
                  停止等待
                </button>
              )}
            </div>

            {s.message && (
              <p
                data-model-message={s.message.type}
                className={cn("mt-3 flex items-center gap-1.5 break-all text-sm", s.message.type === "success" ? "text-green-600" : "text-red-600")}
              >
                {s.message.type === "success" ? <CheckCircle2 className="h-4 w-4 shrink-0" /> : <AlertCircle className="h-4 w-4 shrink-0" />}
                {s.message.text}
              </p>
            )}

            <div className="mt-4 rounded-lg bg-slate-50 px-3 py-2 text-xs text-slate-500">
              <span className="font-semibold text-slate-600">温馨提示</span>：配置保存后，Tidewell将使用此AI模型处理任务。建议先验证API连接，确保配置正确后再保存。
            </div>
          </Card>
        </>
      ) : (
        <div className="rounded-xl border-2 border-dashed border-slate-200 p-8 text-center">
          <p className="font-medium text-slate-600">请先选择AI服务提供商</p>
          <p className="mt-1 text-xs text-slate-400">选择上方的AI平台后，您可以在这里配置模型参数</p>
        </div>
      )}
    </div>
  );
}

function FormInput(props: { model: AiModelController; field: keyof ModelForm; placeholder: string; type?: string; className?: string }) {
  const value = useObservable(props.model, (st) => st.form[props.field]);
  return (
    <input
      name={props.field}
      type={props.type ?? "text"}
      autoComplete="off"
      value={value}
      onChange={(e) => props.model.setField(props.field, e.target.value)}
      placeholder={props.placeholder}
      className={cn("w-full rounded-md border border-slate-300 px-3 py-2 outline-none focus:border-blue-500", props.className)}
    />
  );
}

function Field(props: { label: string; required?: boolean; help: string; children: React.ReactNode }) {
  return (
    <label className="block">
      <span className="mb-1 flex items-center gap-1.5 font-medium text-slate-700">
        {props.label}
        {props.required && <span className="rounded bg-red-50 px-1 text-[10px] text-red-500">必填</span>}
      </span>
      {props.children}
      <span className="mt-1 block text-xs text-slate-400">{props.help}</span>
    </label>
  );
}
