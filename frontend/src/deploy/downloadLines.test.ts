import { describe, expect, test } from "vitest";
import {
  type DownloadAccounting,
  type ProgressView,
  applyProgress,
  archiveExtension,
  cdnProbeUrl,
  cdnTip,
  chooseLine,
  formatSpeed,
  isSafeVersion,
  nodeArchivePath,
  officialNodeUrl,
  officialShasumsUrl,
  packageKeys,
  parseManifest,
  depsArchivePath,
  tidewellArchivePath,
} from "./downloadLines";
import { chooseDisk, formatBytes, parentDir } from "./wizardModel";

const up = (speed: number) => ({ reachable: true, speed_kbps: speed, latency_ms: 1 });
const down = { reachable: false, speed_kbps: 0, latency_ms: 0 };

describe("line choice", () => {
  test.each([
    ["CDN faster", up(100), up(900), "cdn"],
    ["CDN reachable but slower", up(900), up(100), "official"],
    ["official at 0, CDN down", up(0), down, "official"],
    ["equal speeds above 0", up(500), up(500), "official"],
    ["both reachable at 0", up(0), up(0), "cdn"],
    ["only CDN", down, up(10), "cdn"],
    ["only CDN, at 0", down, up(0), "cdn"],
    ["neither", down, down, "none"],
    // An unreachable line's leftover speed never wins.
    ["official unreachable with a speed", { ...down, speed_kbps: 50 }, down, "none"],
  ])("%s", (_n, official, cdn, choice) => {
    expect(chooseLine(official, cdn)).toBe(choice);
  });
});

describe("keys and addresses", () => {
  const DIST = "https://n.test/dist/";
  test.each([
    [{ os: "windows", arch: "x64" }, { node: "win-x64", tidewell: "windows", deps: "win-x64" }, DIST + "v24.2.0/node-v24.2.0-win-x64.zip"],
    [{ os: "macos", arch: "arm64" }, { node: "darwin-arm64", tidewell: "unix", deps: "darwin-arm64" }, DIST + "v24.2.0/node-v24.2.0-darwin-arm64.tar.gz"],
    [{ os: "linux", arch: "x64" }, { node: "linux-x64", tidewell: "unix", deps: "linux-x64" }, DIST + "v24.2.0/node-v24.2.0-linux-x64.tar.gz"],
    [{ os: "linux", arch: "arm64" }, { node: "linux-arm64", tidewell: "unix", deps: "linux-arm64" }, DIST + "v24.2.0/node-v24.2.0-linux-arm64.tar.gz"],
  ])("%j", (platform, keys, url) => {
    expect(packageKeys(platform)).toEqual(keys);
    expect(officialNodeUrl(DIST, platform)).toBe(url);
  });

  test("digest list of a release", () => {
    expect(officialShasumsUrl("https://n.test/dist", "22.1.0")).toBe("https://n.test/dist/v22.1.0/SHASUMS256.txt");
  });

  test.each([
    ["a/b.tar.gz", "zip", "tar.gz"],
    ["a/b.tgz", "zip", "tar.gz"],
    ["a/b.zip", "tar.gz", "zip"],
    ["a/b.ZIP", "tar.gz", "tar.gz"],
    ["a/b.tar.xz", "zip", "zip"],
    [undefined, "tar.gz", "tar.gz"],
  ])("extension of %s (default %s)", (address, fallback, ext) => {
    expect(archiveExtension(address, fallback)).toBe(ext);
  });

  test("local names", () => {
    expect(nodeArchivePath("/r", "24.2.0", "zip")).toBe("/r/downloads/node-v24.2.0.zip");
    expect(tidewellArchivePath("C:\\r", "2026.3.1", "tar.gz")).toBe("C:\\r/downloads/tidewell-2026.3.1.tar.gz");
    expect(depsArchivePath("/r", "1", "tar.gz")).toBe("/r/downloads/tidewell-deps-1.tar.gz");
  });

  test.each([
    ["tidewell package first", { tidewell: { packages: { unix: { url: "t.tgz" } } }, node: { packages: { "linux-x64": { url: "n.tgz" } } } }, "C/t.tgz"],
    ["then node", { node: { packages: { "linux-x64": { url: "n.tgz" } } } }, "C/n.tgz"],
    ["then the default with the manifest's version", { tidewell: { version: "9.9" } }, "C/tidewell/tidewell-9.9.tar.gz"],
    ["no manifest", null, "C/tidewell/tidewell-2026.3.1.tar.gz"],
  ])("probe address: %s", (_n, m, url) => {
    expect(cdnProbeUrl("C/", m, packageKeys({ os: "linux", arch: "x64" }))).toBe(url);
  });
});

describe("manifest reading", () => {
  test.each([
    ["24.2.0", true],
    ["2026.3.1-beta+7", true],
    ["../../etc", false],
    ["1..2", false],
    ["1/2", false],
    ["1\\2", false],
    ["", false],
    [7, false],
  ])("version %j safe: %s", (v, ok) => {
    expect(isSafeVersion(v)).toBe(ok);
  });

  test("an unsafe version falls back to the default; odd parts are dropped", () => {
    const m = parseManifest(
      JSON.stringify({
        node: { version: "../x", packages: { "linux-x64": { url: "n.tgz", size: "big", sha256: "ab" }, bad: 3 } },
        tidewell: "nonsense",
        app: { version: "1.3.0" },
      }),
    );
    expect(m).toEqual({ node: { packages: { "linux-x64": { url: "n.tgz", sha256: "ab" } } }, app: { version: "1.3.0" } });
  });

  test.each(["", "[1]", "null", "{"])("%j is refused", (text) => {
    expect(() => parseManifest(text)).toThrow();
  });
});

