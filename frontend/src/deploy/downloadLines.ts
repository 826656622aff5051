// The download manifest and the two download lines as plain functions: keys,
// addresses, local names, the line choice and the progress arithmetic. The
// steps that call the back end live in downloadRun.ts.

export interface PlatformInfo {
  os: string;
  arch: string;
}

export interface ManifestPackage {
  url?: string;
  size?: number;
  sha256?: string;
}

export interface ManifestComponent {
  version?: string;
  packages?: Record<string, ManifestPackage>;
}

export interface CdnManifest {
  node?: ManifestComponent;
  tidewell?: ManifestComponent;
  tidewell_deps?: ManifestComponent;
  app?: unknown;
  cdn_base_url?: string;
}

export type LineChoice = "cdn" | "official" | "none";

export interface LineMeasurement {
  officialReachable: boolean;
  officialSpeedKbps: number;
  cdnReachable: boolean;
  cdnSpeedKbps: number;
  installStrategy: LineChoice;
}

export interface SpeedTestResult {
  reachable: boolean;
  speed_kbps: number;
  latency_ms: number;
}

export const DEFAULT_NODE_VERSION = "24.2.0";
export const DEFAULT_TIDEWELL_VERSION = "2026.3.1";
export const DEFAULT_SIZES = { node: 30_000_000, tidewell: 10_000_000, deps: 50_000_000 } as const;
const STEP_SHARE = 16.67;

// A version becomes part of a local file name and of the official address.
const VERSION_RE = /^[0-9A-Za-z.+-]+$/;
export function isSafeVersion(v: unknown): v is string {
  return typeof v === "string" && VERSION_RE.test(v) && !v.includes("..");
}

