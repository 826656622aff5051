// Step 1's line measurement and step 2's downloads. Every command goes through
// the run, and nothing is kept as downloaded unless its digest matched.
import { errorText } from "../lib/bridge";
import { EventCode } from "../lib/usageReporter";
import type { LogLevel } from "../stores/appStore";
import {
  type CdnManifest,
  DEFAULT_NODE_VERSION,
  DEFAULT_SIZES,
  DEFAULT_TIDEWELL_VERSION,
  type LineMeasurement,
  type PackageKeys,
  type PlatformInfo,
  type SpeedTestResult,
  archiveExtension,
  cdnProbeUrl,
  chooseLine,
  depsArchivePath,
  formatSpeed,
  isSha256,
  megabytes,
  nodeArchivePath,
  nodeDefaultExtension,
  officialNodeExtension,
  officialNodeFileName,
  officialNodeUrl,
  officialShasumsUrl,
  packageKeys,
  packageWithUrl,
  parseManifest,
  tidewellArchivePath,
} from "./downloadLines";
import { isCancelled, type Run } from "./runToken";
import { type RowStatus, type StepNumber, type StepStatus, STEP_PROGRESS, type VerifiedArchives, type WizardState } from "./wizardModel";

/** What the download steps need of the wizard. */
export interface DownloadHost {
  run: Run;
  get(): WizardState;
  set(patch: Partial<WizardState>): void;
  setRow(id: string, status: RowStatus, detail?: string): void;
  setStep(step: StepNumber, status: StepStatus): void;
  line(text: string): void;
  log(level: LogLevel, text: string): void;
  report(code: number): void;
  setNetworkTest(m: LineMeasurement): void;
  installPath(): string;
  /** Notes the reason a failing step stops the run, for the failure panel. */
  fail(text: string): void;
  /** The download server's base address, ending in "/". */
  cdnBase: string;
  /** The official Node.js distribution root. */
  distRoot: string;
  /** The manifest's address for this page visit. */
  manifestUrl: string;
}

export const NO_DIGEST = "没有可核对的 SHA-256 校验值，为安全起见不下载安装";
export const DIGEST_MISMATCH = "SHA-256 校验不通过，文件不会被安装";
export const MANIFEST_UNREADABLE = "无法读取下载资源清单，已停止下载";

const NO_SPEED: SpeedTestResult = { reachable: false, speed_kbps: 0, latency_ms: 0 };

function readSpeed(v: unknown): SpeedTestResult {
  if (typeof v !== "object" || v === null) return NO_SPEED;
  const r = v as Record<string, unknown>;
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return { reachable: r.reachable === true, speed_kbps: num(r.speed_kbps), latency_ms: num(r.latency_ms) };
}

async function fetchManifest(host: DownloadHost): Promise<CdnManifest> {
  const text = await host.run.call<unknown>("fetch_cdn_manifest", { url: host.manifestUrl });
  const m = parseManifest(typeof text === "string" ? text : "");
  host.set({ manifest: m });
  return m;
}

const versions = (m: CdnManifest) => "Node v" + m.node?.version + ", Tidewell v" + m.tidewell?.version;

// ---- step 1: the two lines ---------------------------------------------

