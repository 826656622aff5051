// Fixtures of the deployment end-to-end test (Node.js standard library only):
// - the archives a deployment downloads, generated here: a Node.js-like runtime whose bin/node runs
//   the system Node.js, the Tidewell package packed from the fake command line
//   (tests/fixtures/tidewell-fake/tidewell.mjs) and its pre-built dependency archive;
// - a loopback download server with the manifest, the official line's /dist tree with
//   SHASUMS256.txt, and downloads slow enough that the wizard shows speed and progress;
// - the other services on loopback: account and report service and an OpenAI-compatible model
//   provider.
import { createHash, randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync, realpathSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { repo } from "./app.mjs";

export const NODE_VERSION = "24.2.0";
export const TIDEWELL_VERSION = "2026.3.1";
export const NODE_TOP = `node-v${NODE_VERSION}-linux-x64`;
const CDN_PATH = "/ruvoza/kvztidewell/";

export const sha256 = (buf) => createHash("sha256").update(buf).digest("hex");

// ---- archives ------------------------------------------------------------------------------

function octal(n, width) {
  return n.toString(8).padStart(width - 1, "0") + "\0";
}

/** One ustar header block. `type` "0" file, "5" folder. */
function tarHeader(name, size, mode, type) {
  const h = Buffer.alloc(512);
  const nameBytes = Buffer.from(name, "utf8");
  if (nameBytes.length > 100) throw new Error(`tar name too long: ${name}`);
  nameBytes.copy(h, 0);
  h.write(octal(mode, 8), 100, "ascii");
  h.write(octal(0, 8), 108, "ascii");
  h.write(octal(0, 8), 116, "ascii");
  h.write(octal(size, 12), 124, "ascii");
  h.write(octal(1700000000, 12), 136, "ascii");
  h.fill(" ", 148, 156);
  h.write(type, 156, "ascii");
  h.write("ustar\0", 257, "ascii");
  h.write("00", 263, "ascii");
  let sum = 0;
  for (const b of h) sum += b;
  h.write(octal(sum, 7) + " ", 148, "ascii");
  return h;
}

/** A gzip-compressed tar of `entries`: [{name, data?, mode?}] (a name ending in "/" is a folder). */
export function tarGz(entries) {
  const parts = [];
  for (const e of entries) {
    const folder = e.name.endsWith("/");
    const data = folder ? Buffer.alloc(0) : Buffer.from(e.data ?? "");
    parts.push(tarHeader(e.name, data.length, e.mode ?? (folder ? 0o755 : 0o644), folder ? "5" : "0"));
    parts.push(data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  parts.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(parts));
}

function npmCli() {
  const npm = execFileSync("sh", ["-c", "command -v npm"], { encoding: "utf8" }).trim();
  return realpathSync(npm);
}

/**
 * The three packages of a deployment. The runtime carries incompressible padding so its download
 * takes long enough, at the server's pace, for the wizard to show speed and progress.
 */
export function buildPackages({ paddingBytes = 4 << 20 } = {}) {
  const node = realpathSync(process.execPath);
  const top = NODE_TOP + "/";
  const runtime = tarGz([
    { name: top },
    { name: top + "bin/" },
    { name: top + "bin/node", data: `#!/bin/sh\nexec '${node}' "$@"\n`, mode: 0o755 },
    { name: top + "bin/npm", data: `#!/bin/sh\nexec "$(dirname "$0")/node" '${npmCli()}' "$@"\n`, mode: 0o755 },
    { name: top + "README.md", data: "Node.js-like runtime for the end-to-end test\n" },
    { name: top + "share/padding.bin", data: randomBytes(paddingBytes) },
  ]);
  const pkg = {
    name: "tidewell",
    version: TIDEWELL_VERSION,
    type: "module",
    bin: { tidewell: "tidewell.mjs" },
    dependencies: { "tidewell-e2e-helper": "1.0.0" },
  };
  const tidewell = tarGz([
    { name: "package/" },
    { name: "package/package.json", data: JSON.stringify(pkg, null, 2) },
    { name: "package/tidewell.mjs", data: readFileSync(join(repo, "tests/fixtures/tidewell-fake/tidewell.mjs")), mode: 0o755 },
    { name: "package/README.md", data: "Tidewell end-to-end package\n" },
  ]);
  const deps = tarGz([
    { name: "node_modules/" },
    { name: "node_modules/tidewell-e2e-helper/" },
    { name: "node_modules/tidewell-e2e-helper/package.json", data: '{"name":"tidewell-e2e-helper","version":"1.0.0","main":"index.js"}' },
    { name: "node_modules/tidewell-e2e-helper/index.js", data: "module.exports = 'helper';\n" },
  ]);
  return { runtime, tidewell, deps };
}

/** The download server's manifest for these packages; `tidewellSha256` replaces the true digest. */
export function manifestFor(packages, { tidewellSha256 } = {}) {
  const entry = (url, buf, digest) => ({ url, size: buf.length, sha256: digest ?? sha256(buf) });
  return {
    node: { version: NODE_VERSION, packages: { "linux-x64": entry(`node/${NODE_TOP}.tar.gz`, packages.runtime) } },
    tidewell: {
      version: TIDEWELL_VERSION,
      packages: { unix: entry(`tidewell/tidewell-${TIDEWELL_VERSION}.tar.gz`, packages.tidewell, tidewellSha256) },
    },
    tidewell_deps: {
      version: TIDEWELL_VERSION,
      packages: { "linux-x64": entry(`tidewell/tidewell-deps-${TIDEWELL_VERSION}.tar.gz`, packages.deps) },
    },
  };
}

// ---- servers ---------------------------------------------------------------------------------

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function listenOn(server, port) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", reject);
      resolve(server.address().port);
    });
  });
}

