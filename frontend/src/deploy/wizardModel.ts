// The wizard's state and the pure rules around it (disk choice, figures, the
// port field). The run that changes this state is wizardController.ts.
import { DEFAULT_GATEWAY_PORT, portFromDraft } from "../dashboard/port";
import type { CdnManifest, DownloadAccounting, LineMeasurement, PlatformInfo } from "./downloadLines";

export type RunStatus = "idle" | "running" | "success" | "failed";
export type StepStatus = "pending" | "running" | "success" | "failed";
export type RowStatus = "pending" | "running" | "pass" | "fail" | "warn";
export type StepNumber = 1 | 2 | 3 | 4 | 5 | 6;

export const STEP_NAMES = ["环境检测", "下载资源", "安装程序", "配置参数", "健康检查", "完成部署"] as const;
export const STEP_PROGRESS = [16.67, 33.34, 50, 66.67, 83.34, 100] as const;
export const MIN_FREE_BYTES = 2 * 1024 ** 3;
export const MEMORY_RECOMMENDED_GB = 8;
export const MAX_RECENT_LINES = 201;
export const ASSUMED_DISK = { total: 500 * 1024 ** 3, free: 200 * 1024 ** 3 } as const;

export const WAIT = { afterCleanup: 2000, afterCheck: 5000, afterInstall: 500, beforeDone: 500 } as const;

/** How many of the run's last lines the failure panel keeps at hand. */
export const FAILURE_PANEL_LINES = 50;
/**
 * "取消部署" appears where "开始部署" was: a click this soon after it appeared
 * (ms) is taken for the rest of the click that started the run.
 */
export const CANCEL_ARM_MS = 800;
/** The settings that bound the agent's one-shot commands the wizard waits on. */
export type AgentTimeout = "ONBOARD_TIMEOUT_MS" | "DOCTOR_TIMEOUT_MS";

export interface DiskEntry {
  free_bytes: number;
  mount_point: string;
  total_bytes: number;
}

export interface CheckRow {
  id: string;
  label: string;
  status: RowStatus;
  detail: string;
}

export const CHECK_ROWS: ReadonlyArray<readonly [string, string]> = [
  ["platform", "操作系统"],
  ["memory", "系统内存"],
  ["disk", "磁盘空间"],
  ["node", "Node.js 运行时"],
  ["tidewell", "Tidewell CLI"],
  ["cdn", "CDN 资源清单"],
  ["net_official", "官方线路"],
  ["net_cdn", "CDN 加速线路"],
];

export interface DependencyResult {
  installed: boolean;
  version?: string | null;
  meets_requirement: boolean;
}

export interface PortCheckResult {
  available: boolean;
  suggested_port: number;
}

export type PortCheck = { kind: "available"; port: number } | { kind: "switched"; port: number } | { kind: "unknown"; port: number };

export interface DoctorCheck {
  check: string;
  status: string;
  message: string;
}

/** Archives this run has matched against a digest, by what they hold. */
export interface VerifiedArchives {
  node?: string;
  tidewell?: string;
  deps?: string;
}

export interface WizardState {
  currentStep: StepNumber;
  runStatus: RunStatus;
  stepStatus: StepStatus[];
  started: boolean;
  overallProgress: number;
  statusMessage: string;
  disks: DiskEntry[];
  chosenDisk: { total: number; free: number };
  diskError: string;
  cleanup: { visible: boolean; text: string };
  checkRows: CheckRow[];
  platform: PlatformInfo | null;
  dependencies: { node?: DependencyResult; tidewell?: DependencyResult };
  manifest: CdnManifest | null;
  lines: LineMeasurement | null;
  recentLines: string[];
  speedText: string;
  downloadProgress: number;
  accounting: DownloadAccounting;
  verified: VerifiedArchives;
  nodePath: string;
  cliPath: string;
  providerId: string;
  apiKey: string;
  keyShown: boolean;
  portText: string;
  portError: string;
  portChecking: boolean;
  portCheck: PortCheck | null;
  onboarding: boolean;
  doctorFindings: DoctorCheck[];
  gateway: { running: boolean; port?: number | null } | null;
  networkPanel: boolean;
  /** The network panel was shown because the resource list could not be read. */
  manifestUnreadable: boolean;
  /** The last error of the run, for the failure panel. */
  lastError: string;
  /** Why onboarding did not configure the model, when it failed. */
  onboardWarning: string;
  /** A start refused because a deployment still runs (here or in another window). */
  busyNotice: string;
  /** The line the downloads are using, once step 2 has chosen. */
  lineInUse: "cdn" | "official" | null;
  /** While onboarding or the health check runs: when the back end gives up on it (ms since the epoch). */
  waitLimit: { endsAt: number; ms: number } | null;
}

