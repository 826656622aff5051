// End-to-end: the real application window under Xvfb, driven through the
// test-only automation socket of tidewell-app-under-test, against fake
// services on 127.0.0.1. Screenshots go to test-artifacts/e2e/.
//
//   node --test tests/e2e/
//
// TIDEWELL_APP_UNDER_TEST points at the executable (default: build/tidewell-app-under-test).
// Standard library only.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createServer as createTcpServer } from "node:net";
import { VORSK, launch, listen, readBody, skip, sleep } from "./support/app.mjs";

const SHA = "ab".repeat(32);

// ---- fake services --------------------------------------------------------


/** Account service, report service and download server in one loopback server. */
async function startServices() {
  const s = {
    requests: [],
    manifest: null,
    validTokens: new Map([["stored-session-token", { member_id: 42, username: "测试用户", usericon: null, login_way: 2 }]]),
  };
  s.server = createServer(async (req, res) => {
    const body = await readBody(req);
    const path = new URL(req.url, "http://x").pathname;
    s.requests.push({ path, body });
    const json = (v) => {
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify(v));
    };
    if (path === "/apiv2/user/getClientDeviceId") {
      const b = JSON.parse(body || "{}");
      const user = s.validTokens.get(b.user_token);
      return json({
        result: 1,
        data: { device_id: 501, member_id: user ? user.member_id : 0, username: user ? user.username : "", usericon: null, login_way: user ? 2 : 1, user_token: "device-token-1" },
      });
    }
    if (path === "/apiv2/user/getBaseInfo") {
      const user = s.validTokens.get(JSON.parse(body || "{}").user_token);
      return json(user ? { result: 1, data: user } : { result: -1000, message: "未登录" });
    }
    if (path.startsWith("/api/client")) return res.end("1");
    if (path.startsWith("/ruvoza/kvztidewell/app/")) return res.end("an installer whose digest is not the manifest's");
    if (path === "/ruvoza/kvztidewell/manifest.json") {
      if (!s.manifest) {
        res.statusCode = 404;
        return res.end("not found");
      }
      return json(s.manifest);
    }
    res.statusCode = 404;
    res.end();
  });
  s.port = await listen(s.server);
  return s;
}

/** Accepts connections and never answers: a report service that has gone quiet. */
async function startBlackHole() {
  const sockets = new Set();
  const server = createTcpServer((sock) => {
    sockets.add(sock);
    sock.on("close", () => sockets.delete(sock));
  });
  const port = await listen(server);
  return { port, close: () => (sockets.forEach((x) => x.destroy()), server.close()) };
}

async function startApp(env) {
  return launch(env, "return !!window.__TIDEWELL_STATE__ && document.readyState === 'complete'");
}

// ---- tests -------------------------------------------------------------------

let services;
before(async () => {
  if (!skip) services = await startServices();
});
after(() => services?.server.close());

function serviceEnv(extra = {}) {
  const root = `http://127.0.0.1:${services.port}`;
  return {
    TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: root + "/apiv2",
    TIDEWELLTOOL_REPORT_SERVICE_ROOT: root,
    TIDEWELLTOOL_CDN_BASE_URL: root + "/ruvoza/kvztidewell/",
    ...extra,
  };
}

