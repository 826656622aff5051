import { AlertCircle, Cpu, HardDrive, Loader2, MemoryStick, MessageSquare, Play, RefreshCw, Square } from "lucide-react";
import { cn } from "../lib/utils";
import type { DashboardController } from "./dashboardController";
import { formatPercent, formatStorageSize, formatUptime, usedShare } from "./formatters";
import { Card, TabHeading } from "./ui";
import { useObservable } from "./useObservable";

export function HomeTab({ dash }: { dash: DashboardController }) {
  const gw = dash.gateway;
  const s = useObservable(gw);
  const { autoStart } = s;
  const running = s.status === "running";
  const serviceBusy = s.pending !== null || s.status === "loading" || autoStart.trying;
  const spinning = s.pending === "start" || s.pending === "stop" || s.status === "loading";
  const f = s.figures;

  const toggleService = () => {
    if (!serviceBusy) void gw.runAction(running ? "stop" : "start");
  };
  const restart = () => {
    if (s.pending === null) void gw.runAction("restart");
  };

  return (
    <div className="space-y-5" data-tab-content="home">
      <TabHeading title="控制面板" line="管理和控制您的Tidewell AI助手" />

      {s.configError !== null && (
        <div className="rounded-lg border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700" role="alert" data-config-error-box="">
          <p className="flex items-center gap-2 font-semibold">
            <AlertCircle className="h-4 w-4" />
            配置文件无法读取，服务状态按实际运行的进程显示
          </p>
          <p className="mt-1 break-all text-xs">{s.configError}</p>
          <p className="mt-1 text-xs">请修复该文件后再启动或重启服务。</p>
        </div>
      )}

      {autoStart.trying && (
        <div className="flex items-start gap-2 rounded-lg border border-blue-200 bg-blue-50 px-4 py-3 text-sm text-blue-700">
          <Loader2 className="mt-0.5 h-4 w-4 shrink-0 animate-spin" />
          <div>
            <p>
              正在启动 Tidewell 服务（第 {autoStart.attempt}/{autoStart.maxAttempts} 次尝试）...
            </p>
            {autoStart.lastError && <p className="mt-1 text-xs text-blue-600">上次错误: {autoStart.lastError}</p>}
          </div>
        </div>
      )}

      {autoStart.failed && (
        <div className="rounded-lg border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700" data-autostart-failed="">
          <p className="flex items-center gap-2 font-semibold">
            <AlertCircle className="h-4 w-4" />
            Tidewell 服务启动失败（已重试 {autoStart.maxAttempts} 次）
          </p>
          {autoStart.lastError && (
            <p className="mt-1 text-xs">错误信息: Gateway 启动失败: 服务无法正常运行，请检查日志或运行 tidewell doctor</p>
          )}
          <div className="mt-3 flex gap-2">
            <button type="button" onClick={() => void gw.retryAutoStart()} className="rounded-md bg-red-500 px-3 py-1.5 text-xs font-medium text-white hover:bg-red-600">
              重新尝试
            </button>
            <button type="button" onClick={() => dash.setTab("logs")} className="rounded-md border border-red-300 px-3 py-1.5 text-xs font-medium text-red-600 hover:bg-red-100">
              查看日志
            </button>
          </div>
        </div>
      )}

      <div className="grid grid-cols-2 gap-4">
        <div
          role="button"
          tabIndex={serviceBusy ? -1 : 0}
          data-service-card=""
          aria-disabled={serviceBusy}
          onClick={toggleService}
          onKeyDown={(e) => {
            if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
              e.preventDefault();
              toggleService();
            }
          }}
          className={cn(
            "flex cursor-pointer flex-col rounded-xl border p-5 text-left shadow-sm transition-colors",
            running ? "border-red-200 bg-white hover:bg-red-50" : "border-blue-200 bg-white hover:bg-blue-50",
            serviceBusy && "cursor-not-allowed opacity-70",
          )}
        >
          <div className="flex items-center gap-3">
            <span className={cn("flex h-10 w-10 items-center justify-center rounded-lg text-white", running ? "bg-red-500" : "bg-blue-500")}>
              {spinning ? <Loader2 className="h-5 w-5 animate-spin" /> : running ? <Square className="h-5 w-5" /> : <Play className="h-5 w-5" />}
            </span>
            <div>
              <p className="font-semibold text-slate-800">{running ? "停止服务" : "启动服务"}</p>
              <p className="text-xs text-slate-500">{running ? "停止Tidewell AI助手" : "启动Tidewell AI助手"}</p>
            </div>
          </div>
          <div className="mt-4 flex items-center justify-between text-xs text-slate-500">
            <span className="flex items-center gap-1.5">
              <span className={cn("h-2 w-2 rounded-full", running ? "bg-green-500" : "bg-slate-400")} />
              {running ? "服务运行中" : "服务已停止"}
            </span>
            {running && (
              <span
                role="button"
                tabIndex={0}
                aria-disabled={s.pending !== null}
                onClick={(e) => {
                  e.stopPropagation();
                  restart();
                }}
                onKeyDown={(e) => {
                  if (e.key !== "Enter") return;
                  e.preventDefault();
                  e.stopPropagation();
                  restart();
                }}
                className={cn("font-medium text-blue-600 hover:underline", s.pending !== null && "pointer-events-none text-slate-400")}
              >
                {s.pending === "restart" ? "重启中..." : "重启服务"}
              </span>
            )}
          </div>
        </div>

        <button
          type="button"
          data-chat-card=""
          onClick={() => void gw.openChat()}
          className="flex flex-col rounded-xl border border-emerald-200 bg-white p-5 text-left shadow-sm transition-colors hover:bg-emerald-50"
        >
          <div className="flex items-center gap-3">
            <span className="flex h-10 w-10 items-center justify-center rounded-lg bg-emerald-500 text-white">
              <MessageSquare className="h-5 w-5" />
            </span>
            <div>
              <p className="font-semibold text-slate-800">打开聊天</p>
              <p className="text-xs text-slate-500">与AI助手对话交流</p>
            </div>
          </div>
          <p className="mt-4 text-xs font-medium text-emerald-600">开始对话</p>
        </button>
      </div>

      <Card>
        <h3 className="mb-3 font-semibold text-slate-800">服务状态概览</h3>
        <div className="divide-y divide-slate-100 text-sm">
          <OverviewRow title="当前状态" line="Tidewell服务运行状态">
            <span
              data-status-badge=""
              className={cn("rounded-full px-2.5 py-0.5 text-xs font-medium", running ? "bg-green-100 text-green-700" : "bg-slate-100 text-slate-600")}
            >
              {running ? "运行中" : "已停止"}
            </span>
          </OverviewRow>
          <OverviewRow title="运行时长" line="本次启动已运行时长">
            <span className="font-mono text-slate-700">{formatUptime(s.uptimeSeconds)}</span>
          </OverviewRow>
          <OverviewRow title="版本信息" line="当前安装的版本号">
            <span className="font-mono text-slate-700" data-version="">
              {s.version}
            </span>
          </OverviewRow>
        </div>
      </Card>

      <Card>
        <h3 className="font-semibold text-slate-800">快速开始指南</h3>
        <p className="mt-1 text-xs text-slate-500">首次使用？跟随以下步骤快速上手</p>
        <ol className="mt-3 space-y-2 text-sm text-slate-700">
          {["在配置管理中设置API密钥", "启动服务，让AI助手开始工作", "打开聊天窗口，体验AI自动化能力"].map((t, i) => (
            <li key={t} className="flex items-center gap-2">
              <span className="flex h-5 w-5 items-center justify-center rounded-full bg-blue-100 text-xs font-semibold text-blue-600">{i + 1}</span>
              {t}
            </li>
          ))}
        </ol>
      </Card>

      <Card>
        <div className="mb-3 flex items-center justify-between">
          <h3 className="font-semibold text-slate-800">系统资源</h3>
          <button type="button" onClick={() => void gw.refreshFigures()} className="flex items-center gap-1 rounded-md px-2 py-1 text-xs text-blue-600 hover:bg-blue-50">
            <RefreshCw className="h-3.5 w-3.5" />
            刷新
          </button>
        </div>
        <div className="space-y-3 text-sm">
          <FigureRow icon={<Cpu className="h-4 w-4" />} label="CPU使用率" value={formatPercent(f?.cpu_usage)} share={f && typeof f.cpu_usage === "number" ? f.cpu_usage : 0} />
          <FigureRow
            icon={<MemoryStick className="h-4 w-4" />}
            label="内存使用"
            value={f ? `${formatStorageSize(f.memory_used_bytes)} / ${formatStorageSize(f.memory_total_bytes)}` : "--"}
            share={usedShare(f?.memory_used_bytes, f?.memory_total_bytes)}
          />
          <FigureRow
            icon={<HardDrive className="h-4 w-4" />}
            label="磁盘空间"
            value={f ? `${formatStorageSize(f.disk_used_bytes)} / ${formatStorageSize(f.disk_total_bytes)}` : "--"}
            share={usedShare(f?.disk_used_bytes, f?.disk_total_bytes)}
          />
        </div>
      </Card>
    </div>
  );
}

function OverviewRow(props: { title: string; line: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between py-2.5">
      <div>
        <p className="font-medium text-slate-700">{props.title}</p>
        <p className="text-xs text-slate-400">{props.line}</p>
      </div>
      {props.children}
    </div>
  );
}

function FigureRow(props: { icon: React.ReactNode; label: string; value: string; share: number }) {
  return (
    <div>
      <div className="mb-1 flex items-center justify-between">
        <span className="flex items-center gap-1.5 text-slate-600">
          {props.icon}
          {props.label}
        </span>
        <span className="font-mono text-xs text-slate-700">{props.value}</span>
      </div>
      <div className="h-1.5 overflow-hidden rounded-full bg-slate-100">
        <div className="h-full rounded-full bg-blue-500" style={{ width: `${Math.min(100, Math.max(0, props.share))}%` }} />
      </div>
    </div>
  );
}
