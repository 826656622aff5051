import { beforeEach, describe, expect, it } from "vitest";
import { FakeBridge, deferred, installFakeBridge, settle } from "../test/fakeBridge";
import { initialUpdateState, useUpdateStore } from "../stores/updateStore";
import { deploymentEnded, deploymentStarted } from "./deploymentActivity";
import { decideUpdate, formatUpdateSize, updateFileName, type UpdateInputs } from "./updateDecision";

const SHA = "ab".repeat(32);
const CDN = "https://cdn.test.invalid/ruvoza/kvztidewell/";

// The back end's comparison, for the decision table.
async function compare(a: string, b: string): Promise<number> {
  const pa = a.split(".").map(Number);
  const pb = b.split(".").map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

function manifest(app: Record<string, unknown> | undefined, extra: Record<string, unknown> = {}) {
  return JSON.stringify({ ...(app ? { app } : {}), ...extra });
}
const app = (over: Record<string, unknown> = {}) => ({
  version: "1.3.0",
  min_version: "1.0.0",
  upgrade_mode: 1,
  release_notes: "修复问题\n\n提升速度",
  release_date: "2026-01-01",
  packages: { "linux-x64": { url: "app/TidewellTool-1.3.0.run", size: 1234, sha256: SHA } },
  ...over,
});
const pkg = (p: Record<string, unknown>) => ({ packages: { "linux-x64": { size: 1, sha256: SHA, ...p } } });

function inputs(m: string, over: Partial<UpdateInputs> = {}): UpdateInputs {
  return { manifest: m, localVersion: "1.2.18", platformKey: "linux-x64", autoUpdate: true, cdnBaseUrl: CDN, compare, ...over };
}

describe("decideUpdate", () => {
  it.each([
    ["same version", manifest(app({ version: "1.2.18" })), {}, null],
    ["older remote", manifest(app({ version: "1.2.9" })), {}, null],
    ["no app part", manifest(undefined), {}, null],
    ["optional: min_version older", manifest(app()), {}, { isForced: false }],
    ["forced: min_version newer", manifest(app({ min_version: "1.2.19" })), {}, { isForced: true }],
    ["mode 2 forces whatever min_version", manifest(app({ upgrade_mode: 2, min_version: "0.1" })), {}, { isForced: true }],
    ["mode 2 without min_version", manifest(app({ upgrade_mode: 2, min_version: undefined })), {}, { isForced: true }],
    ["auto-update off: optional not offered", manifest(app()), { autoUpdate: false }, null],
    ["auto-update off: forced still offered", manifest(app({ upgrade_mode: 2 })), { autoUpdate: false }, { isForced: true }],
    ["no package for this platform", manifest(app({ packages: { "win-x64": { url: "x.exe", sha256: SHA } } })), {}, null],
    ["no packages at all", manifest(app({ packages: undefined })), {}, null],
    ["digest missing: never offered", manifest(app(pkg({ url: "a.run", sha256: "" }))), {}, null],
    ["digest too short", manifest(app(pkg({ url: "a.run", sha256: "abc123" }))), {}, null],
    ["digest not hex", manifest(app(pkg({ url: "a.run", sha256: "zz".repeat(32) }))), {}, null],
    ["relative url, no cdn_base_url", manifest(app()), {}, { packageUrl: CDN + "app/TidewellTool-1.3.0.run" }],
    [
      "relative url with cdn_base_url",
      manifest(app(), { cdn_base_url: "https://mirror.test.invalid/base" }),
      {},
      { packageUrl: "https://mirror.test.invalid/base/app/TidewellTool-1.3.0.run" },
    ],
    ["absolute http url unchanged", manifest(app(pkg({ url: "http://127.0.0.1:9/a.run" }))), {}, { packageUrl: "http://127.0.0.1:9/a.run" }],
    ["upper-case digest kept as lower case", manifest(app(pkg({ url: "a.run", sha256: SHA.toUpperCase() }))), {}, { packageSha256: SHA }],
  ])("%s", async (_n, m, over, want) => {
    const offer = await decideUpdate(inputs(m, over));
    if (want === null) expect(offer).toBeNull();
    else expect(offer).toMatchObject(want);
  });

  it.each([
    ["unparsable manifest", "<html>"],
    ["missing min_version with mode 1", manifest(app({ min_version: undefined }))],
    ["missing version", manifest(app({ version: undefined }))],
  ])("%s rejects (the check ends idle)", async (_n, m) => {
    await expect(decideUpdate(inputs(m))).rejects.toBeTruthy();
  });
});

describe("updateFileName", () => {
  it.each([
    ["https://x.invalid/app/TidewellTool-1.3.0.run", "TidewellTool-1.3.0.run"],
    ["https://x.invalid/app/setup.exe?x=1&y=/..", "setup.exe"],
    ["https://x.invalid/app/setup.exe#frag", "setup.exe"],
    ["https://x.invalid/app/", "update-package"],
    ["https://x.invalid/app/..", "update-package"],
    ["https://x.invalid/app/.", "update-package"],
    ["https://x.invalid/app/..\\..\\evil.exe", "update-package"],
    ["https://x.invalid/app/%2e%2e%2fevil", "update-package"],
    ["https://x.invalid/app/C:evil", "update-package"],
  ])("%s → %s", (url, want) => expect(updateFileName(url)).toBe(want));
});

describe("formatUpdateSize", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [52_428_800, "50.0 MB"],
  ])("%i → %s", (n, want) => expect(formatUpdateSize(n)).toBe(want));
});

