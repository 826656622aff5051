// A scripted machine for the deployment wizard: a Linux box with a large
// /home disk, nothing installed, a download server with a full manifest.
import { DeployController } from "../deploy/wizardController";
import type { WizardDeps } from "../deploy/wizardDeps";
import { initialAppState, useAppStore } from "../stores/appStore";
import { FakeBridge, TEST_SETTINGS } from "./fakeBridge";

export const GiB = 1024 ** 3;
export const HOME = "/home/测试 用户";
export const ROOT = HOME + "/kvztidewell";
export const CDN = TEST_SETTINGS.CDN_BASE_URL;
export const DIST = "https://nodejs.test.invalid/dist";
const LOADED_AT = 1_765_000_000_000;
export const MANIFEST_URL = CDN + "manifest.json?_t=" + LOADED_AT;

export const SHA = {
  node: "a".repeat(64),
  tidewell: "b".repeat(64),
  deps: "c".repeat(64),
  official: "d".repeat(64),
};

export function manifest(over: Record<string, unknown> = {}) {
  return {
    node: {
      version: "24.2.0",
      packages: { "linux-x64": { url: "node/node-v24.2.0-linux-x64.tar.gz", size: 30_000_000, sha256: SHA.node } },
    },
    tidewell: {
      version: "2026.3.1",
      packages: { unix: { url: "tidewell/tidewell-2026.3.1.tgz", size: 10_000_000, sha256: SHA.tidewell } },
    },
    tidewell_deps: {
      version: "2026.3.1",
      packages: { "linux-x64": { url: "deps/tidewell-deps-linux-x64.tar.gz", size: 60_000_000, sha256: SHA.deps } },
    },
    ...over,
  };
}

export const NODE_BIN = ROOT + "/tools/node-v24.2.0-linux-x64/bin/node";
export const CLI_BIN = ROOT + "/tools/tidewell/bin/tidewell";

export interface Speeds {
  official: { reachable: boolean; speed_kbps: number } | string;
  cdn: { reachable: boolean; speed_kbps: number } | string;
}

export function machine(speeds: Speeds = { official: { reachable: true, speed_kbps: 500 }, cdn: { reachable: true, speed_kbps: 3000 } }) {
  const bridge = new FakeBridge();
  window.__TIDEWELL__ = bridge;
  useAppStore.setState(initialAppState());
  const reports: number[] = [];
  const waits: number[] = [];
  const settings: Record<string, string> = {
    ...TEST_SETTINGS,
    NODEJS_DIST_SITE: DIST,
    PROVIDER_DEEPSEEK_API_HOST: "https://deepseek.test.invalid/",
  };

  bridge
    .on(
      "get_disk_info",
      JSON.stringify([
        { free_bytes: 100 * GiB, mount_point: "/home", total_bytes: 200 * GiB },
        { free_bytes: 10 * GiB, mount_point: "/", total_bytes: 30 * GiB },
      ]),
    )
    .on("get_home_dir", HOME)
    .on("detect_platform", { os: "linux", arch: "x64" })
    .on("is_tidewell_deployed", false)
    .on("get_system_resources", { cpu_usage: 3, memory_used_bytes: 4 * GiB, memory_total_bytes: 16 * GiB })
    .on("check_dependency", () => ({ installed: false, version: null, meets_requirement: false }))
    .on("fetch_cdn_manifest", JSON.stringify(manifest()))
    .on("test_network_speed", (a) => {
      const r = String(a.url).startsWith(DIST) ? speeds.official : speeds.cdn;
      if (typeof r === "string") throw r;
      return { ...r, latency_ms: 20 };
    })
    .on("fetch_node_sha256", SHA.official)
    .on("verify_local_file_hash", { exists: false, hash_match: false, local_hash: null })
    .on("download_to_file", (a) => {
      bridge.__emit("deploy:progress", { step: 2, percent: 50, speed_kbps: 2048 });
      bridge.__emit("deploy:progress", { step: 2, percent: 100, speed_kbps: 2048 });
      return { success: true, path: a.destPath, verified: true };
    })
    .on("check_install_root", (a) => a.installRoot)
    .on("record_install_root", null)
    .on("silent_install_node", { success: true, path: NODE_BIN, error: null })
    .on("silent_install_tidewell", { success: true, path: CLI_BIN, error: null })
    .on("ensure_path_env", true)
    .on("check_port_available", (a) => ({ available: true, suggested_port: a.port }))
    .on("run_onboard", null)
    .on("run_doctor", [{ check: "config", status: "ok", message: "fine" }])
    .on("check_gateway_status", { running: true, port: 18789, pid: null });

  // The installation's lock as another program instance sees it: `holder` set means held elsewhere.
  const lock = { held: false, holder: "", events: [] as string[] };
  const clock = { now: 100_000 };
  const deps: WizardDeps = {
    invoke: (...[cmd, args]) => bridge.invoke(cmd, args),
    listen: (event, handler) => bridge.listen(event, (e) => handler(e.payload)),
    store: () => useAppStore.getState(),
    report: (code) => void reports.push(code),
    sleep: async (ms) => void waits.push(ms),
    pageLoadedAt: LOADED_AT,
    setting: (name) => settings[name] ?? "",
    pickFolder: async () => null,
    openUrl: async () => null,
    now: () => clock.now,
    lock: {
      acquire: async () => {
        lock.events.push("acquire");
        if (lock.holder !== "") throw lock.holder;
        lock.held = true;
      },
      release: async () => {
        lock.events.push("release");
        lock.held = false;
      },
    },
  };
  const ctl = new DeployController(deps);
  return { bridge, ctl, reports, waits, deps, settings, lock, clock };
}

export type Machine = ReturnType<typeof machine>;

/** Mounts the page and forgets the mount's own calls, so a test sees the run's. */
export async function mounted(m: Machine): Promise<Machine> {
  await m.ctl.mount();
  m.bridge.calls.length = 0;
  return m;
}

export const deployLines = () => useAppStore.getState().deployLogs.map((l) => l.replace(/^\[[^\]]*\] /, ""));
export const userLogs = () =>
  useAppStore
    .getState()
    .logs.slice()
    .reverse()
    .map((l) => l.level + " " + l.message);
