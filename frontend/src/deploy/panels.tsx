import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { Check, Copy, Eye, EyeOff, FolderOpen, Loader2, RefreshCw } from "lucide-react";
import { useCopyQq } from "../components/useCopyQq";
import type { WizardProvider } from "./providers";
import { LAYER } from "../lib/layers";
import { CARD_COVER, cn } from "../lib/utils";
import { CUSTOMER_SERVICE } from "../stores/appStore";
import { cdnTip } from "./downloadLines";
import { boundPageText, textExcerpt } from "../lib/pageText";
import { type CheckRow, type WizardState, FAILURE_PANEL_LINES, MIN_FREE_BYTES, formatBytes, waitLimitText } from "./wizardModel";

// ---- the page before and after a run --------------------------------------

export function CleanupPanel({ text, lines }: { text: string; lines: string[] }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines]);
  return (
    <section data-testid="deploy-cleanup-panel" className="rounded-xl border border-amber-200 bg-amber-50/60 p-4">
      <h3 className="mb-2 text-sm font-semibold text-amber-800">清理旧版环境</h3>
      <p className="mb-3 flex items-center gap-2 text-sm text-amber-700">
        <Loader2 className="h-4 w-4 animate-spin" />
        {text}
      </p>
      <div ref={box} className="max-h-48 overflow-y-auto rounded-lg bg-slate-900 p-3 font-mono text-xs leading-5 text-slate-200">
        {lines.map((l, i) => (
          <div key={i}>{l}</div>
        ))}
      </div>
    </section>
  );
}

export function IdleForm(props: {
  installPath: string;
  chosenDisk: { total: number; free: number };
  diskError: string;
  busyNotice: string;
  onPath: (p: string) => void;
  onPick: () => void;
}) {
  return (
    <section data-testid="deploy-idle-form" className="space-y-3 rounded-xl border border-slate-200 bg-white p-5 shadow-sm">
      <label className="block text-sm font-medium text-slate-700" htmlFor="deploy-install-path">
        安装路径
      </label>
      <div className="flex gap-2">
        <input
          id="deploy-install-path"
          data-testid="deploy-install-path"
          className="flex-1 rounded-lg border border-slate-300 px-3 py-2 text-sm outline-none focus:border-blue-500"
          value={props.installPath}
          onChange={(e) => props.onPath(e.target.value)}
        />
        <button
          type="button"
          data-testid="deploy-pick-folder"
          title="选择安装目录"
          onClick={props.onPick}
          className="flex items-center rounded-lg border border-slate-300 px-3 text-slate-600 hover:bg-slate-50"
        >
          <FolderOpen className="h-4 w-4" />
        </button>
      </div>
      <p data-testid="deploy-disk" className={cn("text-sm", props.diskError ? "text-red-600" : "text-slate-600")}>
        磁盘空间 {formatBytes(props.chosenDisk.free) + " / " + formatBytes(props.chosenDisk.total) + " 可用"}
      </p>
      {props.diskError && (
        <p data-testid="deploy-disk-error" className="text-sm text-red-600">
          {props.diskError}
        </p>
      )}
      {props.busyNotice && (
        <p data-testid="deploy-busy" className="text-sm text-amber-700">
          {props.busyNotice}
        </p>
      )}
      <p className="text-xs text-slate-500">
        {"💡 Tidewell 部署需要至少 " + formatBytes(MIN_FREE_BYTES) + " 可用空间，默认安装到最大磁盘的 "}
        <code className="rounded bg-slate-100 px-1">kvztidewell</code>
        {" 目录"}
      </p>
    </section>
  );
}

// ---- step 1: the checks ---------------------------------------------------

const ROW_TINT: Record<CheckRow["status"], string> = {
  pending: "border-slate-200 bg-white text-slate-400",
  running: "border-blue-200 bg-blue-50 text-blue-600",
  pass: "border-green-200 bg-green-50 text-green-700",
  fail: "border-red-200 bg-red-50 text-red-600",
  warn: "border-amber-200 bg-amber-50 text-amber-700",
};

export function CheckGrid({ rows }: { rows: CheckRow[] }) {
  return (
    <section data-testid="deploy-check-grid" className="grid grid-cols-3 gap-2.5">
      {rows.map((r) => (
        <div key={r.id} data-testid="deploy-check-row" data-row={r.id} data-status={r.status} className={cn("rounded-lg border px-3 py-2.5", ROW_TINT[r.status])}>
          <div className="flex items-center gap-1.5 text-xs font-medium text-slate-700">
            {r.status === "running" && <Loader2 className="h-3.5 w-3.5 animate-spin text-blue-500" />}
            {r.label}
          </div>
          <div className="mt-1 truncate text-xs">{r.detail || (r.status === "pending" ? "等待检测" : "")}</div>
        </div>
      ))}
    </section>
  );
}