describe("useUpdateStore", () => {
  let bridge: FakeBridge;
  const u = () => useUpdateStore.getState();

  beforeEach(() => {
    localStorage.clear();
    useUpdateStore.setState(initialUpdateState());
    bridge = installFakeBridge()
      .on("get_app_version", "1.2.18")
      .on("get_platform_key", "linux-x64")
      .on("compare_versions", ({ a, b }) => compare(a as string, b as string))
      .on("fetch_cdn_manifest", manifest(app()));
  });

  it("offers an update from the manifest at the settings' address, once", async () => {
    await Promise.all([u().checkForUpdate(), u().checkForUpdate()]);
    expect(u()).toMatchObject({ upgradePhase: "prompt", hasUpdate: true, remoteVersion: "1.3.0", localVersion: "1.2.18" });
    const calls = bridge.callsOf("fetch_cdn_manifest");
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toMatch(/^https:\/\/cdn\.test\.invalid\/ruvoza\/kvztidewell\/manifest\.json\?t=\d+$/);
    await u().checkForUpdate(); // not idle any more: nothing happens
    expect(bridge.callsOf("fetch_cdn_manifest")).toHaveLength(1);
  });

  it.each([
    ["manifest fetch fails", (b: FakeBridge) => b.fail("fetch_cdn_manifest", "404 Not Found")],
    ["version command not built", (b: FakeBridge) => b.fail("get_app_version", "get_app_version 尚未实现 (not built yet)")],
    ["comparison fails", (b: FakeBridge) => b.fail("compare_versions", "invalid args")],
  ])("ends idle when the %s", async (_n, breakIt) => {
    breakIt(bridge);
    await u().checkForUpdate();
    expect(u()).toMatchObject({ upgradePhase: "idle", hasUpdate: false });
  });

  it("downloads with progress into the temp folder, then installs; the listener goes away", async () => {
    await u().checkForUpdate();
    const download = deferred();
    bridge.on("get_temp_dir", "/tmp/tidewell-update").on("download_update", () => download.promise).on("install_update", null);
    const run = u().startUpgrade();
    await settle();
    expect(u().upgradePhase).toBe("downloading");
    bridge.__emit("update-progress", { downloaded: 512, total: 1234, percent: 41, speed_kbps: 2048 });
    expect(u()).toMatchObject({ downloadProgress: 41, downloadedBytes: 512, totalBytes: 1234, downloadSpeed: 2048 });
    download.resolve(null);
    await run;
    expect(u().upgradePhase).toBe("installing");
    expect(bridge.callsOf("download_update")).toEqual([
      { url: CDN + "app/TidewellTool-1.3.0.run", savePath: "/tmp/tidewell-update/TidewellTool-1.3.0.run", expectedSha256: SHA },
    ]);
    expect(bridge.callsOf("install_update")).toEqual([{ filePath: "/tmp/tidewell-update/TidewellTool-1.3.0.run" }]);
    expect(bridge.listenerCount("update-progress")).toBe(0);
  });

  it.each([
    ["digest mismatch", "download_update", "SHA256 校验失败"],
    ["installer fails", "install_update", "启动安装程序失败"],
    ["no temp dir", "get_temp_dir", "无法创建目录"],
  ] as const)("%s → error phase with the text; retry returns to the prompt", async (_n, cmd, text) => {
    await u().checkForUpdate();
    bridge.on("get_temp_dir", "/tmp/tidewell-update").on("download_update", null).on("install_update", null).fail(cmd, text);
    await u().startUpgrade();
    expect(u()).toMatchObject({ upgradePhase: "error", errorMessage: text });
    expect(bridge.listenerCount("update-progress")).toBe(0);
    await u().retryUpgrade();
    expect(u()).toMatchObject({ upgradePhase: "prompt", errorMessage: "", downloadProgress: 0 });
  });

  it("retry reads the manifest again and offers what it says now", async () => {
    await u().checkForUpdate();
    bridge.on("get_temp_dir", "/tmp/tidewell-update").fail("download_update", "HTTP 错误: 404 Not Found");
    await u().startUpgrade();
    const fixed = "cd".repeat(32);
    bridge.on("fetch_cdn_manifest", manifest(app({ version: "1.3.1", packages: { "linux-x64": { url: "app/v131.run", size: 9, sha256: fixed } } })));
    await u().retryUpgrade();
    expect(u()).toMatchObject({ upgradePhase: "prompt", hasUpdate: true, remoteVersion: "1.3.1", packageSha256: fixed });
    expect(u().packageUrl).toBe(CDN + "app/v131.run");
    expect(bridge.callsOf("fetch_cdn_manifest")).toHaveLength(2);

    // A manifest that no longer offers anything closes the dialog; one that cannot be read keeps the offer.
    await u().startUpgrade();
    bridge.on("fetch_cdn_manifest", manifest(app({ version: "1.2.18" })));
    await u().retryUpgrade();
    expect(u()).toMatchObject({ upgradePhase: "idle", hasUpdate: false });
  });

  it("a retry that cannot read the manifest keeps the offer", async () => {
    await u().checkForUpdate();
    bridge.on("get_temp_dir", "/tmp/tidewell-update").fail("download_update", "连接失败: x");
    await u().startUpgrade();
    bridge.fail("fetch_cdn_manifest", "请求失败: x");
    await u().retryUpgrade();
    expect(u()).toMatchObject({ upgradePhase: "prompt", hasUpdate: true, remoteVersion: "1.3.0" });
  });

  it("a cancelled download is never installed; starting again waits for the same download", async () => {
    await u().checkForUpdate();
    const download = deferred();
    bridge.on("get_temp_dir", "/tmp/tidewell-update").on("download_update", () => download.promise).on("install_update", null);
    const first = u().startUpgrade();
    await settle();
    u().cancelUpgrade();
    expect(u()).toMatchObject({ upgradePhase: "prompt", downloadProgress: 0 });
    bridge.__emit("update-progress", { downloaded: 900, total: 1234, percent: 72, speed_kbps: 10 });
    expect(u().downloadedBytes).toBe(0);

    const second = u().startUpgrade();
    await settle();
    expect(bridge.callsOf("download_update")).toHaveLength(1);
    u().cancelUpgrade();
    download.resolve(null);
    await Promise.all([first, second]);
    expect(u().upgradePhase).toBe("prompt");
    expect(bridge.callsOf("install_update")).toEqual([]);
    expect(bridge.listenerCount("update-progress")).toBe(0);

    // The next start downloads anew and installs.
    bridge.on("download_update", null);
    await u().startUpgrade();
    expect(bridge.callsOf("download_update")).toHaveLength(2);
    expect(bridge.callsOf("install_update")).toHaveLength(1);
  });

  it("does not start while a deployment runs", async () => {
    await u().checkForUpdate();
    bridge.on("get_temp_dir", "/tmp/tidewell-update").on("download_update", null).on("install_update", null);
    deploymentStarted();
    try {
      await u().startUpgrade();
    } finally {
      deploymentEnded();
    }
    expect(u().upgradePhase).toBe("prompt");
    expect(bridge.callsOf("download_update")).toEqual([]);
  });

  it("refuses without a package address", async () => {
    useUpdateStore.setState({ hasUpdate: true, upgradePhase: "prompt", packageUrl: "", packageSha256: SHA });
    await u().startUpgrade();
    expect(u()).toMatchObject({ upgradePhase: "error", errorMessage: "安装包地址为空" });
    expect(bridge.callsOf("download_update")).toEqual([]);
  });
});
