import * as Dialog from "@radix-ui/react-dialog";
import * as Progress from "@radix-ui/react-progress";
import { CircleAlert, CircleCheck, Download, Loader2, RotateCcw, Sparkles, TriangleAlert } from "lucide-react";
import { closeApp } from "../lib/appShell";
import { usePlay } from "../lib/motion";
import { formatUpdateSize } from "../lib/updateDecision";
import { LAYER, PAGE_COVER } from "../lib/layers";
import { cn } from "../lib/utils";
import { useUpdateCoverShown, useUpdateStore } from "../stores/updateStore";
import { CoverDialog } from "./CoverDialog";

// The panel fades in from 95 % scale and 20 px lower.
const ENTER = { opacity: [0, 1], transform: ["translateY(20px) scale(0.95)", "none"] };

const TITLE = "text-lg font-semibold text-slate-800";
// Versions and notes come from the manifest: long ones wrap inside the panel.
const WRAP = "[overflow-wrap:anywhere]";

/** The dialog's button row: a skip (or, when forced, quit) button and the main action. */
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

/** A forced update has no skip: its dialog offers to end the program instead. */
const quitButton = { label: "退出程序", onClick: () => void closeApp() };

export function UpdateDialog() {
  const u = useUpdateStore();
  const shown = useUpdateCoverShown();
  const panel = usePlay<HTMLDivElement>(ENTER, { duration: 0.25 }, shown);
  if (!shown) return null;

  // Escape does what the skip button does, where there is one.
  const closable = !u.isForced && (u.upgradePhase === "prompt" || u.upgradePhase === "error");

  const notes = u.releaseNotes
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");

  // Below the title bar: its window buttons stay usable, and its × does what "退出程序" does.
  return (
    <CoverDialog layer={LAYER.updateDialog} cover={PAGE_COVER} className="bg-black/50 p-6" onClose={u.skipUpgrade} closable={closable}>
      <div ref={panel} className="max-h-full w-full max-w-md overflow-y-auto rounded-2xl bg-white p-6 shadow-2xl">
        {u.upgradePhase === "prompt" && (
          <div className="flex flex-col items-center text-center">
            <div
              className={`mb-3 flex h-12 w-12 items-center justify-center rounded-full ${
                u.isForced ? "bg-orange-100 text-orange-500" : "bg-blue-100 text-blue-500"
              }`}
            >
              {u.isForced ? <TriangleAlert className="h-6 w-6" /> : <Sparkles className="h-6 w-6" />}
            </div>
            <Dialog.Title className={TITLE}>{u.isForced ? "需要升级" : "发现新版本"}</Dialog.Title>
            <p className={cn("mt-1.5 text-sm text-slate-600", WRAP)}>
              {u.isForced
                ? "当前版本过旧，需要升级到 v" + u.remoteVersion + " 才能继续使用"
                : "Tidewell v" + u.remoteVersion + " 现已发布"}
            </p>
            <div className="mt-3 flex max-w-full flex-wrap items-center justify-center gap-2 text-xs">
              <span className={cn("max-w-full rounded-full bg-slate-100 px-2.5 py-1 text-slate-600", WRAP)}>{"v" + u.localVersion}</span>
              <span className="text-slate-400">→</span>
              <span className={cn("max-w-full rounded-full bg-blue-100 px-2.5 py-1 font-medium text-blue-600", WRAP)}>
                {"v" + u.remoteVersion}
              </span>
            </div>
            {notes.length > 0 && (
              <div className="mt-4 w-full text-left">
                <h3 className="mb-1.5 text-sm font-semibold text-slate-700">更新内容</h3>
                <ul
                  className={cn(
                    "max-h-40 list-disc space-y-1 overflow-y-auto overflow-x-hidden rounded-lg bg-slate-50 py-2.5 pl-7 pr-3 text-sm text-slate-600",
                    WRAP,
                  )}
                >
                  {notes.map((n, i) => (
                    <li key={i}>{n}</li>
                  ))}
                </ul>
              </div>
            )}
            <DialogActions
              skip={u.isForced ? quitButton : { label: "暂不升级", onClick: u.skipUpgrade }}
              icon={<Download className="h-4 w-4" />}
              label="立即升级"
              onClick={() => void u.startUpgrade()}
            />
          </div>
        )}

        {u.upgradePhase === "checking" && (
          <div className="flex flex-col items-center text-center">
            <Loader2 className="mb-3 h-10 w-10 text-blue-500" style={{ animation: "tw-spin 1s linear infinite" }} />
            <Dialog.Title className={TITLE}>正在检查更新...</Dialog.Title>
          </div>
        )}

        {u.upgradePhase === "downloading" && (
          <div className="flex flex-col items-center text-center">
            <Loader2 className="mb-3 h-10 w-10 text-blue-500" style={{ animation: "tw-spin 1s linear infinite" }} />
            <Dialog.Title className={TITLE}>正在下载更新...</Dialog.Title>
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
            <button
              type="button"
              onClick={u.cancelUpgrade}
              className="mt-4 w-full rounded-lg border border-slate-200 py-2 text-sm text-slate-600 hover:bg-slate-50"
            >
              取消下载
            </button>
          </div>
        )}

        {u.upgradePhase === "installing" && (
          <div className="flex flex-col items-center text-center">
            <CircleCheck className="mb-3 h-10 w-10 text-green-500" />
            <Dialog.Title className={TITLE}>下载完成</Dialog.Title>
            <p className="mt-1.5 text-sm text-slate-600">正在启动安装程序，应用即将关闭...</p>
          </div>
        )}

        {u.upgradePhase === "error" && (
          <div className="flex flex-col items-center text-center">
            <CircleAlert className="mb-3 h-10 w-10 text-red-500" />
            <Dialog.Title className={TITLE}>升级失败</Dialog.Title>
            {/* The back end's texts carry line breaks (the digest mismatch's 期望 and 实际 lines). */}
            <p className={cn("mt-1.5 whitespace-pre-wrap text-sm text-slate-600", WRAP)}>{u.errorMessage || "未知错误"}</p>
            <DialogActions
              skip={u.isForced ? quitButton : { label: "暂时跳过", onClick: u.skipUpgrade }}
              icon={<RotateCcw className="h-4 w-4" />}
              label="重试"
              onClick={u.retryUpgrade}
            />
          </div>
        )}
      </div>
    </CoverDialog>
  );
}
