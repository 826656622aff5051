import { createPortal } from "react-dom";
import * as Progress from "@radix-ui/react-progress";
import { CircleAlert, CircleCheck, Download, Loader2, RotateCcw, Sparkles, TriangleAlert } from "lucide-react";
import { usePlay } from "../lib/motion";
import { formatUpdateSize } from "../lib/updateDecision";
import { LAYER } from "../lib/layers";
import { CARD_COVER, cn } from "../lib/utils";
import { useUpdateStore } from "../stores/updateStore";

const VISIBLE = new Set(["prompt", "downloading", "installing", "error"]);
// The panel fades in from 95 % scale and 20 px lower.
const ENTER = { opacity: [0, 1], transform: ["translateY(20px) scale(0.95)", "none"] };
const swallow = (e: React.SyntheticEvent) => e.stopPropagation();

/** The dialog's button row: a skip button (left out when the update is forced) and the main action. */
function DialogActions(props: {
  skip: { label: string; onClick: () => void } | null;
  icon: React.ReactNode;
  label: string;
  onClick: () => void;
}) {
  return (
    <div className="mt-5 flex w-full gap-3">
      {props.skip && (
        <button
          type="button"
          onClick={props.skip.onClick}
          className="flex-1 rounded-lg border border-slate-200 py-2 text-sm text-slate-600 hover:bg-slate-50"
        >
          {props.skip.label}
        </button>
      )}
      <button
        type="button"
        onClick={props.onClick}
        className="flex flex-1 items-center justify-center gap-1.5 rounded-lg bg-blue-500 py-2 text-sm font-medium text-white hover:bg-blue-600"
      >
        {props.icon}
        {props.label}
      </button>
    </div>
  );
}

export function UpdateDialog() {
  const u = useUpdateStore();
  const shown = u.hasUpdate && VISIBLE.has(u.upgradePhase);
  const panel = usePlay<HTMLDivElement>(ENTER, { duration: 0.25 }, shown);
  if (!shown) return null;

  const notes = u.releaseNotes
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");

  return createPortal(
    <div
      className={cn(CARD_COVER, "flex items-center justify-center bg-black/50 p-6")}
      style={{ zIndex: LAYER.updateDialog }}
      onClick={swallow}
      onMouseDown={swallow}
      onPointerDown={swallow}
      role="dialog"
      aria-modal="true"
    >
      <div ref={panel} className="w-full max-w-md rounded-2xl bg-white p-6 shadow-2xl">
        {u.upgradePhase === "prompt" && (
          <div className="flex flex-col items-center text-center">
            <div
              className={`mb-3 flex h-12 w-12 items-center justify-center rounded-full ${
                u.isForced ? "bg-orange-100 text-orange-500" : "bg-blue-100 text-blue-500"
              }`}
            >
              {u.isForced ? <TriangleAlert className="h-6 w-6" /> : <Sparkles className="h-6 w-6" />}
            </div>
            <h2 className="text-lg font-semibold text-slate-800">{u.isForced ? "需要升级" : "发现新版本"}</h2>
            <p className="mt-1.5 text-sm text-slate-600">
              {u.isForced
                ? "当前版本过旧，需要升级到 v" + u.remoteVersion + " 才能继续使用"
                : "Tidewell v" + u.remoteVersion + " 现已发布"}
            </p>
            <div className="mt-3 flex items-center gap-2 text-xs">
              <span className="rounded-full bg-slate-100 px-2.5 py-1 text-slate-600">{"v" + u.localVersion}</span>
              <span className="text-slate-400">→</span>
              <span className="rounded-full bg-blue-100 px-2.5 py-1 font-medium text-blue-600">{"v" + u.remoteVersion}</span>
            </div>
            {notes.length > 0 && (
              <div className="mt-4 w-full text-left">
                <h3 className="mb-1.5 text-sm font-semibold text-slate-700">更新内容</h3>
                <ul className="max-h-40 list-disc space-y-1 overflow-y-auto rounded-lg bg-slate-50 py-2.5 pl-7 pr-3 text-sm text-slate-600">
                  {notes.map((n, i) => (
                    <li key={i}>{n}</li>
                  ))}
                </ul>
              </div>
            )}
            <DialogActions
              skip={u.isForced ? null : { label: "暂不升级", onClick: u.skipUpgrade }}
              icon={<Download className="h-4 w-4" />}
              label="立即升级"
              onClick={() => void u.startUpgrade()}
            />
          </div>
        )}

        {u.upgradePhase === "downloading" && (
          <div className="flex flex-col items-center text-center">
            <Loader2 className="mb-3 h-10 w-10 text-blue-500" style={{ animation: "tw-spin 1s linear infinite" }} />
            <h2 className="text-lg font-semibold text-slate-800">正在下载更新...</h2>
            <Progress.Root
              value={u.downloadProgress}
              className="mt-4 h-2 w-full overflow-hidden rounded-full bg-slate-100"
            >
              <Progress.Indicator
                className="h-full rounded-full bg-blue-500 transition-all"
                style={{ width: `${Math.max(0, Math.min(100, u.downloadProgress))}%` }}
              />
            </Progress.Root>
            <div className="mt-2 flex w-full justify-between text-xs text-slate-500">
              <span>{formatUpdateSize(u.downloadedBytes) + " / " + formatUpdateSize(u.totalBytes)}</span>
              <span>
                {u.downloadProgress + "%" + (u.downloadSpeed > 0 ? " · " + (u.downloadSpeed / 1024).toFixed(1) + " MB/s" : " · 正在等待服务器发送数据…")}
              </span>
            </div>
            <p className="mt-3 text-xs text-slate-400">下载完成后将自动启动安装</p>
          </div>
        )}

        {u.upgradePhase === "installing" && (
          <div className="flex flex-col items-center text-center">
            <CircleCheck className="mb-3 h-10 w-10 text-green-500" />
            <h2 className="text-lg font-semibold text-slate-800">下载完成</h2>
            <p className="mt-1.5 text-sm text-slate-600">正在启动安装程序，应用即将关闭...</p>
          </div>
        )}

        {u.upgradePhase === "error" && (
          <div className="flex flex-col items-center text-center">
            <CircleAlert className="mb-3 h-10 w-10 text-red-500" />
            <h2 className="text-lg font-semibold text-slate-800">升级失败</h2>
            <p className="mt-1.5 break-all text-sm text-slate-600">{u.errorMessage || "未知错误"}</p>
            <DialogActions
              skip={u.isForced ? null : { label: "暂时跳过", onClick: u.skipUpgrade }}
              icon={<RotateCcw className="h-4 w-4" />}
              label="重试"
              onClick={u.retryUpgrade}
            />
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