const SHA256_RE = /^[0-9a-fA-F]{64}$/;
export function isSha256(v: unknown): v is string {
  return typeof v === "string" && SHA256_RE.test(v);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function readPackage(v: unknown): ManifestPackage | null {
  if (!isObject(v)) return null;
  const p: ManifestPackage = {};
  if (typeof v.url === "string") p.url = v.url;
  if (typeof v.size === "number" && Number.isFinite(v.size) && v.size >= 0) p.size = v.size;
  if (typeof v.sha256 === "string") p.sha256 = v.sha256;
  return p;
}

function readComponent(v: unknown): ManifestComponent | undefined {
  if (!isObject(v)) return undefined;
  const c: ManifestComponent = {};
  // An unusable version is dropped, so the default stands in for it.
  if (isSafeVersion(v.version)) c.version = v.version;
  if (isObject(v.packages)) {
    c.packages = {};
    for (const [key, raw] of Object.entries(v.packages)) {
      const p = readPackage(raw);
      if (p) c.packages[key] = p;
    }
  }
  return c;
}

/** Reads the manifest text; throws a text when it is not a JSON object. Parts of the wrong shape are left out. */
export function parseManifest(text: string): CdnManifest {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  if (!isObject(raw)) throw "manifest 不是 JSON 对象";
  const m: CdnManifest = {};
  const node = readComponent(raw.node);
  const tidewell = readComponent(raw.tidewell);
  const deps = readComponent(raw.tidewell_deps);
  if (node) m.node = node;
  if (tidewell) m.tidewell = tidewell;
  if (deps) m.tidewell_deps = deps;
  if (raw.app !== undefined) m.app = raw.app;
  if (typeof raw.cdn_base_url === "string") m.cdn_base_url = raw.cdn_base_url;
  return m;
}

export interface PackageKeys {
  node: string;
  tidewell: string;
  deps: string;
}

export function packageKeys(p: PlatformInfo): PackageKeys {
  const nodeOs = p.os === "macos" ? "darwin" : p.os === "linux" ? "linux" : "win";
  const node = nodeOs + "-" + p.arch;
  return { node, tidewell: p.os === "windows" ? "windows" : "unix", deps: node };
}

/** The official site's archive kind: Windows zips, the rest tarballs. */
export function officialNodeExtension(p: PlatformInfo): string {
  return p.os === "macos" || p.os === "linux" ? "tar.gz" : "zip";
}

/** The official release file's own name, as listed in that release's SHASUMS256.txt. */
export function officialNodeFileName(p: PlatformInfo, version: string = DEFAULT_NODE_VERSION): string {
  const os = p.os === "macos" ? "darwin" : p.os === "linux" ? "linux" : "win";
  return "node-v" + version + "-" + os + "-" + p.arch + "." + officialNodeExtension(p);
}

function trimSlash(s: string): string {
  return s.replace(/\/+$/, "");
}

/** `distRoot` is the official distribution root (the site's "/dist"). */
export function officialNodeUrl(distRoot: string, p: PlatformInfo, version: string = DEFAULT_NODE_VERSION): string {
  return trimSlash(distRoot) + "/v" + version + "/" + officialNodeFileName(p, version);
}

export function officialShasumsUrl(distRoot: string, version: string): string {
  return trimSlash(distRoot) + "/v" + version + "/SHASUMS256.txt";
}

export function archiveExtension(address: string | undefined, fallback: string): string {
  const a = address ?? "";
  if (a.endsWith(".tar.gz") || a.endsWith(".tgz")) return "tar.gz";
  if (a.endsWith(".zip")) return "zip";
  return fallback;
}

export function nodeDefaultExtension(p: PlatformInfo): string {
  return p.os === "windows" ? "zip" : "tar.gz";
}

export const nodeArchivePath = (installPath: string, version: string, ext: string) =>
  installPath + "/downloads/node-v" + version + "." + ext;
export const tidewellArchivePath = (installPath: string, version: string, ext: string) =>
  installPath + "/downloads/tidewell-" + version + "." + ext;
export const depsArchivePath = (installPath: string, version: string, ext: string) =>
  installPath + "/downloads/tidewell-deps-" + version + "." + ext;

/** A package of the manifest that has an address, or undefined. */
export function packageWithUrl(c: ManifestComponent | undefined, key: string): (ManifestPackage & { url: string }) | undefined {
  const p = c?.packages?.[key];
  return p && typeof p.url === "string" && p.url !== "" ? (p as ManifestPackage & { url: string }) : undefined;
}

export function manifestUrl(cdnBase: string, pageLoadedAtMs: number): string {
  return cdnBase + "manifest.json?_t=" + pageLoadedAtMs;
}

export function cdnProbeUrl(cdnBase: string, m: CdnManifest | null, keys: PackageKeys): string {
  const t = packageWithUrl(m?.tidewell, keys.tidewell);
  if (t) return cdnBase + t.url;
  const n = packageWithUrl(m?.node, keys.node);
  if (n) return cdnBase + n.url;
  return cdnBase + "tidewell/tidewell-" + (m?.tidewell?.version ?? DEFAULT_TIDEWELL_VERSION) + ".tar.gz";
}

export function chooseLine(official: SpeedTestResult, cdn: SpeedTestResult): LineChoice {
  if (cdn.reachable && cdn.speed_kbps > official.speed_kbps) return "cdn";
  if (official.reachable && official.speed_kbps > 0) return "official";
  if (cdn.reachable) return "cdn";
  if (official.reachable) return "official";
  return "none";
}

export function formatSpeed(kbps: number): string {
  return kbps >= 1024 ? (kbps / 1024).toFixed(1) + " MB/s" : kbps.toFixed(0) + " KB/s";
}

export const megabytes = (bytes: number) => (bytes / 1024 / 1024).toFixed(1);

export interface DownloadAccounting {
  completedBytes: number;
  currentFileSize: number;
  totalBytes: number;
}

export interface ProgressPayload {
  step: number;
  percent: number;
  speed_kbps: number;
  /** Bytes received so far: gives the share of a file whose server declared no length. */
  downloaded?: number;
}

export interface ProgressView {
  speedText: string;
  downloadProgress: number;
  overallProgress: number;
}

/** The rate while the server sends nothing: the download waits, it has not failed. */
const WAITING_SPEED_TEXT = "0.00 MB/s（正在等待服务器发送数据…）";

/** One "deploy:progress" event applied: neither figure ever moves back. */
export function applyProgress(acc: DownloadAccounting, prev: ProgressView, e: ProgressPayload): ProgressView {
  const percent =
    e.percent > 0 || !e.downloaded || acc.currentFileSize <= 0 ? e.percent : Math.min((e.downloaded / acc.currentFileSize) * 100, 100);
  const share = (acc.currentFileSize * percent) / 100;
  const raw = Math.min(((acc.completedBytes + share) / acc.totalBytes) * 100, 100);
  const overall = Math.min((e.step - 1) * STEP_SHARE + (raw / 100) * STEP_SHARE, 100);
  return {
    speedText: e.speed_kbps > 0 ? (e.speed_kbps / 1024).toFixed(2) + " MB/s" : WAITING_SPEED_TEXT,
    downloadProgress: Math.max(prev.downloadProgress, raw),
    overallProgress: Math.max(prev.overallProgress, overall),
  };
}

/** The tip under the download panel, or null when the CDN line shows no speed or is the line in use. */
export function cdnTip(m: LineMeasurement | null, inUse: LineChoice | null = null): string | null {
  if (!m || !m.cdnReachable || !(m.cdnSpeedKbps > 0)) return null;
  if ((inUse ?? m.installStrategy) === "cdn") return null;
  const times =
    m.officialSpeedKbps > 0 ? Math.max(1, Math.round(m.cdnSpeedKbps / m.officialSpeedKbps)) + "倍" : "数倍";
  return "CDN加速通道可达 " + formatSpeed(m.cdnSpeedKbps) + "， 比当前线路快 " + times;
}