test("home page, menu and support dialog; the device registers quietly", { skip }, async () => {
  services.manifest = null;
  const a = await startApp(serviceEnv());
  try {
    const s = await a.until("device ready", "const s = window.__TIDEWELL_STATE__(); return s.app.appStateMachine !== 'INIT' && s");
    assert.equal(s.app.appStateMachine, "DEVICE_READY");
    assert.equal(s.app.loginWay, 1);
    assert.equal(s.app.serverDeviceId, 501);
    assert.ok(!s.app.logs.some((l) => l.message.includes("设备注册成功")), JSON.stringify(s.app.logs));
    assert.ok(services.requests.some((r) => r.path === "/apiv2/user/getClientDeviceId" && r.body.includes(VORSK)));

    // The version comes from its own call, so it may show a moment after the rest.
    const home = ["Tidewell本地部署工具", "真正能做事的", "AI私人助理", "点击开始部署", "版本: V1.2.18"];
    await a.until("the home page and its version", async () => {
      const t = await a.text();
      return home.every((x) => t.includes(x)) && t;
    });
    // The slogans take turns: the first one comes back however long the page took to show.
    await a.until("the first slogan", async () => (await a.text()).includes("让AI成为您的全能助手"));
    await a.until("the slogan to show", "const p = document.querySelector('section p'); return !!p && getComputedStyle(p).opacity === '1'");
    await a.snapshot("home.png");

    assert.equal(await a.click('button[aria-label="菜单"]'), true);
    const items = await a.eval("return [...document.querySelectorAll('[role=menuitem]')].map(e => e.textContent)");
    assert.deepEqual(items, ["在线客服", "使用教程", "官方网站", "重新部署", "登录", "退出"]);
    await a.snapshot("menu.png");

    await a.eval("[...document.querySelectorAll('[role=menuitem]')].find(e => e.textContent === '在线客服').click()");
    await a.until("support dialog", "return document.body.innerText.includes('联系客服')");
    const support = await a.text();
    for (const t of ["微信客服", "推荐", "服务时间", "点击发起对话", "在线联系"]) assert.ok(support.includes(t), t);
    // No support number set: neither its row nor a copy button that would copy nothing.
    assert.ok(!support.includes("QQ客服号") && !support.includes("复制"), support);
    await a.snapshot("support.png");
  } finally {
    await a.stop();
  }
});

// In the page: whether a pointer press at the middle of an element's box lands on it (or inside it).
const HITS = `
  const hits = (el) => {
    if (!el) return false;
    const b = el.getBoundingClientRect();
    const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    return !!hit && el.contains(hit);
  };`;

// "复制" in the support dialog, then the pointer on the toast that answers (a toast under the pointer
// stays); the toast's text.
const copyAndHoldToast = (a) =>
  a.eval(`
    [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes('复制')).click();
    for (let i = 0; i < 3000 && !document.querySelector('[data-sonner-toast]'); i++) await new Promise((r) => setTimeout(r, 20));
    const t = document.querySelector('[data-sonner-toast]');
    t?.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    return t?.textContent;`);

test("a silent account service: the start-up overlay leaves the title bar usable; toasts show above the support dialog", { skip }, async () => {
  const hole = await startBlackHole();
  const a = await startApp(
    serviceEnv({ TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: `http://127.0.0.1:${hole.port}/apiv2`, TIDEWELLTOOL_SUPPORT_QQ: "12345678" }),
  );
  try {
    // Found and measured in one go: the overlay stays only a few seconds.
    const reach = await a.eval(`${HITS}
      const find = () => [...document.querySelectorAll('p')].find((p) => p.textContent === '正在初始化设备信息...');
      for (let i = 0; i < 1500 && !find(); i++) await new Promise((r) => setTimeout(r, 10));
      const overlay = find().closest('.fixed');
      const main = document.querySelector('main').getBoundingClientRect();
      const bar = document.querySelector('header').getBoundingClientRect();
      const atBar = document.elementFromPoint(bar.left + bar.width / 2, bar.top + bar.height / 2);
      return {
        buttons: ['在线客服', '菜单', '最小化', '最大化', '关闭'].filter((l) => !hits(document.querySelector('header button[aria-label="' + l + '"]'))),
        dragRegion: !!atBar && atBar.hasAttribute('data-tidewell-drag-region'),
        pageCovered: overlay.contains(document.elementFromPoint(main.left + main.width / 2, main.top + main.height / 2)),
      };`);
    assert.deepEqual(reach, { buttons: [], dragRegion: true, pageCovered: true });
    // The registration goes on behind, but the page is the user's again after a few seconds.
    await a.until("the overlay to go while registration still waits", `
      const s = window.__TIDEWELL_STATE__().app;
      return !document.body.innerText.includes('正在初始化设备信息...') && s.appStateMachine === 'INIT' && s.isDeviceLoading;`);
    await a.snapshot("startup-overlay-gone.png");

    assert.equal(await a.click('header button[aria-label="在线客服"]'), true);
    await a.until("support dialog", "return document.body.innerText.includes('联系客服')");
    // The pointer rests on the toast as a reader's would, which holds it while the page is checked.
    const said = await copyAndHoldToast(a);
    assert.ok(["QQ号已复制到剪贴板", "复制失败，请手动复制"].includes(said), said);
    // The dialog covers the whole card, so the toast's middle is over it.
    await a.until("the toast to show above the dialog", `${HITS}
      const t = document.querySelector('[data-sonner-toast]');
      return !!t && getComputedStyle(t).opacity === '1' && hits(t);`);
    await a.snapshot("toast-over-support.png");
  } finally {
    try {
      await a.stop();
    } finally {
      hole.close();
    }
  }
});

