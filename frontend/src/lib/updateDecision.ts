// Whether the download manifest offers a newer application, and what to fetch.

export interface UpdateOffer {
  remoteVersion: string;
  upgradeMode: number;
  isForced: boolean;
  releaseNotes: string;
  releaseDate: string;
  packageUrl: string;
  packageSize: number;
  packageSha256: string;
}

export interface UpdateInputs {
  /** The manifest as `fetch_cdn_manifest` answered it (its text, or already parsed). */
  manifest: unknown;
  localVersion: string;
  platformKey: string;
  /** `tidewell_auto_update` is not "0". */
  autoUpdate: boolean;
  /** The download server's base address, ending in "/". */
  cdnBaseUrl: string;
  /** −1, 0 or 1 as `a` is older than, equal to or newer than `b`; may reject. */
  compare(a: string, b: string): Promise<number>;
}

const HEX64 = /^[0-9a-fA-F]{64}$/;

function record(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

function parseManifest(m: unknown): Record<string, unknown> | null {
  if (typeof m === "string") {
    try {
      return record(JSON.parse(m));
    } catch {
      return null;
    }
  }
  return record(m);
}

/**
 * The offer, or null for "nothing to offer". Rejects when a step fails (a
 * command, a missing field a step reads); the caller treats that as null.
 * An installer without a 64-hex-digit digest is never offered: it could not
 * be checked before it runs.
 */
export async function decideUpdate(i: UpdateInputs): Promise<UpdateOffer | null> {
  const manifest = parseManifest(i.manifest);
  if (!manifest) throw "manifest 解析失败";
  const app = record(manifest.app);
  if (!app) return null;

  const base =
    typeof manifest.cdn_base_url === "string" && manifest.cdn_base_url !== ""
      ? manifest.cdn_base_url
      : i.cdnBaseUrl.replace(/\/$/, "");

  if (typeof app.version !== "string") throw "app.version 缺失";
  if ((await i.compare(app.version, i.localVersion)) <= 0) return null;

  const upgradeMode = typeof app.upgrade_mode === "number" ? app.upgrade_mode : 1;
  // Mode 2 forces the update whatever min_version says (or whether it exists).
  let isForced = upgradeMode === 2;
  if (!isForced) {
    if (typeof app.min_version !== "string") throw "app.min_version 缺失";
    isForced = (await i.compare(app.min_version, i.localVersion)) > 0;
  }
  if (!isForced && !i.autoUpdate) return null;

  const packages = record(app.packages);
  const pkg = packages ? record(packages[i.platformKey]) : null;
  if (!pkg) return null;
  const url = typeof pkg.url === "string" ? pkg.url : "";
  const sha256 = typeof pkg.sha256 === "string" ? pkg.sha256.trim() : "";
  if (!HEX64.test(sha256)) return null;

  return {
    remoteVersion: app.version,
    upgradeMode,
    isForced,
    releaseNotes: typeof app.release_notes === "string" ? app.release_notes : "",
    releaseDate: typeof app.release_date === "string" ? app.release_date : "",
    packageUrl: url === "" ? "" : url.startsWith("http") ? url : base + "/" + url,
    packageSize: typeof pkg.size === "number" && pkg.size > 0 ? Math.trunc(pkg.size) : 0,
    packageSha256: sha256.toLowerCase(),
  };
}

/**
 * The installer's file name: the last "/" segment of its address without query
 * or fragment; "update-package" when that is empty or could leave the folder.
 */
export function updateFileName(url: string): string {
  const path = url.split(/[?#]/, 1)[0];
  const segment = path.slice(path.lastIndexOf("/") + 1);
  if (
    segment === "" ||
    segment === "." ||
    segment === ".." ||
    segment.includes("\\") ||
    segment.includes(":") ||
    segment.includes("%") ||
    /[\u0000-\u001f\u007f]/.test(segment) ||
    segment.length > 200
  ) {
    return "update-package";
  }
  return segment;
}

/** Byte counts of the update dialog: "0 B", "512 B", "1.5 KB", "12.3 MB". */
export function formatUpdateSize(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  if (bytes < 1024) return bytes + " B";
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + " KB";
  return (bytes / (1024 * 1024)).toFixed(1) + " MB";
}