export async function measureDownloadLines(host: DownloadHost, platform: PlatformInfo): Promise<LineMeasurement> {
  const { run } = host;
  host.setRow("cdn", "running");
  try {
    const m = await fetchManifest(host);
    host.setRow("cdn", "pass", "Node v" + (m.node?.version ?? "?") + ", Tidewell v" + (m.tidewell?.version ?? "?"));
    host.report(EventCode.DEPLOY_CDN_MANIFEST_OK);
  } catch (e) {
    if (isCancelled(e)) throw e;
    host.setRow("cdn", "warn", "获取失败，使用默认配置");
    host.report(EventCode.DEPLOY_CDN_MANIFEST_FAIL);
  }

  host.report(EventCode.DEPLOY_NET_CHECK_START);
  let official = NO_SPEED;
  let cdn = NO_SPEED;

  host.setRow("net_official", "running");
  const o = await run.attempt("test_network_speed", {
    url: officialNodeUrl(host.distRoot, platform, DEFAULT_NODE_VERSION),
    timeoutMs: 20000,
    sampleBytes: 524288,
  });
  if (o.ok) official = readSpeed(o.value);
  else host.line("官方线路测速异常: " + o.error);
  host.setRow("net_official", official.reachable ? "pass" : "fail", official.reachable ? formatSpeed(official.speed_kbps) : "不可达");

  host.setRow("net_cdn", "running");
  const c = await run.attempt("test_network_speed", {
    url: cdnProbeUrl(host.cdnBase, host.get().manifest, packageKeys(platform)),
    timeoutMs: 25000,
    sampleBytes: 2097152,
    fallbackUrls: [host.manifestUrl],
  });
  if (c.ok) cdn = readSpeed(c.value);
  else host.line("CDN线路测速异常: " + c.error);
  host.setRow("net_cdn", cdn.reachable ? "pass" : "fail", cdn.reachable ? formatSpeed(cdn.speed_kbps) : "不可达");

  const choice = chooseLine(official, cdn);
  const lines: LineMeasurement = {
    officialReachable: official.reachable,
    officialSpeedKbps: official.speed_kbps,
    cdnReachable: cdn.reachable,
    cdnSpeedKbps: cdn.speed_kbps,
    installStrategy: choice,
  };
  host.set({ lines });
  host.setNetworkTest(lines);

  host.report(official.speed_kbps < 200 ? EventCode.OFFICIAL_SPEED_LT_200KB : EventCode.OFFICIAL_SPEED_GE_200KB);
  host.report(cdn.speed_kbps < 1024 ? EventCode.CDN_SPEED_LT_1MB : EventCode.CDN_SPEED_GE_1MB);
  host.report(
    choice === "cdn" ? EventCode.DOWNLOAD_USE_CDN : choice === "official" ? EventCode.DOWNLOAD_USE_OFFICIAL : EventCode.DEPLOY_NET_CHECK_FAIL,
  );
  if (choice !== "none") host.report(EventCode.DEPLOY_NET_CHECK_DONE);
  return lines;
}

// ---- one package ------------------------------------------------------------

/** True when the file is already there with that digest. */
async function verifyLocalCopy(host: DownloadHost, path: string, digest: string | null): Promise<boolean> {
  if (!digest) return false;
  const r = await host.run.attempt<{ exists?: unknown; hash_match?: unknown }>("verify_local_file_hash", {
    filePath: path,
    expectedSha256: digest,
  });
  if (!r.ok || typeof r.value !== "object" || r.value === null) return false;
  if (r.value.exists === true && r.value.hash_match === true) {
    host.line("✅ 本地文件 hash 校验通过，跳过下载: " + path);
    return true;
  }
  if (r.value.exists === true) host.line("⚠️ 本地文件 hash 不匹配，需重新下载: " + path);
  return false;
}

interface PackageJob {
  kind: keyof VerifiedArchives;
  url: string;
  dest: string;
  digest: string | undefined | null;
  size: number;
  doneLine: string;
  doneCode: number;
}

/**
 * Fetches one package unless a matching local copy exists. Throws a text when
 * it has no digest, when the download fails, or when the digest did not match.
 */
async function fetchPackage(host: DownloadHost, job: PackageJob): Promise<void> {
  if (!isSha256(job.digest)) throw NO_DIGEST;
  const digest = job.digest.toLowerCase();
  host.set({ accounting: { ...host.get().accounting, currentFileSize: job.size } });
  if (!(await verifyLocalCopy(host, job.dest, digest))) {
    const r = await host.run.call<{ success?: unknown; verified?: unknown }>("download_to_file", {
      url: job.url,
      destPath: job.dest,
      sha256: digest,
      step: 2,
    });
    if (typeof r !== "object" || r === null || r.success !== true || r.verified !== true) throw DIGEST_MISMATCH;
    host.line(job.doneLine);
  }
  const acc = host.get().accounting;
  host.set({
    accounting: { ...acc, completedBytes: acc.completedBytes + job.size, currentFileSize: 0 },
    verified: { ...host.get().verified, [job.kind]: job.dest },
  });
  host.report(job.doneCode);
}

