#!/usr/bin/env node
// Pictures of the home banner at chosen moments of its running time, from two builds of ours side by
// side (a check of the look, not a test): each picture is "earlier build | this build", with the share
// of pixels that differ.
//
//   node bench/banner-shots.mjs --before PATH --after PATH --out DIR [--times 1515,3315,...]
//   --whole: the whole window (its corners and shadow) instead of the banner alone
//   --size WxH: the window asked for this size first (GTK keeps it within the minimum)
//
// A build whose page offers the banner's clock (window.__TIDEWELL_BANNER__) is held at each moment. An
// earlier build, whose loops are CSS animations, is started afresh for each moment, run up to it, and
// then every animation is paused at that moment of the banner's clock (its origin is the orbit's start
// time) and the page's timers are stopped. Both show the moment as the orbit's step that holds it. The
// streaks' random places are pinned so that the two pictures can match.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { deflateSync, inflateSync } from "node:zlib";
import { makeHome } from "../tests/e2e/support/app.mjs";
import { answerInOrder, arg, connectWhenReady } from "./support.mjs";

const before = resolve(arg("before", ""));
const after = resolve(arg("after", "build/tidewell-app-under-test"));
const out = resolve(arg("out", "banner-shots"));
const times = arg("times", "1515,3315,3825,4215,9555,20115")
  .split(",")
  .map(Number);
const whole = process.argv.includes("--whole");
const size = arg("size", "").split("x").map(Number);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class App {
  constructor(bin) {
    ({ home: this.home, socket: this.socket, env: this.env } = makeHome("tw-banner-shots-"));
    this.child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", bin], {
      env: { ...process.env, ...this.env, GDK_BACKEND: "x11" },
      detached: true,
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.err = "";
    this.child.stderr.on("data", (d) => (this.err = (this.err + d).slice(-4000)));
  }
  async open() {
    this.conn = await connectWhenReady(this.socket, 100);
    if (!this.conn) throw new Error(`no automation socket\n${this.err}`);
    this.waiting = [];
    this.conn.on("close", () => {
      for (const w of this.waiting.splice(0)) w({ error: `the application went away\n${this.err}` });
    });
    answerInOrder(this.conn, this.waiting);
    for (let i = 0; i < 300; i++) {
      try {
        if (await this.eval("return location.protocol === 'tidewell:' && !!document.querySelector('#root h1')")) return;
      } catch {
        // Not ready yet.
      }
      await sleep(100);
    }
    throw new Error(`the home page never showed\n${this.err}`);
  }
  async resize() {
    if (size.length !== 2 || !size.every((v) => v > 0)) return;
    await this.request({ op: "resize", label: "main", width: size[0], height: size[1] });
    const w = size[0];
    for (let i = 0; i < 100 && (await this.eval("return window.innerWidth")) !== w; i++) await sleep(100);
    await sleep(500);
  }
  request(req) {
    return new Promise((r) => {
      this.waiting.push(r);
      this.conn.write(JSON.stringify(req) + "\n");
    });
  }
  async eval(js) {
    const r = await this.request({ op: "eval", label: "main", js });
    if ("error" in r) throw new Error(r.error);
    return r.ok;
  }
  async stop() {
    this.conn?.destroy();
    try {
      process.kill(-this.child.pid, "SIGTERM");
    } catch {
      // Gone.
    }
    await sleep(1500);
    try {
      process.kill(-this.child.pid, "SIGKILL");
    } catch {
      // Gone.
    }
    rmSync(this.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 200 });
  }
}

// Also hides what may float over the page meanwhile (the device start-up overlay, dialogs, toasts).
const PIN_STREAKS = `document.querySelectorAll('.tw-streak').forEach((s, i) => (s.style.left = ['22%', '71%'][i]));
  document.head.insertAdjacentHTML('beforeend', '<style>#root [style*="z-index"], body > :not(#root):not(script) { display: none !important }</style>');`;
const BANNER_BOX = `const r = document.querySelector('#root section').getBoundingClientRect(); return { x: r.x + 4, y: r.y + 4, w: r.width, h: r.height };`;

// The earlier build: run a little past the moment (its timers run late on a busy machine), then stop
// the page's timers and set every animation to the moment, each counted from where the banner's clock
// puts its start: the orbit and the streaks from the banner's start, the card, its loops and the flash
// from the last change of the featured label, a slogan from its change; a pulse from its own start.
const FREEZE_CSS = (ms) => `
  const step = Math.floor(${ms} / 30) * 30 + 0.5;
  const orbit = document.querySelector('.tw-orbit-turn').getAnimations()[0];
  const origin = orbit.startTime;
  const elapsed = () => document.timeline.currentTime - origin;
  if (elapsed() > ${ms}) return { late: elapsed() };
  await new Promise((r) => setTimeout(r, ${ms} - elapsed() + 200));
  const last = setTimeout(() => {}, 0);
  for (let i = 0; i <= last; i++) { clearTimeout(i); clearInterval(i); }
  const feature = Math.floor(step / 3000) * 3000, slogan = Math.floor(step / 3500) * 3500;
  const startOf = (a) => {
    const el = a.effect.target, name = a.animationName;
    if (name === 'tw-card-out' || name === 'tw-flash') return feature;
    if (name === 'tw-card-in') return feature + 600;
    if (name === 'tw-slogan-out') return slogan;
    if (name === 'tw-slogan-in') return slogan + 500;
    if (['tw-glow', 'tw-ray', 'tw-pulse'].includes(name) && el.closest('.right-12')) return feature >= 3000 ? feature + (step - feature < 600 ? 0 : 600) : 0;
    if (name === 'tw-orbit-turn' || name === 'tw-streak') return 0;
    return null;
  };
  const all = document.getAnimations();
  for (const a of all) {
    const start = startOf(a);
    a.pause();
    a.currentTime = start === null ? origin + step - a.startTime : step - start;
  }
  ${PIN_STREAKS}
  return { at: elapsed(), animations: all.length };`;

