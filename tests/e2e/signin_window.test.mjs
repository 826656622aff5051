// End-to-end: the sign-in window of the real application under Xvfb. A fake sign-in page served as the
// account host reports a sign-in and the main page receives "login-success"; the same callback tried
// from a page of another host is refused and nothing is delivered.
//
//   node --test tests/e2e/signin_window.test.mjs
//
// TIDEWELL_APP_UNDER_TEST points at the executable (default: build/tidewell-app-under-test).
// Standard library only.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { connect } from "node:net";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const app = process.env.TIDEWELL_APP_UNDER_TEST || join(repo, "build", "tidewell-app-under-test");
const haveXvfb = spawnSync("sh", ["-c", "command -v xvfb-run"]).status === 0;
const skip = !existsSync(app) ? `no ${app} (build it first)` : !haveXvfb ? "xvfb-run missing" : false;

const VORSK = "0123456789ABCDEF0123456789ABCDEF";
const CALLBACK_HOST = "login-callback.e2e.invalid";
const signInPage = readFileSync(join(repo, "tests", "fixtures", "member", "fake_signin_page.html"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the account service: its sign-in page, device registration and profile ----------------

async function startAccountService() {
  const s = { requests: [], redirectSignInTo: null };
  s.server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(req.url, "http://x");
      s.requests.push({ host: req.headers.host, path: url.pathname, body });
      const json = (v) => {
        res.setHeader("content-type", "application/json");
        res.end(JSON.stringify(v));
      };
      if (url.pathname === "/apiv2/clientlogin") {
        if (s.redirectSignInTo) {
          res.writeHead(302, { location: s.redirectSignInTo });
          return res.end();
        }
        res.setHeader("content-type", "text/html; charset=utf-8");
        return res.end(signInPage);
      }
      if (url.pathname === "/elsewhere/signin") {
        res.setHeader("content-type", "text/html; charset=utf-8");
        return res.end(signInPage);
      }
      if (url.pathname === "/apiv2/user/getClientDeviceId") {
        return json({ result: 1, data: { device_id: 501, member_id: 0, username: "", usericon: null, login_way: 1, user_token: "device-token-1" } });
      }
      if (url.pathname === "/apiv2/user/getBaseInfo") {
        const token = JSON.parse(body || "{}").user_token;
        return json(token === "fake-token+1" ? { result: 1, data: { member_id: 42, username: "测试用户", usericon: null, login_way: 2 } } : { result: -1000 });
      }
      if (url.pathname.startsWith("/api/client")) return res.end("1");
      res.statusCode = 404;
      res.end();
    });
  });
  await new Promise((r) => s.server.listen(0, "127.0.0.1", r));
  s.port = s.server.address().port;
  return s;
}

// ---- the application under test, driven through its automation socket ------------------------

class App {
  constructor(env) {
    this.home = mkdtempSync(join(tmpdir(), "tidewell signin 测试-"));
    for (const d of [".tidewell", "config", "data", "cache", "registry", "run"]) mkdirSync(join(this.home, d), { recursive: true });
    writeFileSync(join(this.home, ".tidewell", "vorsk"), VORSK);
    this.socket = join(this.home, "run", "automation.sock");
    this.child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", app], {
      env: {
        ...process.env,
        HOME: this.home,
        USERPROFILE: this.home,
        XDG_CONFIG_HOME: join(this.home, "config"),
        XDG_DATA_HOME: join(this.home, "data"),
        XDG_CACHE_HOME: join(this.home, "cache"),
        XDG_RUNTIME_DIR: join(this.home, "run"),
        TIDEWELLTOOL_REGISTRY_DIR: join(this.home, "registry"),
        TIDEWELLTOOL_AUTOMATION_SOCKET: this.socket,
        NO_AT_BRIDGE: "1",
        ...env,
      },
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.output = "";
    this.child.stdout.on("data", (d) => (this.output += d));
    this.child.stderr.on("data", (d) => (this.output += d));
    this.exited = new Promise((r) => this.child.on("exit", r));
  }

