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

/** What the dashboard's arrival asks, answered for a deployed machine on port 4321. */
export function answerArrival(bridge: FakeBridge): FakeBridge {
  return bridge
    .on("detect_platform", { os: "linux", arch: "x64" })
    .on("get_home_dir", "/home/u")
    .on("get_config_gateway_port", 4321)
    .on("get_autostart", false)
    .on("get_system_resources", { cpu_usage: 12.5, memory_used_bytes: 1536, memory_total_bytes: 4096, disk_used_bytes: 1, disk_total_bytes: 2 })
    .on("get_tidewell_version", "2026.2.1")
    .on("stop_gateway", true)
    .on("start_gateway", true)
    .on("restart_gateway", true);
}