/**
 * The download server: CDN_BASE_URL is `${base}/ruvoza/kvztidewell/`, NODEJS_DIST_SITE `${base}/dist`.
 * Whole-file downloads come at `pace` (bytes per tick, one tick every `tickMs`); the speed tests
 * (Range requests) of the official line are answered at once and those of the download server
 * after a pause, so the official line is the faster one. `stop()` and `start()` take it off and
 * back onto the same port.
 */
export async function startDownloadServer(packages) {
  const s = {
    packages,
    manifest: manifestFor(packages),
    pace: { bytes: 64 * 1024, tickMs: 40 },
    requests: [],
    sockets: new Set(),
  };
  const files = () => {
    const shasums = [
      `${"1".repeat(64)}  node-v${NODE_VERSION}-darwin-arm64.tar.gz`,
      `${sha256(s.packages.runtime)}  ${NODE_TOP}.tar.gz`,
      `${"2".repeat(64)}  ${NODE_TOP}.tar.xz`,
      `${"3".repeat(64)}  node-v${NODE_VERSION}-win-x64.zip`,
    ].join("\n") + "\n";
    return new Map([
      // A text manifest is served as it is (an unreadable one, say).
      [`${CDN_PATH}manifest.json`, { data: Buffer.from(typeof s.manifest === "string" ? s.manifest : JSON.stringify(s.manifest)), type: "application/json" }],
      [`${CDN_PATH}node/${NODE_TOP}.tar.gz`, { data: s.packages.runtime, cdn: true }],
      [`${CDN_PATH}tidewell/tidewell-${TIDEWELL_VERSION}.tar.gz`, { data: s.packages.tidewell, cdn: true }],
      [`${CDN_PATH}tidewell/tidewell-deps-${TIDEWELL_VERSION}.tar.gz`, { data: s.packages.deps, cdn: true }],
      [`/dist/v${NODE_VERSION}/${NODE_TOP}.tar.gz`, { data: s.packages.runtime }],
      [`/dist/v${NODE_VERSION}/SHASUMS256.txt`, { data: Buffer.from(shasums), type: "text/plain" }],
    ]);
  };
  s.server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    s.requests.push({ path, range: req.headers.range ?? null });
    const file = files().get(path);
    if (!file) {
      res.statusCode = 404;
      return res.end("not found");
    }
    const range = /^bytes=(\d+)-(\d+)?$/.exec(req.headers.range ?? "");
    if (range) {
      const from = Number(range[1]);
      const to = Math.min(range[2] === undefined ? file.data.length - 1 : Number(range[2]), file.data.length - 1);
      res.writeHead(206, {
        "content-type": "application/octet-stream",
        "content-length": to - from + 1,
        "content-range": `bytes ${from}-${to}/${file.data.length}`,
      });
      res.flushHeaders();
      if (file.cdn) await sleep(400);
      return res.end(file.data.subarray(from, to + 1));
    }
    res.writeHead(200, { "content-type": file.type ?? "application/octet-stream", "content-length": file.data.length });
    if (file.type) return res.end(file.data);
    for (let off = 0; off < file.data.length && !res.destroyed; off += s.pace.bytes) {
      res.write(file.data.subarray(off, off + s.pace.bytes));
      await sleep(s.pace.tickMs);
    }
    res.end();
  });
  s.server.on("connection", (sock) => {
    s.sockets.add(sock);
    sock.on("close", () => s.sockets.delete(sock));
  });
  s.port = await listenOn(s.server, 0);
  s.base = `http://127.0.0.1:${s.port}`;
  s.cdnBase = s.base + CDN_PATH;
  s.distSite = s.base + "/dist";
  s.stop = () =>
    new Promise((r) => {
      s.server.close(() => r());
      for (const sock of s.sockets) sock.destroy();
    });
  s.start = () => listenOn(s.server, s.port);
  s.close = s.stop;
  return s;
}

/** Account service, report service and an OpenAI-compatible model provider on one loopback server. */
export async function startServices() {
  const s = { requests: [] };
  s.server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const path = new URL(req.url, "http://x").pathname;
      s.requests.push({ path, body, authorization: req.headers.authorization ?? null });
      const json = (status, v) => {
        res.writeHead(status, { "content-type": "application/json" });
        res.end(JSON.stringify(v));
      };
      if (path === "/apiv2/user/getClientDeviceId")
        return json(200, { result: 1, data: { device_id: 501, member_id: 0, username: "", usericon: null, login_way: 1, user_token: "device-token-1" } });
      if (path === "/apiv2/user/getBaseInfo") return json(200, { result: -1000, message: "未登录" });
      if (path.startsWith("/api/client")) return res.end("1");
      if (req.method === "POST" && path.endsWith("/chat/completions")) {
        if (req.headers.authorization !== "Bearer sk-e2e-key") return json(401, { error: { message: "invalid api key" } });
        return json(200, { id: "chatcmpl-e2e", choices: [{ index: 0, message: { role: "assistant", content: "你好" } }] });
      }
      res.statusCode = 404;
      res.end();
    });
  });
  s.port = await listenOn(s.server, 0);
  s.base = `http://127.0.0.1:${s.port}`;
  s.close = () => new Promise((r) => s.server.close(() => r()));
  return s;
}

/** A loopback port the OS picked as free a moment ago (never 18789). */
export async function freePort() {
  for (;;) {
    const server = createServer();
    const port = await listenOn(server, 0);
    await new Promise((r) => server.close(r));
    if (port !== 18789) return port;
  }
}
