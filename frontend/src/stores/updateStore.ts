import { create } from "zustand";
import { errorText, invoke, listen } from "../lib/bridge";
import { deploymentRunning, useDeploymentRunning } from "../lib/deploymentActivity";
import { autoUpdateEnabled } from "../lib/prefs";
import { decideUpdate, updateFileName, type UpdateOffer } from "../lib/updateDecision";
import { cdnBaseUrl } from "./appStore";

export type UpgradePhase = "idle" | "checking" | "prompt" | "skipped" | "downloading" | "installing" | "error";

export interface UpdateProgressPayload {
  downloaded: number;
  total: number;
  percent: number;
  speed_kbps: number;
}

export interface UpdateStoreState extends UpdateOffer {
  hasUpdate: boolean;
  localVersion: string;
  upgradePhase: UpgradePhase;
  downloadProgress: number;
  downloadedBytes: number;
  totalBytes: number;
  downloadSpeed: number;
  errorMessage: string;

  checkForUpdate(): Promise<void>;
  startUpgrade(): Promise<void>;
  skipUpgrade(): void;
  /** Reads the manifest again (it may have been corrected), then offers what it says. */
  retryUpgrade(): Promise<void>;
  /** Stops waiting for a running download and goes back to the offer; it is never installed. */
  cancelUpgrade(): void;
}

