// Controllers under test: the real bridge functions over the fake bridge, the
// page's real store, and spies for reports and toasts. Timers are the globals,
// so vi.useFakeTimers() drives them.
import { vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { initialAppState, useAppStore } from "../stores/appStore";
import { defaultDeps, globalTimers, type DashboardDeps } from "./deps";

export interface Harness {
  bridge: FakeBridge;
  deps: DashboardDeps;
  report: ReturnType<typeof vi.fn>;
  toast: ReturnType<typeof vi.fn>;
  logs(): { level: string; message: string }[];
}

export function harness(): Harness {
  const bridge = installFakeBridge();
  useAppStore.setState(initialAppState());
  const report = vi.fn();
  const toast = vi.fn();
  const deps: DashboardDeps = { ...defaultDeps(), report, toastError: toast, timers: globalTimers };
  return {
    bridge,
    deps,
    report,
    toast,
    // Oldest first, as the user reads them.
    logs: () => useAppStore.getState().logs.map((l) => ({ level: l.level, message: l.message })).reverse(),
  };
}