export function initialWizardState(): WizardState {
  return {
    currentStep: 1,
    runStatus: "idle",
    stepStatus: ["pending", "pending", "pending", "pending", "pending", "pending"],
    started: false,
    overallProgress: 0,
    statusMessage: "",
    disks: [],
    chosenDisk: { total: 0, free: 0 },
    diskError: "",
    cleanup: { visible: false, text: "" },
    checkRows: [],
    platform: null,
    dependencies: {},
    manifest: null,
    lines: null,
    recentLines: [],
    speedText: "",
    downloadProgress: 0,
    accounting: { completedBytes: 0, currentFileSize: 0, totalBytes: 1 },
    verified: {},
    nodePath: "",
    cliPath: "",
    providerId: "skip",
    apiKey: "",
    keyShown: false,
    portText: String(DEFAULT_GATEWAY_PORT),
    portError: "",
    portChecking: false,
    portCheck: null,
    onboarding: false,
    doctorFindings: [],
    gateway: null,
    networkPanel: false,
    manifestUnreadable: false,
    lastError: "",
    onboardWarning: "",
    busyNotice: "",
    lineInUse: null,
    waitLimit: null,
  };
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1024 ** 3) return (bytes / 1024 ** 3).toFixed(1) + " GB";
  if (bytes >= 1024 ** 2) return (bytes / 1024 ** 2).toFixed(1) + " MB";
  return (bytes / 1024).toFixed(1) + " KB";
}

export function diskSpaceError(free: number): string {
  if (free >= MIN_FREE_BYTES) return "";
  return "磁盘剩余空间不足！需要至少 " + formatBytes(MIN_FREE_BYTES) + "，当前仅剩 " + formatBytes(free) + "。";
}

/** Parses get_disk_info's text; null when it is not a list of entries. */
export function parseDiskList(text: unknown): DiskEntry[] | null {
  if (typeof text !== "string") return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(raw)) return null;
  const out: DiskEntry[] = [];
  for (const d of raw) {
    if (typeof d !== "object" || d === null) return null;
    const e = d as Record<string, unknown>;
    if (typeof e.mount_point !== "string" || typeof e.free_bytes !== "number" || typeof e.total_bytes !== "number")
      return null;
    out.push({ mount_point: e.mount_point, free_bytes: e.free_bytes, total_bytes: e.total_bytes });
  }
  return out;
}

/**
 * The disk that holds the install path: the first entry other than "/" whose
 * mount point starts the path (case-sensitive) at a folder boundary, else the
 * first (largest) entry.
 */
export function chooseDisk(disks: DiskEntry[], installPath: string): DiskEntry | null {
  if (disks.length === 0) return null;
  const holds = (m: string) =>
    installPath.startsWith(m) &&
    (m.endsWith("/") || m.endsWith("\\") || installPath.length === m.length || "/\\".includes(installPath[m.length]));
  return disks.find((d) => d.mount_point !== "/" && holds(d.mount_point)) ?? disks[0];
}

export function osName(os: string): string {
  if (os === "macos") return "macOS";
  if (os === "windows") return "Windows";
  if (os === "linux") return "Linux";
  return os;
}

export function archName(arch: string): string {
  return arch === "arm64" ? "ARM64" : "x64";
}

export function dependencyDetail(r: DependencyResult): string {
  if (!r.installed) return "未安装（将自动安装）";
  const v = r.version ? r.version : "已安装";
  return r.meets_requirement ? v : v + " (需升级)";
}

export function isPortCheckResult(v: unknown): v is PortCheckResult {
  if (typeof v !== "object" || v === null) return false;
  const r = v as Record<string, unknown>;
  return typeof r.available === "boolean" && typeof r.suggested_port === "number" && portFromDraft(String(r.suggested_port)).ok;
}

/** The directory of a file path: everything from the last "\" or "/" on removed. */
export function parentDir(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i < 0 ? path : path.slice(0, i);
}

/**
 * Whether a click on "取消部署" is a deliberate one: not the second click of a
 * double click (`detail` > 1) and not within CANCEL_ARM_MS of the button appearing.
 */
export function isDeliberateCancel(detail: number, shownAt: number, now: number): boolean {
  return detail <= 1 && now - shownAt >= CANCEL_ARM_MS;
}

/** "最长等待 5 分钟（至 19:45:10）": when a waiting step gives up. */
export function waitLimitText(limit: { endsAt: number; ms: number }): string {
  const minutes = Math.max(1, Math.round(limit.ms / 60_000));
  const at = new Date(limit.endsAt).toLocaleTimeString("zh-CN", { hour12: false });
  return "最长等待 " + minutes + " 分钟（至 " + at + "），可点击「取消部署」停止";
}
