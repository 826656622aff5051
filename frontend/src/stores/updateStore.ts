import { create } from "zustand";
import { errorText, invoke, listen } from "../lib/bridge";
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
  retryUpgrade(): void;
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

export const useUpdateStore = create<UpdateStoreState>()((set, get) => ({
  ...initialUpdateState(),

  checkForUpdate: async () => {
    if (get().upgradePhase !== "idle") return;
    set({ upgradePhase: "checking" });
    try {
      const [localVersion, platformKey] = await Promise.all([
        invoke<string>("get_app_version"),
        invoke<string>("get_platform_key"),
      ]);
      if (typeof localVersion !== "string" || typeof platformKey !== "string") throw "版本信息无效";
      set({ localVersion });
      const manifest = await invoke<unknown>("fetch_cdn_manifest", {
        url: cdnBaseUrl() + "manifest.json?t=" + Date.now(),
      });
      const offer = await decideUpdate({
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
    if (packageUrl === "") {
      set({ upgradePhase: "error", errorMessage: "安装包地址为空" });
      return;
    }
    if (!/^[0-9a-f]{64}$/i.test(packageSha256)) {
      set({ upgradePhase: "error", errorMessage: "安装包缺少 SHA-256 校验值，已拒绝安装" });
      return;
    }
    set({
      upgradePhase: "downloading",
      downloadProgress: 0,
      downloadedBytes: 0,
      totalBytes: packageSize,
      downloadSpeed: 0,
      errorMessage: "",
    });
    let unlisten: () => void = () => {};
    try {
      unlisten = listen<UpdateProgressPayload>("update-progress", ({ payload }) => {
        // Without a declared length the manifest's size stands in.
        const total = num(payload?.total) || packageSize;
        const downloaded = num(payload?.downloaded);
        const percent = num(payload?.percent) || (total > 0 ? Math.min(99, Math.floor((downloaded / total) * 100)) : 0);
        set({ downloadProgress: percent, downloadedBytes: downloaded, totalBytes: total, downloadSpeed: num(payload?.speed_kbps) });
      });
      const dir = await invoke<unknown>("get_temp_dir");
      if (typeof dir !== "string" || dir === "") throw "无法创建下载目录";
      const filePath = dir.replace(/\/+$/, "") + "/" + updateFileName(packageUrl);
      await invoke("download_update", { url: packageUrl, savePath: filePath, expectedSha256: packageSha256 });
      set({ upgradePhase: "installing" });
      await invoke("install_update", { filePath });
    } catch (e) {
      set({ upgradePhase: "error", errorMessage: errorText(e) });
    } finally {
      unlisten();
    }
  },

  skipUpgrade: () => set({ upgradePhase: "skipped" }),
  retryUpgrade: () => set({ upgradePhase: "prompt", errorMessage: "", downloadProgress: 0, downloadedBytes: 0 }),
}));
