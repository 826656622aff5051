#!/usr/bin/env node
// The window benchmark (a measurement, not a test): our application on its home page against a bare
// GTK + WebKitGTK window with a custom scheme and a message handler (bench/bare_window.cpp), both on
// one private Xvfb display, one at a time, interleaved (ours, bare, dot; bare, dot, ours; …), each in a
// fresh temporary HOME. "dot" is the bare window turning one dot as our orbit does (the least the
// banner can cost). Prints min and median of every figure and the ratio ours / bare.
//
//   node bench/window-bench.mjs [--build DIR] [--runs N] [--idle-from S] [--idle-to S] [--hidden S]
//   node bench/window-bench.mjs --long MINUTES [--sample S]     # memory curve of ours and bare, side by side
//   --ours PATH, --dist DIR: another build of ours (an earlier one, for before/after figures)
//   --ours-env K=V,K=V: extra environment for ours and the one-dot window (to compare WebKit settings)
//   --also NAME=PATH,NAME=PATH: in the long mode, more builds of ours beside it (variants side by side)
//   node bench/window-bench.mjs --breakdown [--runs N]   # idle CPU with each banner loop left out in turn
//   --breakdown --css "NAME=CSS|NAME=CSS": instead, the page with each of these style sheets added
//   --breakdown --also NAME=PATH: another build of ours beside them (an earlier one)
//
// Figures per run: start-up (spawn to the first call from the page reaching the back end), private
// memory of the process tree (the program and its WebKit helpers) at 10 s, idle CPU of that tree and
// of the X server between --idle-from and --idle-to seconds after spawn, the same while the window is
// hidden (ours only), the `greet` round trip (5 batches of 100 calls, home page), and the JS the page
// loaded at start (resource entries matched to frontend/dist). The idle window of ours starts no
// earlier than the end of its device start-up (the overlay's spinner is not the idle page); it lasts
// --idle-to minus --idle-from seconds in every run.
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { makeHome } from "../tests/e2e/support/app.mjs";
import { answerInOrder, arg, connectWhenReady, repo } from "./support.mjs";

const build = resolve(repo, arg("build", "build"));
const runs = Number(arg("runs", "3"));
const idleFrom = Number(arg("idle-from", "10"));
const idleTo = Number(arg("idle-to", "30"));
const hiddenFor = Number(arg("hidden", "10"));
const longMinutes = Number(arg("long", "0"));
const sampleEvery = Number(arg("sample", "30"));
const breakdown = process.argv.includes("--breakdown");
// The page's JS budget in bytes: what the page may load in all.
const JS_BUDGET_BYTES = 716006;
const CLK_TCK = 100;

const ours = resolve(arg("ours", join(build, "tidewell-app-under-test")));
const distDir = resolve(arg("dist", join(repo, "frontend", "dist")));
// "K=V,K=V" options as [K, V] pairs (a value may itself hold "=").
const keyValues = (name) =>
  arg(name, "")
    .split(",")
    .filter(Boolean)
    .map((kv) => [kv.slice(0, kv.indexOf("=")), kv.slice(kv.indexOf("=") + 1)]);
const oursEnv = Object.fromEntries(keyValues("ours-env"));
const bare = join(build, "bench-bare-window");
const also = keyValues("also").map(([label, path]) => ({ label, bin: resolve(path) }));
for (const p of [ours, bare, ...also.map((a) => a.bin)])
  if (!existsSync(p)) {
    console.error(`missing ${p}: cmake --build ${build} --target tidewell-app-under-test bench-bare-window`);
    process.exit(2);
  }

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowUs = () => Number(process.hrtime.bigint() / 1000n); // CLOCK_MONOTONIC, as the programs print

// --- the display and the session bus, shared by every run -----------------------------------------

const helpers = [];
async function startXvfb() {
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  helpers.push(x);
  let text = "";
  x.stdio[3].on("data", (d) => (text += d));
  for (let i = 0; i < 100 && !text.includes("\n"); i++) await sleep(50);
  if (!text.trim()) throw new Error("Xvfb did not start");
  return { display: `:${text.trim()}`, pid: x.pid };
}
async function startBus() {
  const b = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  helpers.push(b);
  let text = "";
  b.stdout.on("data", (d) => (text += d));
  for (let i = 0; i < 100 && !text.includes("\n"); i++) await sleep(50);
  return text.trim();
}

// --- /proc ---------------------------------------------------------------------------------------