/** The digest of an official Node.js file, from that release's SHASUMS256.txt. */
async function officialDigest(host: DownloadHost, platform: PlatformInfo, version: string): Promise<string> {
  let digest: unknown;
  try {
    digest = await host.run.call<unknown>("fetch_node_sha256", {
      url: officialShasumsUrl(host.distRoot, version),
      fileName: officialNodeFileName(platform, version),
    });
  } catch (e) {
    if (isCancelled(e)) throw e;
    throw "无法获取官方 SHA-256 校验值: " + errorText(e);
  }
  if (!isSha256(digest)) throw "无法获取官方 SHA-256 校验值: 返回值不是 64 位十六进制摘要";
  return digest;
}

// ---- step 2 -------------------------------------------------------------

export type DownloadOutcome = "completed" | "failed";

interface Needs {
  node: boolean;
  tidewell: boolean;
}

function needs(s: WizardState): Needs {
  return { node: s.dependencies.node?.meets_requirement !== true, tidewell: s.dependencies.tidewell?.installed !== true };
}

function networkFailure(host: DownloadHost, manifestUnreadable = false): DownloadOutcome {
  host.set({ networkPanel: true, manifestUnreadable });
  host.setStep(2, "failed");
  host.set({ runStatus: "failed" });
  return "failed";
}

function finishStep(host: DownloadHost, withLog: boolean) {
  host.setStep(2, "success");
  host.set({ overallProgress: Math.max(host.get().overallProgress, STEP_PROGRESS[1]), statusMessage: "下载完成" });
  if (withLog) host.log("success", "下载资源完成");
}

export async function downloadPackages(host: DownloadHost): Promise<DownloadOutcome> {
  host.set({ currentStep: 2 });
  host.setStep(2, "running");
  host.log("info", "正在下载资源");
  host.set({ accounting: { completedBytes: 0, currentFileSize: 0, totalBytes: 1 }, downloadProgress: 0, verified: {} });

  const s = host.get();
  const choice = s.lines?.installStrategy ?? "none";
  const platform = s.platform;
  if (choice === "none" || !platform) return networkFailure(host);
  const keys = packageKeys(platform);
  // Only the manifest names the Tidewell package's digest: without it no download could be installed.
  if (needs(s).tidewell && !s.manifest) {
    host.line(MANIFEST_UNREADABLE);
    host.log("error", MANIFEST_UNREADABLE);
    return networkFailure(host, true);
  }
  host.set({ lineInUse: choice });

  if (choice === "official") {
    host.set({ statusMessage: "正在从官方线路下载安装包..." });
    host.line("选择官方线路下载（速度更快）");
    const fellBack = await officialBranch(host, platform, keys);
    if (fellBack === "failed") return "failed";
    finishStep(host, fellBack !== "via-cdn");
    return "completed";
  }
  host.line("选择CDN加速线路下载（速度更快）");
  await cdnBranch(host, platform, keys);
  finishStep(host, true);
  return "completed";
}

