#!/usr/bin/env node
// The logs tab benchmark (a measurement, not a test): how long "日志中心" takes to show its entries
// when they hold very long lines (a stack trace or a JSON dump printed as one line) against the same
// number of short lines, in the real window under Xvfb. The lines arrive as the back end's
// "deploy:error" events do (the wizard listens and adds each to the log list); then the dashboard's
// logs tab is chosen and timed until two frames have passed (layout and paint done).
// Rounds are interleaved (short, long, short, long, …) in one application; the list is cleared
// before each. Prints min and median of each and the ratio long / short.
//
//   node bench/logs-bench.mjs [--build DIR] [--app PATH] [--runs N] [--lines K] [--mb M]
//   --app: another build of the application (an earlier one, for before/after figures)
import { join, resolve } from "node:path";
import { existsSync } from "node:fs";
import { arg, repo } from "./support.mjs";

const build = resolve(repo, arg("build", "build"));
const app = resolve(arg("app", join(build, "tidewell-app-under-test")));
const runs = Number(arg("runs", "5"));
const lines = Number(arg("lines", "3"));
const mb = Number(arg("mb", "20"));
if (!existsSync(app)) {
  console.error(`missing ${app}: cmake --build ${build} --target tidewell-app-under-test`);
  process.exit(2);
}
process.env.TIDEWELL_APP_UNDER_TEST = app;
const { launch } = await import("../tests/e2e/support/app.mjs");

// Nothing outside is reached: every service points at a closed loopback port.
const nowhere = "http://127.0.0.1:9";
const a = await launch(
  {
    TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: nowhere + "/apiv2",
    TIDEWELLTOOL_REPORT_SERVICE_ROOT: nowhere,
    TIDEWELLTOOL_CDN_BASE_URL: nowhere + "/ruvoza/kvztidewell/",
  },
  "return !!window.__TIDEWELL_STATE__ && document.readyState === 'complete'",
  "tidewell logs bench-",
);

// A long wait per step: before the bound, one round took tens of seconds.
async function page(js, timeoutMs = 600000) {
  const r = await a.request({ op: "eval", label: "main", js }, timeoutMs);
  if ("error" in r) throw new Error(r.error);
  return r.ok;
}

const untilJs = (cond) => `for (let i = 0; i < 600 && !(${cond}); i++) await new Promise((r) => setTimeout(r, 50));
  if (!(${cond})) throw new Error("timed out: " + ${JSON.stringify(cond)});`;

/** One round: clear the list, feed `lines` lines of `bytes` each, then time the logs tab. */
async function round(bytes) {
  return page(`
    const go = async (hash, sel) => { location.hash = hash; ${untilJs("document.querySelector(sel)")} };
    await go("#/dashboard", "[data-dashboard-tab=logs]");
    document.querySelector("[data-dashboard-tab=logs]").click();
    ${untilJs("document.querySelector('[data-log-list]')")}
    [...document.querySelectorAll("button")].find((b) => b.textContent.includes("清空日志")).click();
    await go("#/deploy", "[data-testid=deploy-wizard]");
    await new Promise((r) => setTimeout(r, 200));
    const unit = "at Object.<anonymous> (/srv/app/node_modules/pkg/lib/index.js:120:17) ";
    const line = unit.repeat(Math.max(1, Math.ceil(${bytes} / unit.length))).slice(0, ${bytes});
    for (let i = 0; i < ${lines}; i++) window.__TIDEWELL__.__emit("deploy:error", { step: 3, message: "BENCH " + i + " " + line });
    await go("#/dashboard", "[data-dashboard-tab=logs]");
    await new Promise((r) => setTimeout(r, 300));
    const t0 = performance.now();
    document.querySelector("[data-dashboard-tab=logs]").click();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const ms = performance.now() - t0;
    const rows = [...document.querySelectorAll("[data-log-level=error]")].filter((e) => e.textContent.includes("BENCH ")).length;
    return { ms, rows };
  `);
}

const stats = (xs) => {
  const s = [...xs].sort((p, q) => p - q);
  return { min: s[0], median: s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2 };
};

const short = [];
const long = [];
const longBytes = Math.round(mb * 1024 * 1024);
try {
  await round(80); // warm-up: the pages' code loaded once
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? [[long, longBytes], [short, 80]] : [[short, 80], [long, longBytes]];
    for (const [into, bytes] of order) {
      const r = await round(bytes);
      if (r.rows !== lines) throw new Error(`expected ${lines} error rows, saw ${r.rows}`);
      into.push(r.ms);
    }
  }
} finally {
  await a.stop();
}

const s = stats(short);
const l = stats(long);
const f = (x) => x.toFixed(1).padStart(9);
console.log(`logs tab: ${lines} lines each, ${runs} rounds interleaved (${app})`);
console.log(`${"".padEnd(20)}    min ms   median ms`);
const row = (label, min, median) => console.log(`${label.padEnd(20)} ${f(min)}   ${f(median)}`);
row("short lines (80 B)", s.min, s.median);
row(`long lines (${mb} MB)`, l.min, l.median);
row("ratio long / short", l.min / s.min, l.median / s.median);