describe("figures", () => {
  test.each([
    [0, "0 KB/s"],
    [199.6, "200 KB/s"],
    [1023, "1023 KB/s"],
    [1024, "1.0 MB/s"],
    [3000, "2.9 MB/s"],
  ])("formatSpeed(%d)", (kbps, text) => {
    expect(formatSpeed(kbps)).toBe(text);
  });

  test.each([
    [2 * 1024 ** 3, "2.0 GB"],
    [1536 * 1024 ** 2, "1.5 GB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [512, "0.5 KB"],
  ])("formatBytes(%d)", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  test.each([
    [{ cdnReachable: true, cdnSpeedKbps: 3000, officialReachable: true, officialSpeedKbps: 500 }, "official", "CDN加速通道可达 2.9 MB/s， 比当前线路快 6倍"],
    [{ cdnReachable: true, cdnSpeedKbps: 100, officialReachable: true, officialSpeedKbps: 900 }, "official", "CDN加速通道可达 100 KB/s， 比当前线路快 1倍"],
    [{ cdnReachable: true, cdnSpeedKbps: 100, officialReachable: false, officialSpeedKbps: 0 }, "official", "CDN加速通道可达 100 KB/s， 比当前线路快 数倍"],
    [{ cdnReachable: true, cdnSpeedKbps: 0, officialReachable: true, officialSpeedKbps: 5 }, "official", null],
    [{ cdnReachable: false, cdnSpeedKbps: 50, officialReachable: true, officialSpeedKbps: 5 }, "official", null],
    // The CDN line in use (chosen, or fallen back to) is not faster than itself.
    [{ cdnReachable: true, cdnSpeedKbps: 100, officialReachable: false, officialSpeedKbps: 0 }, "cdn", null],
    [{ cdnReachable: true, cdnSpeedKbps: 3000, officialReachable: true, officialSpeedKbps: 500 }, "cdn", null],
  ] as const)("tip %#", (m, inUse, tip) => {
    expect(cdnTip({ ...m, installStrategy: "official" }, inUse)).toBe(tip);
  });

  test.each([
    ["/usr/bin/node", "/usr/bin"],
    ["C:\\tw\\node.exe", "C:\\tw"],
    ["node", "node"],
  ])("parent of %s", (p, dir) => {
    expect(parentDir(p)).toBe(dir);
  });
});

describe("chosen disk", () => {
  const d = (mount_point: string, free_bytes: number) => ({ mount_point, free_bytes, total_bytes: 100 });
  const disks = [d("/", 90), d("/home", 50), d("D:\\", 40), d("/data", 10)];
  test.each([
    ["/home/u/kvztidewell", 50],
    ["/data/x", 10],
    ["/database/x", 90],
    ["D:\\kvztidewell", 40],
    ["d:\\kvztidewell", 90],
    ["/opt/x", 90],
  ])("%s", (path, free) => {
    expect(chooseDisk(disks, path)?.free_bytes).toBe(free);
  });
  test("no disks", () => expect(chooseDisk([], "/x")).toBeNull());
});

describe("download progress", () => {
  const view: ProgressView = { speedText: "", downloadProgress: 0, overallProgress: 16.67 };
  test("follows the files and never moves back, also when a new file starts", () => {
    const steps: [DownloadAccounting, number, number][] = [
      // accounting, percent, expected download progress
      [{ completedBytes: 0, currentFileSize: 60, totalBytes: 100 }, 50, 30],
      [{ completedBytes: 0, currentFileSize: 60, totalBytes: 100 }, 100, 60],
      // Next file: a stale event at 0 % of a smaller file.
      [{ completedBytes: 60, currentFileSize: 40, totalBytes: 100 }, 0, 60],
      [{ completedBytes: 60, currentFileSize: 40, totalBytes: 100 }, 50, 80],
      // A branch total that shrank still never pulls the bar back.
      [{ completedBytes: 0, currentFileSize: 10, totalBytes: 100 }, 10, 80],
      [{ completedBytes: 100, currentFileSize: 0, totalBytes: 100 }, 300, 100],
    ];
    let v = view;
    const seen: number[] = [];
    for (const [acc, percent, expected] of steps) {
      v = applyProgress(acc, v, { step: 2, percent, speed_kbps: 1536 });
      seen.push(v.downloadProgress);
      expect(v.downloadProgress).toBeCloseTo(expected);
      expect(v.overallProgress).toBeLessThanOrEqual(33.34);
    }
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    expect(v.speedText).toBe("1.50 MB/s");
    expect(v.overallProgress).toBeCloseTo(33.34);
  });

  test("overall progress keeps a higher earlier figure", () => {
    const v = applyProgress({ completedBytes: 0, currentFileSize: 10, totalBytes: 10 }, { ...view, overallProgress: 50 }, { step: 2, percent: 10, speed_kbps: 0 });
    expect(v.overallProgress).toBe(50);
  });

  test("a line that sends nothing reads 0 and says the download waits", () => {
    const acc = { completedBytes: 0, currentFileSize: 100, totalBytes: 100 };
    let v = applyProgress(acc, view, { step: 2, percent: 19, speed_kbps: 1874 });
    expect(v.speedText).toBe("1.83 MB/s");
    v = applyProgress(acc, v, { step: 2, percent: 19, speed_kbps: 0 });
    expect(v.speedText).toBe("0.00 MB/s（正在等待服务器发送数据…）");
    expect(v.downloadProgress).toBeCloseTo(19);
  });

  test("without a declared length the bytes received give the share of the manifest's size", () => {
    const acc = { completedBytes: 0, currentFileSize: 200, totalBytes: 400 };
    const v = applyProgress(acc, view, { step: 2, percent: 0, speed_kbps: 10, downloaded: 100 });
    expect(v.downloadProgress).toBeCloseTo(25);
  });
});
