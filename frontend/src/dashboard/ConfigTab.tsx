import { AlertCircle, CheckCircle2, FolderOpen, Loader2, Save } from "lucide-react";
import { cn } from "../lib/utils";
import { useAppStore } from "../stores/appStore";
import type { ConfigController } from "./configController";
import { Card, Switch, TabHeading } from "./ui";
import { useObservable } from "./useObservable";

export function ConfigTab({ config }: { config: ConfigController }) {
  const s = useObservable(config);
  const installPath = useAppStore((st) => st.deploymentConfig.installPath);
  const workDir = useAppStore((st) => st.deploymentConfig.tidewellWorkDir);
  // The field follows the saved port until the user types.
  useAppStore((st) => st.tidewellConfig.gatewayPort);
  const portText = config.portText();
  const check = config.portCheck();

  return (
    <div className="space-y-5" data-tab-content="config">
      {/* Opaque, as the page under it: a see-through header lets the cards' text show through as they scroll. */}
      <div className="sticky top-0 z-10 -mx-6 -mt-6 border-b border-slate-100 bg-white px-6 pb-3 pt-6" data-sticky-header="">
        <TabHeading title="配置管理" line="管理Tidewell的运行配置和参数设置">
          <button
            type="button"
            data-save-config=""
            disabled={s.saving}
            onClick={() => void config.saveGatewayConfig()}
            className="flex items-center gap-1.5 rounded-md bg-blue-500 px-4 py-2 text-sm font-medium text-white hover:bg-blue-600 disabled:opacity-60"
          >
            {s.saving ? <Loader2 className="h-4 w-4 animate-spin" /> : <Save className="h-4 w-4" />}
            {s.saving ? "保存中..." : "保存配置"}
          </button>
        </TabHeading>
        {s.banner && (
          <p
            className={cn("mt-3 flex items-center gap-1.5 text-sm", s.bannerKind === "error" ? "text-red-600" : "text-green-600")}
            data-config-banner={s.bannerKind}
          >
            {s.bannerKind === "error" ? <AlertCircle className="h-4 w-4" /> : <CheckCircle2 className="h-4 w-4" />}
            {s.banner}
          </p>
        )}
      </div>

      <Card>
        <h3 className="mb-4 font-semibold text-slate-800">基础配置</h3>
        <div className="space-y-4 text-sm">
          <PathField label="安装路径" path={installPath} onOpen={() => void config.openFolder(installPath)} />
          <PathField label="Tidewell 工作目录" path={workDir} onOpen={() => void config.openFolder(workDir)} />
          <label className="block">
            <span className="mb-1 block font-medium text-slate-700">Gateway 端口</span>
            <input
              name="gatewayPort"
              inputMode="numeric"
              value={portText}
              onChange={(e) => config.setPortDraft(e.target.value)}
              aria-invalid={!check.ok}
              className="w-48 rounded-md border border-slate-300 px-3 py-2 font-mono outline-none focus:border-blue-500 aria-[invalid=true]:border-red-400"
            />
            {!check.ok && <span className="mt-1 block text-xs text-red-500">{check.error}</span>}
          </label>
        </div>
      </Card>

      <Card>
        <h3 className="mb-2 font-semibold text-slate-800">高级配置</h3>
        <div className="divide-y divide-slate-100">
          <SwitchRow title="自动启动" line="开机时自动启动Tidewell" checked={s.autostart} disabled={s.autostartBusy} onChange={(on) => void config.setAutostart(on)} />
          <SwitchRow title="调试模式" line="启用详细日志记录" checked={s.debugMode} onChange={(on) => config.setDebugMode(on)} />
          <SwitchRow title="自动更新" line="检测并安装更新" checked={s.autoUpdate} onChange={(on) => config.setAutoUpdate(on)} />
        </div>
      </Card>
    </div>
  );
}

function PathField(props: { label: string; path: string; onOpen: () => void }) {
  return (
    <div>
      <span className="mb-1 block font-medium text-slate-700">{props.label}</span>
      <div className="flex gap-2">
        <input readOnly value={props.path} className="min-w-0 flex-1 rounded-md border border-slate-200 bg-slate-50 px-3 py-2 font-mono text-xs text-slate-600" />
        <button
          type="button"
          title="在文件管理器中打开"
          onClick={props.onOpen}
          className="flex shrink-0 items-center gap-1 rounded-md border border-slate-300 px-3 py-2 text-xs text-slate-600 hover:bg-slate-50"
        >
          <FolderOpen className="h-4 w-4" />
          打开目录
        </button>
      </div>
    </div>
  );
}

function SwitchRow(props: { title: string; line: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="flex items-center justify-between py-3">
      <div>
        <p className="text-sm font-medium text-slate-700">{props.title}</p>
        <p className="text-xs text-slate-400">{props.line}</p>
      </div>
      <Switch label={props.title} checked={props.checked} disabled={props.disabled} onChange={props.onChange} />
    </div>
  );
}