export function initialUpdateState() {
  return {
    hasUpdate: false,
    remoteVersion: "",
    localVersion: "",
    upgradeMode: 1,
    isForced: false,
    releaseNotes: "",
    releaseDate: "",
    packageUrl: "",
    packageSize: 0,
    packageSha256: "",
    upgradePhase: "idle" as UpgradePhase,
    downloadProgress: 0,
    downloadedBytes: 0,
    totalBytes: 0,
    downloadSpeed: 0,
    errorMessage: "",
  };
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** What the manifest offers now; null for nothing. Rejects when a step of the check fails. */
async function currentOffer(set: (p: Partial<UpdateStoreState>) => void): Promise<UpdateOffer | null> {
  const [localVersion, platformKey] = await Promise.all([
    invoke<string>("get_app_version"),
    invoke<string>("get_platform_key"),
  ]);
  if (typeof localVersion !== "string" || typeof platformKey !== "string") throw "版本信息无效";
  set({ localVersion });
  const manifest = await invoke<unknown>("fetch_cdn_manifest", {
    url: cdnBaseUrl() + "manifest.json?t=" + Date.now(),
  });
  return decideUpdate({
    manifest,
    localVersion,
    platformKey,
    autoUpdate: autoUpdateEnabled(),
    cdnBaseUrl: cdnBaseUrl(),
    compare: async (a, b) => {
      const r = await invoke<unknown>("compare_versions", { a, b });
      if (typeof r !== "number") throw "版本比较失败";
      return r;
    },
  });
}

// Each start and each cancel moves this on; a download answer for an older value is dropped.
let attempt = 0;
// The download the back end is running. A cancelled one runs on to its end; starting again with
// the same package waits for that one instead of writing the same file twice at once.
let inFlight: { key: string; done: Promise<void> } | null = null;

export const useUpdateStore = create<UpdateStoreState>()((set, get) => ({
  ...initialUpdateState(),

  checkForUpdate: async () => {
    if (get().upgradePhase !== "idle") return;
    set({ upgradePhase: "checking" });
    try {
      const offer = await currentOffer(set);
      if (!offer) {
        set({ upgradePhase: "idle", hasUpdate: false });
        return;
      }
      set({ ...offer, hasUpdate: true, upgradePhase: "prompt" });
    } catch {
      set({ upgradePhase: "idle", hasUpdate: false });
    }
  },

  startUpgrade: async () => {
    const { packageUrl, packageSize, packageSha256, upgradePhase } = get();
    // One download at a time: a second press while one runs does nothing.
    if (upgradePhase === "downloading" || upgradePhase === "installing") return;
    // The installer ends the program: never in the middle of a deployment.
    if (deploymentRunning()) return;
    if (packageUrl === "") {
      set({ upgradePhase: "error", errorMessage: "安装包地址为空" });
      return;
    }
    if (!/^[0-9a-f]{64}$/i.test(packageSha256)) {
      set({ upgradePhase: "error", errorMessage: "安装包缺少 SHA-256 校验值，已拒绝安装" });
      return;
    }
    const mine = ++attempt;
    set({
      upgradePhase: "downloading",
      downloadProgress: 0,
      downloadedBytes: 0,
      totalBytes: packageSize,
      downloadSpeed: 0,
      errorMessage: "",
    });
    try {
      const dir = await invoke<unknown>("get_temp_dir");
      if (typeof dir !== "string" || dir === "") throw "无法创建下载目录";
      const filePath = dir.replace(/\/+$/, "") + "/" + updateFileName(packageUrl);
      const key = [packageUrl, packageSha256, filePath].join("\n");
      if (inFlight && inFlight.key !== key) await inFlight.done.catch(() => {});
      if (mine !== attempt) return;
      if (!inFlight) {
        const unlisten = listen<UpdateProgressPayload>("update-progress", ({ payload }) => {
          if (get().upgradePhase !== "downloading") return;
          // Without a declared length the manifest's size stands in.
          const total = num(payload?.total) || packageSize;
          const downloaded = num(payload?.downloaded);
          const percent = num(payload?.percent) || (total > 0 ? Math.min(99, Math.floor((downloaded / total) * 100)) : 0);
          set({ downloadProgress: percent, downloadedBytes: downloaded, totalBytes: total, downloadSpeed: num(payload?.speed_kbps) });
        });
        const entry = {
          key,
          done: invoke("download_update", { url: packageUrl, savePath: filePath, expectedSha256: packageSha256 }).then(
            () => {},
          ),
        };
        inFlight = entry;
        void entry.done
          .catch(() => {})
          .finally(() => {
            unlisten();
            if (inFlight === entry) inFlight = null;
          });
      }
      await inFlight!.done;
      if (mine !== attempt) return;
      set({ upgradePhase: "installing" });
      await invoke("install_update", { filePath });
    } catch (e) {
      if (mine === attempt) set({ upgradePhase: "error", errorMessage: errorText(e) });
    }
  },

  skipUpgrade: () => set({ upgradePhase: "skipped" }),

  retryUpgrade: async () => {
    if (get().upgradePhase !== "error") return;
    set({ upgradePhase: "checking", errorMessage: "", downloadProgress: 0, downloadedBytes: 0 });
    let offer: UpdateOffer | null;
    try {
      offer = await currentOffer(set);
    } catch {
      // Unreadable this time: the offer already made stands.
      set({ upgradePhase: "prompt" });
      return;
    }
    if (offer) set({ ...offer, hasUpdate: true, upgradePhase: "prompt" });
    else set({ hasUpdate: false, isForced: false, upgradePhase: "idle" });
  },

  cancelUpgrade: () => {
    if (get().upgradePhase !== "downloading") return;
    attempt++;
    // No deployment runs while an update is offered, so the only download to stop is this one.
    void invoke("cancel_downloads").catch(() => {});
    set({ upgradePhase: "prompt", downloadProgress: 0, downloadedBytes: 0, downloadSpeed: 0 });
  },
}));

// "checking" shows only while a retry reads the manifest again (the first check has no offer yet).
const COVERING = new Set<UpgradePhase>(["prompt", "checking", "downloading", "installing", "error"]);

/**
 * Whether the update dialog covers the page. An offer waits while a deployment runs, forced ones too:
 * taking it would end the program in the middle of one.
 */
export function useUpdateCoverShown(): boolean {
  const deploying = useDeploymentRunning();
  return useUpdateStore((u) => u.hasUpdate && COVERING.has(u.upgradePhase) && !(deploying && u.upgradePhase === "prompt"));
}