test("a failed device registration: its notice covers neither the title bar, the wizard's steps nor the dashboard's header", { skip }, async () => {
  // An account service that answers every request with 503.
  const down = createServer((req, res) => {
    res.statusCode = 503;
    res.end();
  });
  const port = await listen(down);
  services.manifest = null;
  const a = await startApp(serviceEnv({ TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: `http://127.0.0.1:${port}/apiv2` }));
  // What the notice lies over among `selector`'s elements, and which of them the pointer cannot reach.
  const coveredBy = (selector) =>
    a.eval(`${HITS}
      const notice = document.querySelector('[role=status]');
      if (!notice) return 'no notice';
      const n = notice.getBoundingClientRect();
      const over = (e) => { const r = e.getBoundingClientRect(); return r.left < n.right && n.left < r.right && r.top < n.bottom && n.top < r.bottom; };
      const targets = [...document.querySelectorAll(${JSON.stringify(selector)})];
      if (targets.length === 0) return 'nothing matches';
      return {
        under: targets.filter(over).map((e) => e.textContent.trim() || e.outerHTML.slice(0, 80)),
        unreachable: targets.filter((e) => !hits(e)).map((e) => e.textContent.trim() || e.outerHTML.slice(0, 80)),
        retry: hits([...notice.querySelectorAll('button')].find((b) => b.textContent.includes('重试'))),
      };`);
  try {
    await a.until("the device notice", "return document.body.innerText.includes('设备注册失败')", 60000);
    assert.deepEqual(await coveredBy("header button"), { under: [], unreachable: [], retry: true });

    await a.eval("location.hash = '#/deploy'; return true");
    await a.until("the wizard", "return !!document.querySelector('[data-testid=deploy-step-bar]')");
    assert.deepEqual(await coveredBy("[data-page=deploy] > div:first-child button, [data-testid=deploy-step]"), { under: [], unreachable: [], retry: true });
    await a.snapshot("device-notice-wizard.png");

    await a.eval("location.hash = '#/dashboard'; return true");
    await a.until("the dashboard", "return !!document.querySelector('[data-gateway-status]')");
    assert.deepEqual(await coveredBy("[data-page=dashboard] > div:first-child > p, [data-dashboard-tab]"), { under: [], unreachable: [], retry: true });
    await a.snapshot("device-notice-dashboard.png");
  } finally {
    try {
      await a.stop();
    } finally {
      down.close();
    }
  }
});