  async connect() {
    for (let i = 0; i < 150 && !this.conn; i++) {
      if (existsSync(this.socket)) {
        this.conn = await new Promise((res) => {
          const c = connect(this.socket, () => res(c));
          c.on("error", () => res(null));
        });
      }
      if (!this.conn) await sleep(100);
    }
    assert.ok(this.conn, "automation socket never came up:\n" + this.output);
    this.buffer = "";
    this.waiting = [];
    this.conn.on("close", () => {
      for (const w of this.waiting.splice(0)) w({ error: "the application went away\n" + this.output });
    });
    this.conn.on("data", (d) => {
      this.buffer += d;
      let nl;
      while ((nl = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        this.waiting.shift()?.(JSON.parse(line));
      }
    });
  }

  // An answer, or an error when the application goes away or does not answer in time.
  request(req, timeoutMs = 20000) {
    return new Promise((r) => {
      const timer = setTimeout(() => r({ error: `no answer to ${req.op} within ${timeoutMs} ms\n${this.output}` }), timeoutMs);
      this.waiting.push((v) => (clearTimeout(timer), r(v)));
      this.conn.write(JSON.stringify(req) + "\n");
    });
  }

  async eval(js) {
    const r = await this.request({ op: "eval", js });
    if ("error" in r) throw new Error(r.error);
    return r.ok;
  }

  async until(what, fn, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        last = await fn();
        if (last) return last;
      } catch (e) {
        last = String(e);
      }
      await sleep(100);
    }
    assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})\n${this.output}`);
  }

  async windows() {
    const r = await this.request({ op: "windows" });
    if ("error" in r) throw new Error(r.error);
    return r.ok;
  }

  async stop() {
    this.conn?.destroy();
    if (this.child.exitCode === null && this.child.signalCode === null) {
      try {
        process.kill(-this.child.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
      await Promise.race([this.exited, sleep(3000)]);
    }
    try {
      rmSync(this.home, { recursive: true, force: true, maxRetries: 30, retryDelay: 200 });
    } catch (e) {
      console.error(`warning: could not remove ${this.home}: ${e.message}`);
    }
  }
}

async function startApp(service) {
  const a = new App({
    TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: `http://127.0.0.1:${service.port}/apiv2`,
    TIDEWELLTOOL_REPORT_SERVICE_ROOT: `http://127.0.0.1:${service.port}`,
    TIDEWELLTOOL_LOGIN_CALLBACK_HOST: CALLBACK_HOST,
    // Everything else the page may ask for stays on loopback too (it answers 404 there).
    TIDEWELLTOOL_CDN_BASE_URL: `http://127.0.0.1:${service.port}/ruvoza/kvztidewell/`,
  });
  await a.connect();
  await a.until("the page", () => a.eval("return !!window.__TIDEWELL__ && document.readyState === 'complete'"));
  // Record every "login-success" the main page receives, then open the sign-in window from it.
  await a.eval(`
    window.__signins = [];
    window.__TIDEWELL__.listen("login-success", (e) => window.__signins.push(e.payload));
    await window.__TIDEWELL__.invoke("open_login_window", {});
    return true;`);
  return a;
}

let service;
before(async () => {
  if (!skip) service = await startAccountService();
});
after(() => service?.server.close());

test("the account service's page signs the user in through the callback", { skip }, async () => {
  service.redirectSignInTo = null;
  service.requests.length = 0;
  const a = await startApp(service);
  try {
    const got = await a.until("login-success in the main page", () => a.eval("return window.__signins.length ? window.__signins : null"));
    assert.deepEqual(got, [{ user_token: "fake-token+1", expire_time: 1700000000 }]);
    await a.until("the sign-in window to close", async () => !(await a.windows()).some((w) => w.label === "login"));
    assert.ok(!service.requests.some((r) => r.path === "/login-callback"), "the callback address is never loaded");
  } finally {
    await a.stop();
  }
});

test("the same callback from a page of another host is refused", { skip }, async () => {
  // The sign-in address sends the window on to another host (localhost is another origin than
  // 127.0.0.1), whose page goes to the callback address itself.
  const callback = `https://${CALLBACK_HOST}/login-callback`;
  service.redirectSignInTo = `http://localhost:${service.port}/elsewhere/signin?callback=${encodeURIComponent(callback)}`;
  service.requests.length = 0;
  const a = await startApp(service);
  try {
    await a.until("the other host's page", () => service.requests.some((r) => r.path === "/elsewhere/signin"));
    await sleep(1500); // the page's own navigation attempt, 200 ms after load
    assert.deepEqual(await a.eval("return window.__signins"), []);
    const login = (await a.windows()).find((w) => w.label === "login");
    assert.ok(login, "the sign-in window stays open");
    assert.ok(login.url.startsWith(`http://localhost:${service.port}/elsewhere/signin`), login.url);
  } finally {
    service.redirectSignInTo = null;
    await a.stop();
  }
});
