// The application under test for the end-to-end suites: tidewell-app-under-test started under Xvfb in a
// temporary HOME and driven through its test-only automation socket. Standard library only.
//
// TIDEWELL_APP_UNDER_TEST points at the executable (default: build/tidewell-app-under-test).
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { connect } from "node:net";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
export const app = process.env.TIDEWELL_APP_UNDER_TEST || join(repo, "build", "tidewell-app-under-test");
const artifacts = join(repo, "test-artifacts", "e2e");
const haveXvfb = spawnSync("sh", ["-c", "command -v xvfb-run"]).status === 0;
/** The reason to skip the suite, or false. */
const missing = !existsSync(app) ? `no ${app} (build it first)` : !haveXvfb ? "xvfb-run missing" : false;
// Under CI (and make test) the window must be tested: what would skip the suite fails it instead.
const required = ["CI", "TIDEWELL_REQUIRE_DISPLAY"].some((k) => process.env[k] && !["0", "false"].includes(process.env[k]));
if (missing && required) throw new Error(`the window tests cannot run: ${missing}; CI or TIDEWELL_REQUIRE_DISPLAY is set, so this fails`);
export const skip = missing;

/** The cached device id every test HOME starts with, so no companion library is needed. */
export const VORSK = "0123456789ABCDEF0123456789ABCDEF";
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A fresh temporary HOME with the folders and the cached device id the application expects, and the
 * environment that points the application into it (its automation socket included).
 */
export function makeHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  for (const d of [".tidewell", "config", "data", "cache", "registry", "run"]) mkdirSync(join(home, d), { recursive: true });
  writeFileSync(join(home, ".tidewell", "vorsk"), VORSK);
  const socket = join(home, "run", "automation.sock");
  const env = {
    HOME: home,
    USERPROFILE: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    TIDEWELLTOOL_REGISTRY_DIR: join(home, "registry"),
    TIDEWELLTOOL_AUTOMATION_SOCKET: socket,
    NO_AT_BRIDGE: "1",
  };
  return { home, socket, env };
}

/** Starts a server on a port of 127.0.0.1 the OS picks; answers that port. */
export function listen(server) {
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r(server.address().port)));
}

/** A request's whole body as text. */
export function readBody(req) {
  return new Promise((r) => {
    let b = "";
    req.on("data", (c) => (b += c));
    req.on("end", () => r(b));
  });
}

export class App {
  /**
   * `env` is added to the child's environment (or a function of the temporary HOME that answers
   * it); `homePrefix` names that HOME; `prepare(home)` runs before the application starts (to lay
   * out a deployment, say).
   */
  constructor(env, homePrefix = "tidewell e2e 测试-", prepare = null) {
    ({ home: this.home, socket: this.socket, env: this.homeEnv } = makeHome(homePrefix));
    if (typeof env === "function") env = env(this.home);
    prepare?.(this.home);
    this.child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", app], {
      env: { ...process.env, ...this.homeEnv, ...env },
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.output = "";
    this.child.stdout.on("data", (d) => (this.output += d));
    this.child.stderr.on("data", (d) => (this.output += d));
    this.exited = new Promise((r) => this.child.on("exit", (code) => r(code)));
  }

  async connect() {
    for (let i = 0; i < 150 && !this.conn; i++) {
      if (existsSync(this.socket)) {
        this.conn = await new Promise((res) => {
          const c = connect(this.socket, () => res(c));
          c.on("error", () => res(null)); // not listening yet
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

  /** Runs a function body in the page (it may await) and answers its JSON value. */
  eval(js) {
    return this.evalIn("main", js);
  }

  /** The same in the page of another window. */
  async evalIn(label, js) {
    const r = await this.request({ op: "eval", label, js });
    if ("error" in r) throw new Error(r.error);
    return r.ok;
  }

  /** Polls until `check` (a function body run in the page, or a function here) answers a true value. */
  async until(what, check, timeoutMs = 15000) {
    const probe = typeof check === "string" ? () => this.eval(check) : check;
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        last = await probe();
        if (last) return last;
      } catch (e) {
        last = String(e);
      }
      await sleep(100);
    }
    assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})\n${this.output}`);
  }

  state() {
    return this.eval("return window.__TIDEWELL_STATE__ ? window.__TIDEWELL_STATE__() : null");
  }

  text() {
    return this.eval("return document.body.innerText");
  }

  click(selector) {
    return this.eval(`const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return false; e.click(); return true;`);
  }

  /** The call log of application commands (see docs/automation.md), entries after `since`. */
  async calls(since = 0) {
    const r = await this.request({ op: "calls", since });
    if ("error" in r) throw new Error(r.error);
    return r.ok;
  }

  async windows() {
    const r = await this.request({ op: "windows" });
    if ("error" in r) throw new Error(r.error);
    return r.ok;
  }

  /**
   * Waits until the page's entry animations (0.25–0.6 s, later while the page is still starting) have
   * ended; endless ones aside. Only a picture depends on it, so after `capMs` it goes on regardless.
   */
  async settle(capMs = 15000) {
    const moving = `return document.getAnimations().some((x) =>
      x.playState === 'running' && x.effect?.getComputedTiming().iterations !== Infinity)`;
    const end = Date.now() + capMs;
    while (Date.now() < end && (await this.eval(moving).catch(() => false))) await sleep(100);
  }

  /** Saves a screenshot of the main window to test-artifacts/e2e/, once its animations have settled. */
  async snapshot(name) {
    mkdirSync(artifacts, { recursive: true });
    await this.settle();
    const r = await this.request({ op: "snapshot", path: join(artifacts, name) });
    assert.ok("ok" in r, JSON.stringify(r));
  }

  async stop() {
    this.conn?.destroy();
    // The whole group is ours: xvfb-run, Xvfb, the application and WebKit's helpers.
    try {
      process.kill(-this.child.pid, "SIGTERM");
    } catch {
      // Already gone.
    }
    await Promise.race([this.exited, sleep(3000)]);
    for (let i = 0; i < 50 && groupAlive(this.child.pid); i++) await sleep(100);
    // WebKit's helper processes may still be writing their caches for a moment.
    removeTree(this.home);
  }
}

/** Starts the application and waits until `readyJs` (run in the page) answers true. */
export async function launch(env, readyJs, homePrefix, prepare) {
  const a = new App(env, homePrefix, prepare);
  await a.connect();
  await a.until("the page", readyJs);
  return a;
}

// WebKit's helpers may outlive the application by a moment and still write their caches; a leftover
// temporary folder must not fail the test or keep the run waiting.
function removeTree(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 30, retryDelay: 200 });
  } catch (e) {
    console.error(`warning: could not remove ${dir}: ${e.message}`);
  }
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}