async function officialBranch(
  host: DownloadHost,
  platform: PlatformInfo,
  keys: PackageKeys,
): Promise<"done" | "via-cdn" | "failed"> {
  const need = needs(host.get());
  const m = host.get().manifest;
  let total = 0;
  if (need.node) total += m?.node?.packages?.[keys.node]?.size ?? DEFAULT_SIZES.node;
  if (need.tidewell)
    total += (m?.tidewell?.packages?.[keys.tidewell]?.size ?? DEFAULT_SIZES.tidewell) + (m?.tidewell_deps?.packages?.[keys.deps]?.size ?? 0);
  host.set({ accounting: { ...host.get().accounting, totalBytes: Math.max(total, 1) } });

  if (need.node) {
    host.set({ statusMessage: "正在从官方线路下载 Node.js..." });
    host.report(EventCode.DEPLOY_NODE_DL_START);
    const version = m?.node?.version ?? DEFAULT_NODE_VERSION;
    const file = nodeArchivePath(host.installPath(), version, officialNodeExtension(platform));
    try {
      const digest = await officialDigest(host, platform, version);
      await fetchPackage(host, {
        kind: "node",
        url: officialNodeUrl(host.distRoot, platform, version),
        dest: file,
        digest,
        size: m?.node?.packages?.[keys.node]?.size ?? DEFAULT_SIZES.node,
        doneLine: "Node.js 下载完成: " + file,
        doneCode: EventCode.DEPLOY_NODE_DL_DONE,
      });
    } catch (e) {
      if (isCancelled(e)) throw e;
      host.line("官方线路 Node.js 下载失败: " + errorText(e) + "，回退到CDN...");
      host.report(EventCode.DEPLOY_NODE_DL_FAIL);
      if (host.get().lines?.cdnReachable) {
        host.set({ lineInUse: "cdn" });
        await cdnBranch(host, platform, keys);
        return "via-cdn";
      }
      host.fail("官方线路 Node.js 下载失败: " + errorText(e));
      host.setStep(2, "failed");
      host.set({ runStatus: "failed" });
      return "failed";
    }
  } else {
    host.line("Node.js 已安装，跳过下载");
  }

  if (need.tidewell) {
    host.set({ statusMessage: "正在从官方线路下载 Tidewell..." });
    host.report(EventCode.DEPLOY_TIDEWELL_DL_START);
    await downloadTidewell(host, keys, "official");
  } else {
    host.line("Tidewell 已安装，跳过下载");
  }
  return "done";
}

async function cdnBranch(host: DownloadHost, platform: PlatformInfo, keys: PackageKeys): Promise<void> {
  host.set({ statusMessage: "正在获取 CDN 资源清单..." });
  // Step 1 read the manifest for this run; it is not asked for again.
  const cached = host.get().manifest;
  if (cached) host.line("使用已缓存 manifest: " + versions(cached));
  else host.line("⚠️ 无法获取 CDN manifest，使用默认配置");

  const need = needs(host.get());
  const m = host.get().manifest;
  const depsPkg = packageWithUrl(m?.tidewell_deps, keys.deps);
  let total = 0;
  if (need.node) total += m?.node?.packages?.[keys.node]?.size ?? DEFAULT_SIZES.node;
  if (need.tidewell) {
    total += m?.tidewell?.packages?.[keys.tidewell]?.size ?? DEFAULT_SIZES.tidewell;
    if (depsPkg) total += depsPkg.size ?? DEFAULT_SIZES.deps;
  }
  host.set({ accounting: { completedBytes: 0, currentFileSize: 0, totalBytes: Math.max(total, 1) } });

  if (need.node) {
    host.report(EventCode.DEPLOY_NODE_DL_START);
    const version = m?.node?.version ?? DEFAULT_NODE_VERSION;
    const pkg = packageWithUrl(m?.node, keys.node);
    let url: string;
    if (pkg) {
      url = host.cdnBase + pkg.url;
      host.set({ statusMessage: "正在从 CDN 下载 Node.js..." });
      host.line("CDN Node.js: " + pkg.url + " (" + megabytes(pkg.size ?? DEFAULT_SIZES.node) + " MB)");
    } else {
      url = officialNodeUrl(host.distRoot, platform, version);
      host.set({ statusMessage: "正在从官方线路下载 Node.js..." });
      host.line("CDN 无 Node.js 包 (key=" + keys.node + ")，改用官方线路: v" + version);
    }
    host.line("Node.js 下载URL: " + url);
    const file = nodeArchivePath(
      host.installPath(),
      version,
      pkg ? archiveExtension(pkg.url, nodeDefaultExtension(platform)) : officialNodeExtension(platform),
    );
    try {
      // The official site's file is checked against the official digest list.
      const digest = pkg ? pkg.sha256 : await officialDigest(host, platform, version);
      await fetchPackage(host, {
        kind: "node",
        url,
        dest: file,
        digest,
        size: pkg?.size ?? DEFAULT_SIZES.node,
        doneLine: "Node.js v" + version + " 下载完成: " + file,
        doneCode: EventCode.DEPLOY_NODE_DL_DONE,
      });
    } catch (e) {
      if (isCancelled(e)) throw e;
      host.report(EventCode.DEPLOY_NODE_DL_FAIL);
      throw "Node.js v" + version + " 下载失败: " + errorText(e);
    }
  } else {
    host.line("Node.js 已安装，跳过下载");
  }

  if (need.tidewell) {
    host.set({ statusMessage: "正在从 CDN 下载 Tidewell CLI..." });
    await downloadTidewell(host, keys, "cdn");
  } else {
    host.line("Tidewell 已安装，跳过下载");
  }
}

