import { Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { listen } from "../lib/bridge";
import { startUsageReporting, stopUsageReporting } from "../lib/appShell";
import { lazyNamed, useWantedOnce } from "../lib/onDemand";
import { clsx } from "clsx";
import { LAYER, PAGE_COVER } from "../lib/layers";
import { useAppStore } from "../stores/appStore";
import { useUpdateStore } from "../stores/updateStore";

// The dialogs load the first time they are wanted; the home page starts without them.
const LoginDialog = lazyNamed(() => import("./LoginDialog").then((m) => m.LoginDialog));
const UpdateDialog = lazyNamed(() => import("./UpdateDialog").then((m) => m.UpdateDialog));

/**
 * The longest the start-up overlay covers the page. Registration goes on behind it (its tries and
 * waits can take minutes on a bad line), and nothing on the page needs a registered device.
 */
export const STARTUP_OVERLAY_MAX_MS = 3000;

interface LoginSuccessPayload {
  user_token?: string;
  expire_time?: number;
}

export function GlobalLayer() {
  const appState = useAppStore((s) => s.appStateMachine);
  const loading = useAppStore((s) => s.isDeviceLoading);
  const lastState = useRef<string | null>(null);
  const loginWanted = useWantedOnce(useAppStore((s) => s.showLoginDialog));
  const updateWanted = useWantedOnce(useUpdateStore((s) => s.hasUpdate));
  const starting = appState === "INIT" && loading;
  const [overlayOver, setOverlayOver] = useState(false);

  useEffect(() => {
    setOverlayOver(false);
    if (!starting) return;
    const t = setTimeout(() => setOverlayOver(true), STARTUP_OVERLAY_MAX_MS);
    return () => clearTimeout(t);
  }, [starting]);

  // Device start-up whenever the state is (back at) INIT; the store runs one at a time. Before the
  // first paint rather than after it: the calls start one frame sooner and the overlay is in that frame.
  useLayoutEffect(() => {
    if (appState === "INIT") void useAppStore.getState().initDevice();
  }, [appState]);

  // Update check on each change to a state other than INIT (the store ignores it unless idle).
  useEffect(() => {
    if (appState !== "INIT" && appState !== lastState.current) void useUpdateStore.getState().checkForUpdate();
    lastState.current = appState;
  }, [appState]);

  useEffect(() => {
    void startUsageReporting();
    return () => stopUsageReporting();
  }, []);

  useEffect(
    () =>
      listen<LoginSuccessPayload>("login-success", ({ payload }) => {
        const token = typeof payload?.user_token === "string" ? payload.user_token : "";
        const expiry = typeof payload?.expire_time === "number" ? payload.expire_time : 0;
        if (token !== "") void useAppStore.getState().handleLoginSuccess(token, expiry);
      }),
    [],
  );

  return (
    <>
      {starting && !overlayOver && (
        <div className={clsx(PAGE_COVER, "flex items-center justify-center bg-black/30")} style={{ zIndex: LAYER.startupOverlay }}>
          <div className="flex flex-col items-center gap-3 rounded-2xl bg-white px-8 py-6 shadow-xl">
            <Loader2 className="h-8 w-8 text-blue-500" style={{ animation: "tw-spin 1s linear infinite" }} />
            <p className="text-sm font-medium text-slate-700">正在初始化设备信息...</p>
          </div>
        </div>
      )}
      <Suspense fallback={null}>{loginWanted && <LoginDialog />}</Suspense>
      <Suspense fallback={null}>{updateWanted && <UpdateDialog />}</Suspense>
    </>
  );
}