test("a stored, unexpired sign-in is restored at start-up", { skip }, async () => {
  services.manifest = null;
  const a = await startApp(serviceEnv());
  try {
    await a.until("device ready", "return window.__TIDEWELL_STATE__().app.appStateMachine === 'DEVICE_READY'");
    const expiry = Math.floor(Date.now() / 1000) + 3600;
    // Store a sign-in as a completed one would, then start the page again.
    const stored = await a.eval(`
      await window.__TIDEWELL__.invoke("secure_store_set", { key: "tidewell_user_token", value: "stored-session-token" });
      localStorage.setItem("tidewell_token_expire_time", "${expiry}");
      localStorage.setItem("tidewell_login_way", "2");
      return true;`);
    assert.equal(stored, true);
    // The mark goes with the old page, so only the reloaded one can answer below.
    await a.eval("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
    const s = await a.until(
      "signed in again",
      "const s = !window.__beforeReload && window.__TIDEWELL_STATE__ && window.__TIDEWELL_STATE__(); return s && s.app.isLoggedIn && s",
    );
    assert.equal(s.app.username, "测试用户");
    assert.equal(s.app.memberId, 42);
    const inPage = await a.eval("return JSON.stringify(localStorage)");
    assert.ok(!inPage.includes("stored-session-token"), "token must not be in localStorage");
    assert.equal(await a.click('button[aria-label="菜单"]'), true);
    const items = await a.eval("return [...document.querySelectorAll('[role=menuitem]')].map(e => e.textContent)");
    assert.ok(items.includes("退出登录"));
  } finally {
    await a.stop();
  }
});

test("a newer release in the manifest opens the update dialog; without a digest it does not", { skip }, async () => {
  const release = (sha256) => ({
    app: {
      version: "9.0.0",
      min_version: "1.0.0",
      upgrade_mode: 1,
      release_notes: "新功能\n修复问题",
      packages: { "linux-x64": { url: "app/TidewellTool-9.0.0.run", size: 1048576, ...(sha256 ? { sha256 } : {}) } },
    },
  });

  services.manifest = release(SHA);
  let a = await startApp(serviceEnv());
  try {
    await a.until("update dialog", "return document.body.innerText.includes('发现新版本')");
    await a.until("the panel to finish entering", "const h = [...document.querySelectorAll('h2')].find(e => e.textContent === '发现新版本'); return !!h && getComputedStyle(h.closest('.max-w-md')).opacity === '1'");
    const text = await a.text();
    for (const t of ["Tidewell v9.0.0 现已发布", "v1.2.18", "更新内容", "新功能", "暂不升级", "立即升级"]) assert.ok(text.includes(t), t);
    await a.snapshot("update-dialog.png");
  } finally {
    await a.stop();
  }

  services.manifest = release(null);
  const fetched = services.requests.filter((r) => r.path.endsWith("manifest.json")).length;
  a = await startApp(serviceEnv());
  try {
    // The check shows "checking" from before it asks for the manifest until it has decided.
    const manifestRead = await a.until("the manifest to be read", async () =>
      (await a.calls()).find((c) => c.phase === "answer" && c.name === "fetch_cdn_manifest"), 30000);
    assert.equal(manifestRead.ok, true);
    assert.ok(services.requests.filter((r) => r.path.endsWith("manifest.json")).length > fetched);
    const s = await a.until("the check to decide", "const s = window.__TIDEWELL_STATE__(); return s.update.upgradePhase !== 'checking' && s");
    assert.equal(s.update.upgradePhase, "idle");
    assert.equal(s.update.hasUpdate, false);
    assert.ok(!(await a.text()).includes("发现新版本"));
  } finally {
    await a.stop();
  }
});

test("a forced update that cannot be installed: long texts wrap, the keyboard stays inside, retry rereads the manifest", { skip }, async () => {
  const version = "9.0.0-rc.20261217.build." + "1234567890".repeat(6);
  services.manifest = {
    app: {
      version,
      min_version: "1.0.0",
      upgrade_mode: 2,
      release_notes: "修复问题\n" + "长".repeat(20) + "x".repeat(400),
      packages: { "linux-x64": { url: "app/TidewellTool-9.run", size: 48, sha256: SHA } },
    },
  };
  const a = await startApp(serviceEnv());
  try {
    await a.until("the forced dialog", "return document.body.innerText.includes('需要升级')");
    await a.until("the panel to finish entering", "const p = document.querySelector('[role=dialog] .max-w-md'); return !!p && getComputedStyle(p).opacity === '1'");
    const fit = await a.eval(`
      const panel = document.querySelector('[role=dialog] .max-w-md');
      const box = panel.getBoundingClientRect();
      const chips = [...panel.querySelectorAll('span.rounded-full')].map((c) => c.getBoundingClientRect());
      const notes = panel.querySelector('ul');
      return {
        panelScrolls: panel.scrollWidth > panel.clientWidth,
        chipsOutside: chips.filter((r) => r.left < box.left || r.right > box.right).length,
        notesScrollSideways: notes.scrollWidth > notes.clientWidth,
      };`);
    assert.deepEqual(fit, { panelScrolls: false, chipsOutside: 0, notesScrollSideways: false });
    await a.snapshot("update-forced-long.png");

    // The keyboard cannot reach the page behind, and Escape does not close a forced dialog.
    const keys = await a.eval(`
      const inside = () => !!document.querySelector('[role=dialog]').contains(document.activeElement);
      const first = inside();
      document.querySelector('main button')?.focus();
      const afterPageFocus = inside();
      // Cancelable as a real key press is: the dialog's handler marks it taken whether it closes or not,
      // and a close would reach the store at once.
      const taken = !document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      return { first, afterPageFocus, taken, phase: window.__TIDEWELL_STATE__().update.upgradePhase };`);
    assert.deepEqual(keys, { first: true, afterPageFocus: true, taken: true, phase: "prompt" });
    assert.ok((await a.text()).includes("退出程序"));

    // The cover lies over the page, not the title bar: the window's buttons and the drag take the
    // pointer; what would open something behind the dialog is shown disabled.
    const bar = await a.eval(`${HITS}
      const button = (l) => document.querySelector('header button[aria-label="' + l + '"]');
      const main = document.querySelector('main').getBoundingClientRect();
      const header = document.querySelector('header').getBoundingClientRect();
      const atBar = document.elementFromPoint(header.left + header.width / 2, header.top + header.height / 2);
      return {
        usable: ['最小化', '最大化', '关闭'].filter((l) => hits(button(l))),
        disabled: ['在线客服', '菜单', '最小化', '最大化', '关闭'].filter((l) => button(l).disabled),
        dragRegion: !!atBar && atBar.hasAttribute('data-tidewell-drag-region'),
        pageCovered: document.querySelector('[role=dialog]').contains(document.elementFromPoint(main.left + main.width / 2, main.top + main.height / 2)),
      };`);
    assert.deepEqual(bar, { usable: ["最小化", "最大化", "关闭"], disabled: ["在线客服", "菜单"], dragRegion: true, pageCovered: true });

    // The installer's digest does not match: the text keeps its lines.
    await a.eval("[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes('立即升级')).click(); return true");
    const said = await a.until("the failure", "const p = [...document.querySelectorAll('[role=dialog] p')].find((e) => e.textContent.startsWith('SHA256')); return p && p.innerText");
    assert.match(said, /^SHA256 校验失败\n期望: [0-9a-f]{64}\n实际: [0-9a-f]{64}$/);
    await a.snapshot("update-digest-mismatch.png");

    // A corrected manifest is read again by the retry.
    const fetched = services.requests.filter((r) => r.path.endsWith("manifest.json")).length;
    services.manifest = { app: { ...services.manifest.app, version: "9.0.1" } };
    await a.eval("[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes('重试')).click(); return true");
    await a.until("the new offer", "return document.body.innerText.includes('需要升级到 v9.0.1')");
    assert.ok(services.requests.filter((r) => r.path.endsWith("manifest.json")).length > fetched);

    // The title bar's × where the pointer lands on it does what "退出程序" does.
    const pressed = await a.eval(`
      const b = document.querySelector('header button[aria-label="关闭"]').getBoundingClientRect();
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.closest('button');
      if (hit?.getAttribute('aria-label') !== '关闭') return hit?.outerHTML ?? null;
      setTimeout(() => hit.click(), 0);
      return true;`);
    assert.equal(pressed, true);
    const code = await Promise.race([a.exited, sleep(60_000).then(() => "still running")]);
    assert.notEqual(code, "still running", a.output);
  } finally {
    services.manifest = null;
    await a.stop();
  }
});

test("at the smallest window the copy toast leaves the support dialog uncovered; the sign-in dialog keeps its full stop", { skip }, async () => {
  services.manifest = null;
  const a = await startApp(serviceEnv({ TIDEWELLTOOL_SUPPORT_QQ: "12345678" }));
  try {
    await a.until("device ready", "return window.__TIDEWELL_STATE__().app.appStateMachine === 'DEVICE_READY'");
    await a.request({ op: "resize", width: 400, height: 300 });
    await a.until("the smallest size", "return window.innerWidth <= 820 && window.innerHeight <= 620");

    assert.equal(await a.click('header button[aria-label="在线客服"]'), true);
    await a.until("support dialog", "return document.body.innerText.includes('联系客服')");
    // The pointer rests on the toast, which holds it while it is measured.
    await copyAndHoldToast(a);
    const overlap = await a.until("the toast in place", `
      const t = document.querySelector('[data-sonner-toast]');
      if (!t || getComputedStyle(t).opacity !== '1') return null;
      const panel = document.querySelector('[data-testid=support-panel]').getBoundingClientRect();
      const toast = t.getBoundingClientRect();
      return { covers: toast.top < panel.bottom && toast.bottom > panel.top && toast.left < panel.right && toast.right > panel.left };`);
    assert.deepEqual(overlap, { covers: false });
    await a.snapshot("support-toast-smallest.png");
    await a.eval("document.querySelector('[data-testid=support-backdrop]').click(); return true");

    assert.equal(await a.click('button[aria-label="菜单"]'), true);
    await a.eval("[...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent === '登录').click(); return true");
    await a.until("the sign-in dialog", "return document.body.innerText.includes('登录账号')");
    // The last character of each sentence sits on the line of the one before it.
    const lone = await a.eval(`
      return [...document.querySelectorAll('[role=dialog] p')].filter((p) => {
        const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        let last = null;
        while (walker.nextNode()) last = walker.currentNode;
        if (!last || last.length < 2 || !last.data.endsWith('。')) return false;
        // Each of the two characters in a span of its own: the lines do not move, the boxes can be read.
        const wrap = (node) => { const s = document.createElement('span'); node.replaceWith(s); s.appendChild(node); return s; };
        const stopNode = last.splitText(last.length - 1);
        const beforeNode = last.splitText(last.length - 1);
        const stop = wrap(stopNode).getBoundingClientRect();
        const before = wrap(beforeNode).getBoundingClientRect();
        return Math.abs(stop.top - before.top) > 2;
      }).length;`);
    assert.equal(lone, 0);
    await a.snapshot("signin-dialog.png");
  } finally {
    await a.stop();
  }
});

// How long the close may wait for reports is bounded in usageReporter's unit tests on fake timers;
// here the process only has to end, however busy the machine.
test("closing with reports queued and the report service silent ends the process", { skip }, async () => {
  const hole = await startBlackHole();
  const a = await startApp(serviceEnv({ TIDEWELLTOOL_REPORT_SERVICE_ROOT: `http://127.0.0.1:${hole.port}` }));
  try {
    await a.until("device ready", "return window.__TIDEWELL_STATE__().app.appStateMachine === 'DEVICE_READY'");
    // Queue a few more reports behind the ones already hanging.
    for (let i = 0; i < 3; i++) {
      await a.click('button[aria-label="在线客服"]');
      await a.eval("document.querySelector('[data-testid=support-backdrop]')?.click(); return true");
    }
    await a.click('button[aria-label="关闭"]');
    const code = await Promise.race([a.exited, sleep(60_000).then(() => "still running")]);
    assert.notEqual(code, "still running", a.output);
  } finally {
    try {
      await a.stop();
    } finally {
      hole.close();
    }
  }
});
