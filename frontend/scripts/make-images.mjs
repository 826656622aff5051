// Draws the app's own artwork (logos, support QR card, provider badges) as PNG
// files under public/. Standard library only; run with `npm run images`.
import { deflateSync } from "node:zlib";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "public");

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function encodePng(w, h, rgba, alpha) {
  const ch = alpha ? 4 : 3;
  const raw = Buffer.alloc((w * ch + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * ch + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const s = (y * w + x) * 4;
      const d = y * (w * ch + 1) + 1 + x * ch;
      raw[d] = rgba[s];
      raw[d + 1] = rgba[s + 1];
      raw[d + 2] = rgba[s + 2];
      if (alpha) raw[d + 3] = rgba[s + 3];
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = alpha ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));
const clamp01 = (v) => Math.max(0, Math.min(1, v));
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// A canvas in unit coordinates (0..1 on the shorter side) painted with signed
// distance shapes; coverage from the distance gives smooth edges at any size.
function canvas(w, h, bg = [0, 0, 0, 0]) {
  const px = new Float32Array(w * h * 4);
  for (let i = 0; i < w * h; i++) px.set(bg, i * 4);
  const unit = Math.min(w, h);
  const paint = (sdf, color) => {
    const aa = 1 / unit;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const u = (x + 0.5) / unit;
        const v = (y + 0.5) / unit;
        const d = sdf(u, v);
        if (d > aa) continue;
        const cov = clamp01(0.5 - d / aa);
        if (cov <= 0) continue;
        const c = typeof color === "function" ? color(u, v) : color;
        const a = (c[3] ?? 1) * cov;
        const i = (y * w + x) * 4;
        const da = px[i + 3];
        const oa = a + da * (1 - a);
        for (let k = 0; k < 3; k++) {
          px[i + k] = oa > 0 ? (c[k] * a + px[i + k] * da * (1 - a)) / oa : 0;
        }
        px[i + 3] = oa;
      }
    }
  };
  const bytes = () => {
    const out = Buffer.alloc(w * h * 4);
    for (let i = 0; i < w * h; i++) {
      for (let k = 0; k < 3; k++) out[i * 4 + k] = Math.round(clamp01(px[i * 4 + k] / 255) * 255);
      out[i * 4 + 3] = Math.round(clamp01(px[i * 4 + 3]) * 255);
    }
    return out;
  };
  return { w, h, paint, bytes };
}

const roundRect = (cx, cy, hw, hh, r) => (u, v) => {
  const qx = Math.abs(u - cx) - hw + r;
  const qy = Math.abs(v - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
};
const circle = (cx, cy, r) => (u, v) => Math.hypot(u - cx, v - cy) - r;
const ring = (cx, cy, r, t) => (u, v) => Math.abs(Math.hypot(u - cx, v - cy) - r) - t;
const intersect = (a, b) => (u, v) => Math.max(a(u, v), b(u, v));
const subtract = (a, b) => (u, v) => Math.max(a(u, v), -b(u, v));
const wave = (y0, amp, freq, phase, thick) => (u, v) =>
  Math.abs(v - (y0 + amp * Math.sin(u * freq + phase))) - thick;
const polygon = (pts) => (u, v) => {
  let d = Infinity;
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [ax, ay] = pts[j];
    const [bx, by] = pts[i];
    const ex = bx - ax, ey = by - ay;
    const t = clamp01(((u - ax) * ex + (v - ay) * ey) / (ex * ex + ey * ey));
    d = Math.min(d, Math.hypot(u - ax - ex * t, v - ay - ey * t));
    if ((ay > v) !== (by > v) && u < ((bx - ax) * (v - ay)) / (by - ay) + ax) inside = !inside;
  }
  return inside ? -d : d;
};
const vgrad = (top, bottom) => (u, v) => [...mix(hex(top), hex(bottom), clamp01(v)), 1];

function logo(size) {
  const c = canvas(size, size);
  const tile = roundRect(0.5, 0.5, 0.46, 0.46, 0.2);
  c.paint(tile, vgrad("#22d3ee", "#4f46e5"));
  c.paint(intersect(circle(0.66, 0.34, 0.1), tile), [255, 255, 255, 0.95]);
  c.paint(intersect(wave(0.56, 0.05, 9, 0.2, 0.035), tile), [255, 255, 255, 1]);
  c.paint(intersect(wave(0.7, 0.045, 9, 1.6, 0.03), tile), [255, 255, 255, 0.75]);
  c.paint(intersect(wave(0.82, 0.04, 9, 3.0, 0.025), tile), [255, 255, 255, 0.5]);
  return encodePng(size, size, c.bytes(), true);
}

