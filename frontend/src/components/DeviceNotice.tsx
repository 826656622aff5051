import { useEffect, useState } from "react";
import { RotateCcw, TriangleAlert, X } from "lucide-react";
import { DEVICE_FAILED_MESSAGE } from "../lib/session";
import { useAppStore } from "../stores/appStore";

/**
 * "设备注册失败…" with 重试, as a strip between the title bar and the page: in the flow, so it
 * covers nothing (a floating box lay over the wizard's step bar and the dashboard's header).
 */
export function DeviceNotice() {
  const appState = useAppStore((s) => s.appStateMachine);
  const [closed, setClosed] = useState(false);

  useEffect(() => {
    if (appState === "DEVICE_FAILED") setClosed(false);
  }, [appState]);

  if (appState !== "DEVICE_FAILED" || closed) return null;
  return (
    <div
      role="status"
      data-testid="device-notice"
      className="flex shrink-0 items-center gap-2 border-b border-amber-200 bg-amber-50 py-1.5 pl-3 pr-2 text-sm text-amber-800"
    >
      <TriangleAlert className="h-4 w-4 shrink-0 text-amber-500" />
      <span className="min-w-0 flex-1">{DEVICE_FAILED_MESSAGE}</span>
      <button
        type="button"
        onClick={() => void useAppStore.getState().initDevice()}
        className="flex shrink-0 items-center gap-1 rounded-lg bg-amber-500 px-2.5 py-1 text-xs font-medium text-white hover:bg-amber-600"
      >
        <RotateCcw className="h-3.5 w-3.5" />
        重试
      </button>
      <button
        type="button"
        aria-label="关闭"
        onClick={() => setClosed(true)}
        className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full text-amber-600 hover:bg-amber-100"
      >
        <X className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}