// ---- step 2: the downloads ------------------------------------------------

export function DownloadPanel({ s }: { s: WizardState }) {
  const tip = cdnTip(s.lines, s.lineInUse);
  const pct = Math.round(s.downloadProgress);
  return (
    <section data-testid="deploy-download-panel" className="rounded-xl border border-slate-200 bg-white p-5 shadow-sm">
      <p className="flex items-center gap-2 text-sm text-slate-700">
        <Loader2 className="h-4 w-4 animate-spin text-blue-500" />
        {s.statusMessage}
      </p>
      {s.speedText !== "" && (
        <div className="mt-4 space-y-2">
          <div className="flex justify-between text-xs text-slate-500">
            <span data-testid="deploy-download-speed">实时速率: {s.speedText}</span>
            <span>
              下载进度 <span data-testid="deploy-download-percent">{pct}</span>%
            </span>
          </div>
          <Bar percent={pct} />
        </div>
      )}
      {tip && <p className="mt-3 text-xs text-green-600">{tip}</p>}
    </section>
  );
}

export function Bar({ percent }: { percent: number }) {
  return (
    <div className="h-2 overflow-hidden rounded-full bg-slate-200">
      <div
        className="h-full w-full origin-left rounded-full bg-gradient-to-r from-blue-500 to-indigo-500"
        style={{ transform: `scaleX(${Math.min(Math.max(percent, 0), 100) / 100})` }}
      />
    </div>
  );
}

// ---- step 4: the configuration --------------------------------------------