function supportCard() {
  const w = 432, h = 392;
  const c = canvas(w, h);
  const U = h; // unit = shorter side
  const X = (px) => px / U;
  c.paint(roundRect(X(w / 2), X(h / 2), X(w / 2 - 2), X(h / 2 - 2), X(20)), [255, 255, 255, 1]);
  // A module grid drawn from a fixed seed; decorative, not an encoded code.
  const n = 25, cell = 12, ox = (w - n * cell) / 2, oy = (h - n * cell) / 2;
  let seed = 0x2f6b1d;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) & 1;
  const finder = (gx, gy) => gx < 8 && gy < 8 || gx >= n - 8 && gy < 8 || gx < 8 && gy >= n - 8;
  const dark = [17, 24, 39, 1];
  for (let gy = 0; gy < n; gy++) {
    for (let gx = 0; gx < n; gx++) {
      const bit = rnd();
      if (finder(gx, gy) || !bit) continue;
      const cx = ox + gx * cell + cell / 2, cy = oy + gy * cell + cell / 2;
      c.paint(roundRect(X(cx), X(cy), X(cell / 2 - 0.5), X(cell / 2 - 0.5), X(2)), dark);
    }
  }
  for (const [gx, gy] of [[0, 0], [n - 7, 0], [0, n - 7]]) {
    const cx = X(ox + (gx + 3.5) * cell), cy = X(oy + (gy + 3.5) * cell);
    c.paint(subtract(roundRect(cx, cy, X(3.5 * cell), X(3.5 * cell), X(8)),
      roundRect(cx, cy, X(2.5 * cell), X(2.5 * cell), X(5))), dark);
    c.paint(roundRect(cx, cy, X(1.5 * cell), X(1.5 * cell), X(4)), [8, 145, 178, 1]);
  }
  c.paint(roundRect(X(w / 2), X(h / 2), X(26), X(26), X(8)), [255, 255, 255, 1]);
  c.paint(roundRect(X(w / 2), X(h / 2), X(20), X(20), X(6)), vgrad("#22d3ee", "#4f46e5"));
  return encodePng(w, h, c.bytes(), true);
}

function badge(draw, alpha) {
  const c = canvas(128, 128, alpha ? [0, 0, 0, 0] : [255, 255, 255, 1]);
  draw(c);
  return encodePng(128, 128, c.bytes(), alpha);
}
const tile = roundRect(0.5, 0.5, 0.44, 0.44, 0.18);
const providers = {
  // Plain geometric badges: a colour and a shape per provider, nothing more.
  "zhipu.png": badge((c) => {
    c.paint(tile, vgrad("#6366f1", "#312e81"));
    c.paint(polygon([[0.5, 0.24], [0.76, 0.72], [0.24, 0.72]]), [255, 255, 255, 1]);
    c.paint(polygon([[0.5, 0.46], [0.6, 0.64], [0.4, 0.64]]), [67, 56, 202, 1]);
  }, true),
  "tongyiqianwen.png": badge((c) => {
    c.paint(tile, vgrad("#fb923c", "#c2410c"));
    c.paint(ring(0.5, 0.5, 0.22, 0.045), [255, 255, 255, 1]);
    c.paint(circle(0.5, 0.5, 0.08), [255, 255, 255, 1]);
  }, false),
  "deepseek.png": badge((c) => {
    c.paint(tile, vgrad("#38bdf8", "#1d4ed8"));
    c.paint(subtract(circle(0.5, 0.5, 0.25), circle(0.6, 0.42, 0.2)), [255, 255, 255, 1]);
    c.paint(circle(0.68, 0.62, 0.05), [255, 255, 255, 1]);
  }, true),
  "doubao.png": badge((c) => {
    c.paint(tile, vgrad("#34d399", "#047857"));
    c.paint(polygon([[0.5, 0.22], [0.78, 0.5], [0.5, 0.78], [0.22, 0.5]]), [255, 255, 255, 1]);
    c.paint(circle(0.5, 0.5, 0.09), [5, 150, 105, 1]);
  }, false),
};

const out = {
  "logo.png": logo(2048),
  "logo-512.png": logo(512),
  "logo-192.png": logo(192),
  "assets/weixin-qr.png": supportCard(),
};
for (const [name, png] of Object.entries(providers)) out[`assets/ai-logos/${name}`] = png;
for (const [rel, png] of Object.entries(out)) {
  const p = join(root, rel);
  mkdirSync(dirname(p), { recursive: true });
  writeFileSync(p, png);
  console.log(`${rel}: ${png.length} bytes`);
}