function procStat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
}
function tree(root) {
  const parent = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    const st = procStat(d);
    if (st) parent.set(Number(d), st.ppid);
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [p, pp] of parent) if (pp === out[i]) out.push(p);
  return out;
}
const cpuTicks = (pids) => pids.reduce((a, p) => a + (procStat(p)?.ticks ?? 0), 0);
function privateKiB(pids) {
  let kib = 0;
  for (const p of pids) {
    try {
      const t = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      for (const m of t.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) kib += Number(m[1]);
    } catch {
      // Gone meanwhile.
    }
  }
  return kib;
}

// --- one program -----------------------------------------------------------------------------------

class Program {
  constructor(kind, env, { bin = kind === "ours" ? ours : bare, label = kind } = {}) {
    this.kind = kind;
    this.label = label;
    ({ home: this.home, socket: this.socket, env: this.homeEnv } = makeHome(`tw-winbench-${kind}-`));
    this.t0 = nowUs();
    this.epoch0 = performance.timeOrigin + performance.now();
    this.assets = [];
    this.child = spawn(bin, kind === "dot" ? ["--dot"] : [], {
      env: {
        ...process.env,
        ...env,
        ...(kind === "bare" ? {} : oursEnv),
        ...this.homeEnv,
        TIDEWELLTOOL_TRACE: "1",
        TIDEWELLTOOL_TRACE_FIRST_CALL: "1", // the name in earlier builds
        GDK_BACKEND: "x11",
      },
      detached: true,
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.out = "";
    this.err = "";
    this.waiting = [];
    this.child.stderr.on("data", (d) => (this.err = (this.err + d).slice(-4000)));
    this.firstCall = new Promise((res) => (this.gotFirst = res));
    this.child.stdout.on("data", (d) => this.lines(d, kind !== "ours"));
  }

  lines(d, answers) {
    this.out += d;
    let nl;
    while ((nl = this.out.indexOf("\n")) >= 0) {
      const line = this.out.slice(0, nl);
      this.out = this.out.slice(nl + 1);
      const m = /^first-call (\d+)$/.exec(line);
      const a = /^asset (\S+) (\d+)$/.exec(line);
      if (m) this.gotFirst(Number(m[1]));
      else if (a) this.assets.push({ path: a[1], bytes: Number(a[2]), at: (nowUs() - this.t0) / 1e6 });
      else if (answers && line.startsWith("{")) this.waiting.shift()?.(JSON.parse(line));
    }
  }

  async open() {
    if (this.kind === "ours") {
      this.conn = await connectWhenReady(this.socket, 50);
      if (!this.conn) throw new Error(`no automation socket:\n${this.err}`);
      answerInOrder(this.conn, this.waiting);
    }
  }

  request(req) {
    return new Promise((r, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.kind}: no answer to ${JSON.stringify(req).slice(0, 80)}\n${this.err}`)), 60000);
      this.waiting.push((v) => (clearTimeout(timer), r(v)));
      if (this.kind === "ours") this.conn.write(JSON.stringify(req) + "\n");
      else this.child.stdin.write(req.js.replace(/\n/g, " ") + "\n");
    });
  }
  async eval(js) {
    const r = await this.request({ op: "eval", label: "main", js });
    if ("error" in r) throw new Error(r.error);
    return r.ok;
  }
  async until(js, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      try {
        if (await this.eval(js)) return;
      } catch {
        // Not ready yet.
      }
      await sleep(50);
    }
    throw new Error(`${this.kind}: timed out on ${js}\n${this.err}`);
  }
  /** Sleeps until `s` seconds after spawn. */
  async at(s) {
    const wait = this.t0 / 1000 + s * 1000 - nowUs() / 1000;
    if (wait > 0) await sleep(wait);
  }
  pids() {
    return tree(this.child.pid);
  }
  async stop() {
    this.conn?.destroy();
    try {
      process.kill(-this.child.pid, "SIGTERM");
    } catch {
      // Already gone.
    }
    for (let i = 0; i < 50; i++) {
      try {
        process.kill(-this.child.pid, 0);
      } catch {
        break;
      }
      await sleep(100);
    }
    try {
      process.kill(-this.child.pid, "SIGKILL");
    } catch {
      // Gone.
    }
    rmSync(this.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 200 });
  }
}

const READY = {
  ours: "return location.protocol === 'tidewell:' && document.readyState === 'complete' && !!document.querySelector('#root h1')",
  bare: "return location.protocol === 'bare:' && document.readyState === 'complete'",
};
READY.dot = READY.bare;
// performance.now() is coarse in WebKit: time batches of 100 calls, answer the median batch's mean in µs.
const batches = (call) =>
  `const t = []; for (let b = 0; b < 5; b++) { const s = performance.now(); for (let i = 0; i < 100; i++) await ${call}; t.push((performance.now() - s) * 10); } t.sort((a, b) => a - b); return t[2];`;
const ROUND_TRIP = {
  ours: batches("window.__TIDEWELL__.invoke('greet', { name: 'x' })"),
  bare: batches("window.greet('x')"),
};
ROUND_TRIP.dot = ROUND_TRIP.bare;

function distSizes() {
  const dist = distDir;
  const sizes = new Map();
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else sizes.set(p.slice(dist.length), statSync(p).size);
    }
  };
  if (existsSync(dist)) walk(dist);
  return sizes;
}

async function cpuPercent(prog, xPid, seconds) {
  const pids = prog.pids();
  const a = cpuTicks(pids), ax = cpuTicks([xPid]), t = nowUs();
  await sleep(seconds * 1000);
  const wall = (nowUs() - t) / 1e6;
  return { app: ((cpuTicks(pids) - a) / CLK_TCK / wall) * 100, x: ((cpuTicks([xPid]) - ax) / CLK_TCK / wall) * 100 };
}

async function oneRun(kind, env, xPid, { css = "", idleOnly = false, bin } = {}) {
  const p = new Program(kind, env, bin ? { bin } : {});
  try {
    const first = await Promise.race([p.firstCall, sleep(60000).then(() => null)]);
    if (first === null) throw new Error(`${kind}: no call from the page within 60 s\n${p.err}`);
    const r = { start: (first - p.t0) / 1000 };
    await p.open();
    await p.until(READY[kind]);
    r.navStart = (await p.eval("return performance.timeOrigin")) - p.epoch0;
    if (css) await p.eval(`document.head.insertAdjacentHTML("beforeend", ${JSON.stringify(`<style>${css}</style>`)})`);
    await p.at(10);
    r.mem = privateKiB(p.pids()) / 1024;
    if (kind === "ours") {
      // Scripts the shell served in the first 10 s (a build without the asset trace loaded its one bundle).
      const sizes = distSizes();
      const js = [...sizes].filter(([n]) => n.endsWith(".js"));
      const served = new Map(p.assets.filter((a) => a.path.endsWith(".js")).map((a) => [a.path, a.bytes]));
      r.jsStart = p.assets.length ? [...served.values()].reduce((a, b) => a + b, 0) : js.reduce((a, [, b]) => a + b, 0);
      r.jsAll = js.reduce((a, [, b]) => a + b, 0);
    }
    // The home page is idle once the device start-up has finished and its overlay (with a spinner)
    // is gone: about 8 s after start here, later on a busy machine.
    if (kind === "ours") {
      await p.until("return !window.__TIDEWELL_STATE__ || !window.__TIDEWELL_STATE__().app.isDeviceLoading", 60000);
      r.settled = (nowUs() - p.t0) / 1e6;
    }
    await p.at(idleFrom);
    const idle = await cpuPercent(p, xPid, idleTo - idleFrom);
    r.cpu = idle.app;
    r.xcpu = idle.x;
    if (idleOnly) return r;
    r.rtt = await p.eval(ROUND_TRIP[kind]);
    if (kind === "ours" && hiddenFor > 0) {
      await p.request({ op: "show", label: "main", visible: false });
      await sleep(2000);
      const h = await cpuPercent(p, xPid, hiddenFor);
      r.hiddenCpu = h.app;
      r.hiddenX = h.x;
      await p.request({ op: "show", label: "main", visible: true });
    }
    return r;
  } finally {
    await p.stop();
  }
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const min = (v) => Math.min(...v);
const fmt = (x, d = 1) => (x === undefined || Number.isNaN(x) ? "—" : x.toFixed(d));

async function shortMode(env, xPid) {
  const results = { ours: [], bare: [], dot: [] };
  const kinds = ["ours", "bare", "dot"];
  for (let i = 0; i < runs; i++) {
    const order = kinds.map((_, j) => kinds[(i + j) % kinds.length]);
    for (const kind of order) {
      const r = await oneRun(kind, env, xPid);
      results[kind].push(r);
      console.error(`run ${i + 1} ${kind}: ${JSON.stringify(r, (k, v) => (typeof v === "number" ? Number(v.toFixed(2)) : v))}`);
    }
  }
  const col = (kind, key) => results[kind].map((r) => r[key]).filter((v) => v !== undefined);
  const row = (what, key, unit, d = 1, bareKey = key, base = "bare") => {
    const o = col("ours", key), b = col(base, bareKey);
    const ratio = (f) => (b.length && f(b) > 0 ? fmt(f(o) / f(b), 2) + "×" : "—");
    return `| ${what} | ${fmt(min(o), d)} / ${fmt(median(o), d)} ${unit} | ${b.length ? `${fmt(min(b), d)} / ${fmt(median(b), d)} ${unit}` : "—"} | ${ratio(min)} / ${ratio(median)} |`;
  };
  const js = col("ours", "jsStart"), jsAll = col("ours", "jsAll");
  console.log(`Window benchmark, ${new Date().toISOString().slice(0, 10)}: ${cpus().length} CPUs (${cpus()[0].model.trim()}), load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} at the end;`);
  console.log(`Xvfb 1280x900x24, software rendering; ${runs} runs each, interleaved; idle CPU over ${idleTo - idleFrom} s from ${idleFrom} s after start (ours: or from the end of its device start-up, at ${fmt(min(col("ours", "settled")))}–${fmt(Math.max(...col("ours", "settled")))} s).`);
  console.log("");
  console.log("| what | ours (min / median) | bare WebKitGTK window (min / median) | ratio (min / median) |");
  console.log("|---|---|---|---|");
  console.log(row("start to the first call reaching the back end", "start", "ms", 0));
  console.log(row("of which before the page starts loading", "navStart", "ms", 0));
  console.log(row("idle CPU, home page, program and WebKit processes", "cpu", "% of a core", 2));
  console.log(row("idle CPU of the X server meanwhile", "xcpu", "% of a core", 2));
  console.log(row("idle CPU vs a bare window turning one dot as the orbit does", "cpu", "% of a core", 2, "cpu", "dot"));
  console.log(row("idle CPU, window hidden (ours) vs visible (bare)", "hiddenCpu", "% of a core", 2, "cpu"));
  console.log(row("private memory of all processes at 10 s", "mem", "MiB", 0));
  console.log(row("`greet` round trip (home page vs static page)", "rtt", "µs", 0));
  console.log(row("`greet` round trip vs the one-dot window's page", "rtt", "µs", 0, "rtt", "dot"));
  console.log(
    `| JS loaded at start | ${fmt(min(js), 0)} B | the JS budget: ${JS_BUDGET_BYTES} B | ${fmt(min(js) / JS_BUDGET_BYTES, 2)} |`,
  );
  console.log(`| all JS of the page | ${fmt(min(jsAll), 0)} B | the JS budget: ${JS_BUDGET_BYTES} B | ${fmt(min(jsAll) / JS_BUDGET_BYTES, 2)} |`);
  // What a user downloads: the application without its debug information (kept in the .debug file).
  const shipped = join(build, "TidewellTool");
  if (existsSync(shipped) && existsSync(`${shipped}.debug`)) {
    const debug = statSync(`${shipped}.debug`).size;
    console.log(`| shipped executable (TidewellTool) | ${statSync(shipped).size} B | its debug information, kept apart (compressed): ${debug} B | — |`);
  }
}

// The banner's loops, each held still by a style sheet the benchmark adds to the page (a measuring
// switch only: the class names mark the loops' elements, and `!important` outweighs both the CSS
// animations and any style set from script). Each holds its element at rest.
const still = (sel, rest) => `${sel} { animation: none !important; ${rest} }`;
const LOOPS = [
  ["orbit (dots turning)", still(".tw-orbit-turn", "transform: none !important;")],
  ["dot pulse", still(".tw-pulse", "transform: none !important;")],
  ["dot ripple", still(".tw-ripple", "transform: none !important; opacity: 0 !important;")],
  ["card glow", still(".tw-glow", "transform: none !important; opacity: 0.5 !important;")],
  ["card rays", still(".tw-ray", "opacity: 0 !important;")],
  ["card dot", still(".tw-pulse-slow", "transform: none !important;")],
  ["streaks", still(".tw-streak", "opacity: 0 !important;")],
  ["flash lines", still(".tw-flash", "opacity: 0 !important;")],
  ["card swap", still(".tw-card-in, .tw-card-out", "transform: none !important; opacity: 1 !important;")],
  ["slogan slides", still(".tw-slogan-in, .tw-slogan-out", "transform: none !important; opacity: 1 !important;")],
];
const ALL_STILL = LOOPS.map(([, css]) => css).join(" ");

// Idle CPU of the home page with each loop held still in turn, against the page as it is and the one-dot
// window, all interleaved.
async function breakdownMode(env, xPid) {
  const given = arg("css", "")
    .split("|")
    .filter(Boolean)
    .map((v) => ({ name: v.slice(0, v.indexOf("=")), kind: "ours", css: v.slice(v.indexOf("=") + 1) }));
  const variants = [
    { name: "as shipped", kind: "ours", css: "" },
    ...(given.length ? given : LOOPS.map(([name, css]) => ({ name: `without ${name}`, kind: "ours", css }))),
    ...(given.length ? [] : [{ name: "every loop held still", kind: "ours", css: ALL_STILL }]),
    ...also.map((a) => ({ name: a.label, kind: "ours", css: "", bin: a.bin })),
    { name: "one-dot window", kind: "dot", css: "" },
  ];
  const cpu = new Map(variants.map((v) => [v.name, []]));
  for (let i = 0; i < runs; i++) {
    for (let j = 0; j < variants.length; j++) {
      const v = variants[(i * 5 + j) % variants.length];
      const r = await oneRun(v.kind, env, xPid, { css: v.css, idleOnly: true, bin: v.bin });
      cpu.get(v.name).push(r.cpu);
      console.error(`run ${i + 1} ${v.name}: ${fmt(r.cpu, 2)} % of a core`);
    }
  }
  const all = cpu.get("as shipped"), dot = cpu.get("one-dot window");
  console.log(`Banner breakdown, ${new Date().toISOString().slice(0, 10)}: ${cpus().length} CPUs (${cpus()[0].model.trim()}), load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} at the end;`);
  console.log(`Xvfb 1280x900x24, software rendering; ${runs} runs each, interleaved; idle CPU over ${idleTo - idleFrom} s from ${idleFrom} s after start or the end of the device start-up.`);
  console.log("");
  console.log("| page | idle CPU (min / median) | vs as shipped (min / median) | vs the one-dot window (min / median) |");
  console.log("|---|---|---|---|");
  const ratio = (a, b) => `${fmt(min(a) / min(b), 2)}× / ${fmt(median(a) / median(b), 2)}×`;
  for (const [name, v] of cpu)
    console.log(`| ${name} | ${fmt(min(v), 1)} / ${fmt(median(v), 1)} % of a core | ${ratio(v, all)} | ${ratio(v, dot)} |`);
}

// All programs side by side for the whole time; private memory sampled every `sampleEvery` s and a
// least-squares slope fitted over the samples after the first minute.
async function longMode(env) {
  const progs = [new Program("ours", env), ...also.map((a) => new Program("ours", env, a)), new Program("bare", env)];
  try {
    for (const p of progs) {
      await p.open();
      await p.until(READY[p.kind]);
    }
    const samples = Object.fromEntries(progs.map((p) => [p.label, []]));
    const end = longMinutes * 60;
    for (let s = 10; s <= end; s += sampleEvery) {
      await progs[0].at(s);
      for (const p of progs) samples[p.label].push([(nowUs() - p.t0) / 60e6, privateKiB(p.pids()) / 1024]);
      console.error(`${fmt(s / 60, 2)} min: ${progs.map((p) => `${p.label} ${fmt(samples[p.label].at(-1)[1])} MiB`).join(", ")}`);
    }
    console.log(`Memory over ${longMinutes} min idle on the home page (${progs.length > 2 ? "all" : "both"} windows side by side on one Xvfb, sampled every ${sampleEvery} s):`);
    console.log("");
    console.log("| program | at 1 min | at the end | growth after the first minute | fitted slope after 1 min |");
    console.log("|---|---|---|---|---|");
    for (const [kind, all] of Object.entries(samples)) {
      const after = all.filter(([m]) => m >= 1);
      const n = after.length;
      const mx = after.reduce((a, [x]) => a + x, 0) / n, my = after.reduce((a, [, y]) => a + y, 0) / n;
      const slope = after.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0) / after.reduce((a, [x]) => a + (x - mx) ** 2, 0);
      const at1 = after[0]?.[1];
      console.log(`| ${kind} | ${fmt(at1)} MiB | ${fmt(all.at(-1)[1])} MiB | ${fmt(all.at(-1)[1] - at1)} MiB | ${fmt(slope, 2)} MiB/min |`);
    }
  } finally {
    for (const p of progs) await p.stop();
  }
}

let exitCode = 0;
try {
  const x = await startXvfb();
  const bus = await startBus();
  const env = { DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus };
  if (longMinutes > 0) await longMode(env);
  else if (breakdown) await breakdownMode(env, x.pid);
  else await shortMode(env, x.pid);
} catch (e) {
  console.error(e.stack || String(e));
  exitCode = 1;
} finally {
  for (const h of helpers) h.kill("SIGTERM");
}
process.exit(exitCode);