async function shot(app, path) {
  await sleep(400);
  const r = await app.request({ op: "snapshot", label: "main", path });
  if (!("ok" in r)) throw new Error(JSON.stringify(r));
}

// --- PNG in and out (8-bit RGB or RGBA, not interlaced): enough for the engine's snapshots ---------
function readPng(path) {
  const b = readFileSync(path);
  let pos = 8;
  let w, h, type;
  const idat = [];
  while (pos < b.length) {
    const len = b.readUInt32BE(pos);
    const kind = b.toString("latin1", pos + 4, pos + 8);
    const data = b.subarray(pos + 8, pos + 8 + len);
    if (kind === "IHDR") [w, h, type] = [data.readUInt32BE(0), data.readUInt32BE(4), data[9]];
    if (kind === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const bpp = type === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(idat));
  const px = Buffer.alloc(w * h * 4);
  const stride = w * bpp;
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? line[i - bpp] : 0, up = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      const p = a + up - c, pa = Math.abs(p - a), pb = Math.abs(p - up), pc = Math.abs(p - c);
      const pred = [0, a, up, (a + up) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? up : c][f];
      line[i] = (line[i] + pred) & 255;
    }
    for (let x = 0; x < w; x++) {
      for (let k = 0; k < 3; k++) px[(y * w + x) * 4 + k] = line[x * bpp + k];
      px[(y * w + x) * 4 + 3] = bpp === 4 ? line[x * bpp + 3] : 255;
    }
    prev = line;
  }
  return { w, h, px };
}
function writePng(path, { w, h, px }) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const x of buf) c = crcTable[(c ^ x) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (kind, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(kind, "latin1"), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const raw = Buffer.alloc(h * (w * 4 + 1));
  for (let y = 0; y < h; y++) px.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  const sig = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  writeFileSync(path, Buffer.concat([sig, chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]));
}
const crop = (img, { x, y, w, h }) => {
  const px = Buffer.alloc(w * h * 4);
  for (let r = 0; r < h; r++) img.px.copy(px, r * w * 4, ((y + r) * img.w + x) * 4, ((y + r) * img.w + x + w) * 4);
  return { w, h, px };
};
/** Left | gap | right, and the share of pixels whose colour differs by more than 48 in a channel. */
function sideBySide(a, b) {
  const gap = 8, w = a.w + gap + b.w, h = Math.max(a.h, b.h);
  const px = Buffer.alloc(w * h * 4, 255);
  let differ = 0;
  for (let y = 0; y < h; y++) {
    a.px.copy(px, y * w * 4, y * a.w * 4, (y + 1) * a.w * 4);
    b.px.copy(px, (y * w + a.w + gap) * 4, y * b.w * 4, (y + 1) * b.w * 4);
    for (let x = 0; x < a.w; x++) {
      const i = (y * a.w + x) * 4;
      if ([0, 1, 2].some((k) => Math.abs(a.px[i + k] - b.px[i + k]) > 48)) differ++;
    }
  }
  return { img: { w, h, px }, differ: differ / (a.w * a.h) };
}

// --- the run --------------------------------------------------------------------------------------
mkdirSync(out, { recursive: true });
const box = {};
const lines = [];
try {
  const a = new App(after);
  try {
    await a.open();
    await a.resize();
    if (!(await a.eval("return !!window.__TIDEWELL_BANNER__"))) throw new Error(`${after} offers no banner clock`);
    Object.assign(box, await a.eval(BANNER_BOX));
    await a.eval(PIN_STREAKS);
    for (const ms of times) {
      await a.eval(`window.__TIDEWELL_BANNER__.hold(${ms});`);
      await shot(a, join(out, `after-${ms}.png`));
    }
  } finally {
    await a.stop();
  }
  for (const ms of times) {
    const b = new App(before);
    try {
      await b.open();
      await b.resize();
      // A build with the clock (a change of the frame, say) is held as this one is.
      const held = await b.eval("return !!window.__TIDEWELL_BANNER__");
      if (held) await b.eval(`${PIN_STREAKS} window.__TIDEWELL_BANNER__.hold(${ms});`);
      const r = held ? {} : await b.eval(FREEZE_CSS(ms));
      if (r.late !== undefined) throw new Error(`the earlier build was already at ${r.late} ms; choose later moments`);
      await shot(b, join(out, `before-${ms}.png`));
    } finally {
      await b.stop();
    }
    const area = { x: Math.round(box.x), y: Math.round(box.y), w: Math.round(box.w), h: Math.round(box.h) };
    const [l, r] = ["before", "after"].map((k) => readPng(join(out, `${k}-${ms}.png`))).map((img) => (whole ? img : crop(img, area)));
    const { img, differ } = sideBySide(l, r);
    writePng(join(out, `banner-${ms}ms.png`), img);
    lines.push(`banner-${ms}ms.png: ${(differ * 100).toFixed(2)} % of the ${whole ? "window" : "banner"}'s pixels differ`);
    console.error(lines.at(-1));
  }
  writeFileSync(join(out, "README.txt"), `Left: ${before}\nRight: ${after}\n\n${lines.join("\n")}\n`);
  console.log(lines.join("\n"));
} catch (e) {
  console.error(e.stack || String(e));
  process.exitCode = 1;
}