async function downloadTidewell(host: DownloadHost, keys: PackageKeys, branch: "official" | "cdn"): Promise<void> {
  const m = host.get().manifest;
  const version = m?.tidewell?.version ?? DEFAULT_TIDEWELL_VERSION;
  const pkg = packageWithUrl(m?.tidewell, keys.tidewell);
  const url = pkg ? host.cdnBase + pkg.url : host.cdnBase + "tidewell/tidewell-" + version + ".tar.gz";
  const ext = pkg ? archiveExtension(pkg.url, "tar.gz") : "tar.gz";
  host.line("Tidewell 下载URL: " + url);
  const file = tidewellArchivePath(host.installPath(), version, ext);
  try {
    await fetchPackage(host, {
      kind: "tidewell",
      url,
      dest: file,
      digest: pkg?.sha256,
      size: pkg?.size ?? DEFAULT_SIZES.tidewell,
      doneLine: "Tidewell 下载完成: " + file,
      doneCode: EventCode.DEPLOY_TIDEWELL_DL_DONE,
    });
  } catch (e) {
    if (isCancelled(e)) throw e;
    host.report(EventCode.DEPLOY_TIDEWELL_DL_FAIL);
    throw "Tidewell 下载失败: " + errorText(e);
  }

  const deps = packageWithUrl(m?.tidewell_deps, keys.deps);
  if (!deps) {
    if (branch === "cdn") host.line("CDN 无预置依赖包，安装时将使用 npm install");
    return;
  }
  const size = deps.size ?? DEFAULT_SIZES.deps;
  if (branch === "cdn") {
    host.set({ statusMessage: "正在从 CDN 下载 Tidewell 预置依赖..." });
    host.line("Tidewell 依赖包: " + deps.url + " (" + megabytes(size) + " MB)");
  } else {
    host.line("正在下载预置依赖: " + deps.url);
  }
  const depsFile = depsArchivePath(host.installPath(), m?.tidewell_deps?.version ?? version, archiveExtension(deps.url, "tar.gz"));
  try {
    await fetchPackage(host, {
      kind: "deps",
      url: host.cdnBase + deps.url,
      dest: depsFile,
      digest: deps.sha256,
      size,
      doneLine: (branch === "cdn" ? "Tidewell 预置依赖下载完成: " : "预置依赖下载完成: ") + depsFile,
      doneCode: EventCode.DEPLOY_DEPS_DL_DONE,
    });
  } catch (e) {
    if (isCancelled(e)) throw e;
    host.line("⚠️ 预置依赖下载失败 (将回退至 npm install): " + errorText(e));
    host.report(EventCode.DEPLOY_DEPS_DL_FAIL);
  }
}