export function ConfigForm(props: {
  s: WizardState;
  providers: WizardProvider[];
  platformOs: string;
  installDaemon: boolean;
  onProvider: (id: string) => void;
  onKey: (k: string) => void;
  onToggleKey: () => void;
  onPort: (t: string) => void;
  onDaemon: (on: boolean) => void;
  onGuide: () => void;
}) {
  const { s } = props;
  const port = s.portCheck;
  return (
    <section data-testid="deploy-config-form" className="space-y-4 rounded-xl border border-slate-200 bg-white p-5 shadow-sm">
      <h3 className="text-sm font-semibold text-slate-800">配置部署参数</h3>
      <div>
        <div className="mb-1.5 flex items-center justify-between">
          <label htmlFor="deploy-provider" className="text-sm text-slate-700">
            AI 模型 Provider
          </label>
          <button type="button" onClick={props.onGuide} className="text-xs text-blue-500 hover:underline">
            申请模型教程
          </button>
        </div>
        <select
          id="deploy-provider"
          data-testid="deploy-provider"
          value={s.providerId}
          disabled={s.onboarding}
          onChange={(e) => props.onProvider(e.target.value)}
          className="w-full rounded-lg border border-slate-300 px-3 py-2 text-sm"
        >
          {props.providers.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </div>
      {s.providerId === "skip" ? (
        <p className="text-xs text-slate-500">💡 可以先跳过，部署完成后在「AI模型管理」页面配置</p>
      ) : (
        <div>
          <label htmlFor="deploy-api-key" className="mb-1.5 block text-sm text-slate-700">
            API Key
          </label>
          <div className="flex gap-2">
            <input
              id="deploy-api-key"
              data-testid="deploy-api-key"
              type={s.keyShown ? "text" : "password"}
              autoComplete="off"
              value={s.apiKey}
              disabled={s.onboarding}
              placeholder="输入 API Key（可选，稍后配置）"
              onChange={(e) => props.onKey(e.target.value)}
              className="flex-1 rounded-lg border border-slate-300 px-3 py-2 text-sm"
            />
            <button type="button" onClick={props.onToggleKey} className="rounded-lg border border-slate-300 px-3 text-slate-600" aria-label="显示或隐藏 API Key">
              {s.keyShown ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
            </button>
          </div>
        </div>
      )}
      <div>
        <label htmlFor="deploy-port" className="mb-1.5 block text-sm text-slate-700">
          Gateway 端口
        </label>
        <div className="flex items-center gap-3">
          <input
            id="deploy-port"
            data-testid="deploy-port"
            type="number"
            min={1}
            max={65535}
            value={s.portText}
            disabled={s.onboarding}
            onChange={(e) => props.onPort(e.target.value)}
            className={cn("w-32 rounded-lg border px-3 py-2 text-sm", s.portError ? "border-red-400" : "border-slate-300")}
          />
          <span data-testid="deploy-port-status" className="text-xs text-slate-600">
            {s.portError
              ? s.portError
              : s.portChecking
                ? " 检测中..."
                : port?.kind === "available"
                  ? "✅ " + port.port + " 可用"
                  : port?.kind === "switched"
                    ? "⚠️ 已切换 " + port.port
                    : port?.kind === "unknown"
                      ? "⚠️ 无法检测端口 " + port.port + " 是否可用"
                      : ""}
          </span>
        </div>
      </div>
      <label className="flex items-center justify-between">
        <span>
          <span className="block text-sm text-slate-700">Daemon 后台服务</span>
          <span className="text-xs text-slate-500">{props.platformOs === "macos" ? "macOS LaunchAgent" : "Windows 后台服务"}</span>
        </span>
        <input
          type="checkbox"
          role="switch"
          data-testid="deploy-daemon"
          checked={props.installDaemon}
          disabled={s.onboarding}
          onChange={(e) => props.onDaemon(e.target.checked)}
          className="h-5 w-9"
        />
      </label>
      {s.onboarding && <WaitLimit limit={s.waitLimit} />}
    </section>
  );
}

// ---- step 5: the health check ---------------------------------------------

export function WaitLimit({ limit }: { limit: WizardState["waitLimit"] }) {
  if (!limit) return null;
  return (
    <p data-testid="deploy-wait-limit" className="text-xs text-slate-500">
      {waitLimitText(limit)}
    </p>
  );
}

export function HealthPanel({ limit }: { limit: WizardState["waitLimit"] }) {
  return (
    <section className="flex flex-col items-center gap-2 rounded-xl border border-slate-200 bg-white p-8 text-center shadow-sm">
      <Loader2 className="h-8 w-8 animate-spin text-blue-500" />
      <p className="text-sm font-medium text-slate-700">正在检查 Tidewell 健康状态</p>
      <p className="text-xs text-slate-500">正在验证各组件运行状态，请稍候...</p>
      <WaitLimit limit={limit} />
    </section>
  );
}

// ---- the end of a run -----------------------------------------------------

export function SuccessPanel(props: {
  port: number;
  workspace: string;
  running: boolean;
  skipped: boolean;
  /** Why onboarding failed: the model still needs configuring. */
  onboardWarning: string;
  onDashboard: () => void;
  onConfigureModel: () => void;
}) {
  const address = "http://127.0.0.1:" + props.port + "/";
  return (
    <section data-testid="deploy-success" className="space-y-3 rounded-xl border border-green-200 bg-green-50/60 p-6 text-center">
      <h3 className="text-lg font-semibold text-green-700">🎉 Tidewell 已成功部署！</h3>
      <p className="text-sm text-slate-700">
        Gateway 地址: <code data-testid="deploy-gateway-address">{address}</code>
      </p>
      <p className="text-sm text-slate-700">
        Workspace: <code>{props.workspace}</code>
      </p>
      {props.running && <p className="text-sm text-green-600">✅ Gateway 运行中</p>}
      {props.onboardWarning && <OnboardWarning text={props.onboardWarning} />}
      <div className="flex justify-center gap-3 pt-2">
        <button
          type="button"
          data-testid="deploy-open-dashboard"
          onClick={props.onDashboard}
          className="rounded-lg bg-blue-500 px-5 py-2 text-sm font-medium text-white hover:bg-blue-600"
        >
          打开控制台
        </button>
        {(props.skipped || props.onboardWarning !== "") && (
          <button
            type="button"
            data-testid="deploy-configure-ai"
            onClick={props.onConfigureModel}
            className="rounded-lg border border-blue-300 px-5 py-2 text-sm font-medium text-blue-600 hover:bg-blue-50"
          >
            配置AI模型
          </button>
        )}
      </div>
    </section>
  );
}

/** A few lines of why onboarding failed: the panel's buttons stay in sight; the whole text is in the log. */
function OnboardWarning({ text }: { text: string }) {
  const start = textExcerpt(text);
  return (
    <p data-testid="deploy-onboard-warning" className="whitespace-pre-line break-words rounded-lg bg-amber-50 px-3 py-2 text-left text-sm text-amber-700">
      {"⚠️ 模型配置未完成: " + start.text + (start.cut ? "…" : "") + "。请点击「配置AI模型」完成配置。"}
      {start.cut && <span className="mt-1 block text-xs text-amber-600">完整信息见控制台的「日志中心」。</span>}
    </p>
  );
}

// ---- failures -------------------------------------------------------------

function SupportBox() {
  const { copied, copyQq: copy } = useCopyQq();
  // Without a number there is nothing to show or copy.
  const qq = CUSTOMER_SERVICE.qq;
  return (
    <div className="space-y-1.5 rounded-lg bg-slate-50 p-3 text-xs text-slate-600" data-testid="deploy-support-box">
      {qq !== "" && (
        <div className="flex items-center justify-between" data-testid="deploy-support-qq">
          <span className="font-mono text-sm text-slate-800">{qq}</span>
          <button type="button" title="复制QQ号" onClick={copy} className="flex items-center gap-1 text-blue-500 hover:underline">
            {copied ? <Check className="h-3.5 w-3.5" /> : <Copy className="h-3.5 w-3.5" />} 复制
          </button>
        </div>
      )}
      <p>法定工作日（周一到周五）: 9:00-11:50 / 13:30-18:00</p>
      <p>法定假日（周六+周日）: 10:00-22:00（回复可能会延时）</p>
      <p>{CUSTOMER_SERVICE.note}</p>
    </div>
  );
}

function Modal(props: { testId: string; onClose: () => void; children: React.ReactNode }) {
  return createPortal(
    <div
      className={cn(CARD_COVER, "flex items-center justify-center")}
      style={{ zIndex: LAYER.deployDialog }}
      role="dialog"
      aria-modal="true"
      data-testid={props.testId}
    >
      <div className="absolute inset-0 rounded-2xl bg-black/40 backdrop-blur-sm" />
      <div className="relative w-[420px] space-y-3 rounded-2xl bg-white p-6 shadow-2xl">
        <button
          type="button"
          title="关闭"
          onClick={props.onClose}
          className="absolute right-3 top-3 flex h-7 w-7 items-center justify-center rounded-full text-slate-400 hover:bg-slate-100"
        >
          ✕
        </button>
        {props.children}
      </div>
    </div>,
    document.body,
  );
}

export function NetworkFailurePanel(props: { manifestUnreadable: boolean; onRetry: () => void; onClose: () => void }) {
  return (
    <Modal testId="deploy-network-failure" onClose={props.onClose}>
      <h3 className="text-base font-semibold text-red-600">❌ 网络连接异常</h3>
      {props.manifestUnreadable ? (
        <p data-testid="deploy-manifest-unreadable" className="text-sm text-slate-700">
          无法读取下载资源清单，无法核对安装包，未开始下载。
        </p>
      ) : (
        <p className="text-sm text-slate-700">检测到官方线路和CDN加速线路均无法访问。</p>
      )}
      <p className="text-sm text-slate-500">请检查您的网络连接，或联系客服人员获取帮助。</p>
      <SupportBox />
      <button
        type="button"
        data-testid="deploy-retry"
        onClick={props.onRetry}
        className="flex w-full items-center justify-center gap-1 rounded-lg bg-blue-500 py-2 text-sm font-medium text-white hover:bg-blue-600"
      >
        <RefreshCw className="h-4 w-4" /> 重新检测
      </button>
    </Modal>
  );
}

export function FailurePanel(props: { lastError: string; lines: string[]; onRedeploy: () => void; onClose: () => void }) {
  const lines = props.lines.slice(-FAILURE_PANEL_LINES).map((l) => boundPageText(l));
  return (
    <Modal testId="deploy-failure" onClose={props.onClose}>
      <h3 className="text-base font-semibold text-red-600">部署失败</h3>
      <p className="text-sm text-slate-700">部署过程中发生错误，请查看日志获取详情。</p>
      {props.lastError && (
        <p data-testid="deploy-failure-reason" className="max-h-24 overflow-y-auto break-words rounded-lg bg-red-50 px-3 py-2 font-mono text-xs text-red-700">
          {props.lastError}
        </p>
      )}
      {lines.length > 0 && (
        <details data-testid="deploy-failure-lines" className="text-xs text-slate-600">
          <summary className="cursor-pointer select-none text-blue-500">最近日志（{lines.length} 条）</summary>
          <div className="mt-1.5 max-h-40 overflow-y-auto break-words rounded-lg bg-slate-900 p-2 font-mono leading-5 text-slate-200">
            {lines.map((l, i) => (
              <div key={i}>{l}</div>
            ))}
          </div>
        </details>
      )}
      <p className="text-sm text-slate-500">如需帮助，请联系客服人员：</p>
      <SupportBox />
      <button
        type="button"
        data-testid="deploy-redeploy"
        onClick={props.onRedeploy}
        className="w-full rounded-lg bg-blue-500 py-2 text-sm font-medium text-white hover:bg-blue-600"
      >
        重新部署
      </button>
    </Modal>
  );
}
