// What the dashboard's controllers need from the outside world, in one place so
// tests can hand in fakes (timers, the bridge, the log, reports, toasts).
import { toast } from "sonner";
import { createWebviewWindow, invoke, openUrl, type CommandCall, type WebviewWindowOptions } from "../lib/bridge";
import { boundPageText } from "../lib/pageText";
import { reportEvent } from "../lib/usageReporter";
import { useAppStore, type LogLevel } from "../stores/appStore";

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export interface DashboardDeps {
  invoke<T = unknown>(...call: CommandCall): Promise<T>;
  log(level: LogLevel, message: string): void;
  report(code: number): void;
  toastError(text: string, durationMs?: number): void;
  openUrl(url: string): Promise<unknown>;
  createWindow(label: string, options: WebviewWindowOptions): Promise<unknown>;
  timers: Timers;
}

// Looked up on every call, so fake timers installed after start-up still apply.
export const globalTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>),
};

const ERROR_TOAST_STYLE = { color: "#ef4444", fontWeight: 600 } as const;

export function defaultDeps(): DashboardDeps {
  return {
    invoke,
    log: (level, message) => useAppStore.getState().addLog(level, message),
    report: reportEvent,
    toastError: showErrorToast,
    openUrl,
    createWindow: createWebviewWindow,
    timers: globalTimers,
  };
}

/**
 * An error toast: its text bounded (it may carry a child's output), and one toast
 * per text: the same text again replaces the one on screen instead of stacking.
 */
export function showErrorToast(text: string, durationMs?: number): void {
  const shown = boundPageText(text);
  toast.error(shown, { id: "error:" + shown, style: ERROR_TOAST_STYLE, duration: durationMs });
}

/** `tidewellBin` is always null here: the back end finds the deployment itself. */
export const NO_BIN = { tidewellBin: null } as const;
