// The only door to the back end. The window shell injects window.__TIDEWELL__
// before the page's own script runs; every call below goes through it. Without
// it (a plain browser, a test without a fake) calls fail with a clear text.
// Command names and argument keys come from commands.gen.ts, written from the
// back end's command table and the shell's built-in commands, so a call the
// back end does not know fails tsc.
import type { BuiltinArgs, BuiltinCall, CommandCall } from "./commands.gen";

export type { BareCommand, BuiltinArgs, BuiltinCall, BuiltinName, CommandArgs, CommandCall, CommandName } from "./commands.gen";

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface TidewellBridge {
  label: string;
  settings: Record<string, string>;
  version: string;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): () => void;
  __emit?(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __TIDEWELL__?: TidewellBridge;
  }
}

const NO_BRIDGE_ERROR = "后端不可用：页面未在 TidewellTool 窗口中运行";

function bridge(): TidewellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TIDEWELL__;
}

/** The rejection of a call as the plain text the back end gave. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e === undefined || e === null) return "未知错误";
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

/** Calls a command; rejects with the error text (a string), never with an Error. */
export async function invoke<T = unknown>(...[cmd, args = {}]: CommandCall | BuiltinCall): Promise<T> {
  const b = bridge();
  if (!b) throw NO_BRIDGE_ERROR;
  try {
    return (await b.invoke(cmd, args)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

/** Listens for a back-end event; the returned function removes the handler. */
export function listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  try {
    const off = b.listen(event, handler as (e: BridgeEvent) => void);
    return typeof off === "function" ? off : () => {};
  } catch {
    return () => {};
  }
}

/** A service address handed over by the back end, or "" when it has none. */
export function setting(name: string): string {
  const value = bridge()?.settings?.[name];
  return typeof value === "string" ? value : "";
}

// ---- the current window -------------------------------------------------

export const minimizeWindow = () => invoke<null>("plugin:window|minimize");
const maximizeWindow = () => invoke<null>("plugin:window|maximize");
const unmaximizeWindow = () => invoke<null>("plugin:window|unmaximize");
const isWindowMaximized = async () => (await invoke<boolean>("plugin:window|is_maximized")) === true;
export const closeWindow = () => invoke<null>("plugin:window|close");

/** Restores a maximised window, maximises a restored one. */
export async function toggleMaximize(): Promise<void> {
  if (await isWindowMaximized()) await unmaximizeWindow();
  else await maximizeWindow();
}

// ---- dialogs -------------------------------------------------------------

export type OpenDialogOptions = NonNullable<BuiltinArgs["plugin:dialog|open"]["options"]>;

/** The native folder picker; null when the user cancels. */
export async function openFolderDialog(options: Omit<OpenDialogOptions, "directory"> = {}): Promise<string | null> {
  const r = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { ...options, directory: true },
  });
  if (Array.isArray(r)) return r[0] ?? null;
  return typeof r === "string" ? r : null;
}

// ---- links and other windows --------------------------------------------

/** Opens an http(s)/mailto/tel address with the system's default handler. */
export const openUrl = (url: string) => invoke<null>("plugin:shell|open", { path: url });

export type WebviewWindowOptions = Omit<BuiltinArgs["plugin:webview|create_webview_window"]["options"], "label">;

export const createWebviewWindow = (label: string, options: WebviewWindowOptions) =>
  invoke<null>("plugin:webview|create_webview_window", { options: { label, ...options } });

/** The application's version text, as the shell reports it. */
export async function appVersion(): Promise<string> {
  const v = await invoke<unknown>("plugin:app|version");
  if (typeof v !== "string" || v === "") throw "版本号不可用";
  return v;
}

// ---- the protected per-user store (sign-in token) ------------------------

export const secureStore = {
  get: async (key: string) => {
    const v = await invoke<unknown>("secure_store_get", { key });
    return typeof v === "string" ? v : null;
  },
  set: (key: string, value: string) => invoke<null>("secure_store_set", { key, value }),
  delete: (key: string) => invoke<null>("secure_store_delete", { key }),
};
