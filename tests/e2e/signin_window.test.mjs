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
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launch, repo, skip } from "./support/app.mjs";

const CALLBACK_HOST = "login-callback.e2e.invalid";
const signInPage = readFileSync(join(repo, "tests", "fixtures", "member", "fake_signin_page.html"));

// ---- the account service: its sign-in page, device registration and profile ----------------

async function startAccountService(port = 0) {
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
  await new Promise((r) => s.server.listen(port, "127.0.0.1", r));
  s.port = s.server.address().port;
  return s;
}

async function startApp(service) {
  const a = await launch(
    {
      TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: `http://127.0.0.1:${service.port}/apiv2`,
      TIDEWELLTOOL_REPORT_SERVICE_ROOT: `http://127.0.0.1:${service.port}`,
      TIDEWELLTOOL_LOGIN_CALLBACK_HOST: CALLBACK_HOST,
      // Everything else the page may ask for stays on loopback too (it answers 404 there).
      TIDEWELLTOOL_CDN_BASE_URL: `http://127.0.0.1:${service.port}/ruvoza/kvztidewell/`,
    },
    "return !!window.__TIDEWELL__ && document.readyState === 'complete'",
    "tidewell signin 测试-",
  );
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
    // The page goes to the callback address 200 ms after load; once it has, a later navigation of the
    // same page reaches the window's navigation check after that attempt, and its arrival here shows
    // the attempt was decided. A sign-in delivered meanwhile ends the wait at once.
    const signedIn = () => a.eval("return window.__signins.length > 0");
    const state = () => a.evalIn("login", "return document.getElementById('state')?.textContent ?? ''");
    await a.until("the page's own attempt", async () => (await signedIn()) || (await state()).includes("navigating to the callback"));
    await a.evalIn("login", "setTimeout(() => { location.href = '/elsewhere/after'; }, 0); return true").catch(() => {});
    await a.until("the later navigation", async () =>
      (await signedIn()) || service.requests.some((r) => r.path === "/elsewhere/after"));
    assert.deepEqual(await a.eval("return window.__signins"), []);
    const login = (await a.windows()).find((w) => w.label === "login");
    assert.ok(login, "the sign-in window stays open");
    assert.ok(login.url.startsWith(`http://localhost:${service.port}/elsewhere/`), login.url);
  } finally {
    service.redirectSignInTo = null;
    await a.stop();
  }
});

test("an unreachable sign-in page explains itself in Chinese and retries; quick opens bring one window forward", { skip }, async () => {
  // A port with nothing behind it yet; the account service comes up there later.
  const probe = createServer();
  await new Promise((r) => probe.listen(0, "127.0.0.1", r));
  const port = probe.address().port;
  await new Promise((r) => probe.close(r));
  const a = await launch(
    {
      TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: `http://127.0.0.1:${port}/apiv2`,
      TIDEWELLTOOL_REPORT_SERVICE_ROOT: `http://127.0.0.1:${service.port}`,
      TIDEWELLTOOL_LOGIN_CALLBACK_HOST: CALLBACK_HOST,
      TIDEWELLTOOL_CDN_BASE_URL: `http://127.0.0.1:${service.port}/ruvoza/kvztidewell/`,
    },
    "return !!window.__TIDEWELL__ && document.readyState === 'complete'",
    "tidewell signin 测试-",
  );
  let late;
  try {
    const answers = await a.eval(`
      window.__signins = [];
      window.__TIDEWELL__.listen("login-success", (e) => window.__signins.push(e.payload));
      const open = () => window.__TIDEWELL__.invoke("open_login_window", {}).then(() => "ok", (e) => String(e));
      return await Promise.all([open(), open(), open()]);`);
    assert.deepEqual(answers, ["ok", "ok", "ok"]);
    assert.equal((await a.windows()).filter((w) => w.label === "login").length, 1);

    const text = await a.until("the explanation", async () => {
      const t = await a.evalIn("login", "return document.body ? document.body.innerText : ''");
      return t.includes("页面无法打开") && t;
    });
    // Chinese first; the engine's own cause only as the detail under it.
    const lines = text.split("\n").filter((l) => l.trim() !== "");
    assert.equal(lines[0], "页面无法打开");
    assert.match(lines[1], new RegExp(`^无法连接到 http://127\\.0\\.0\\.1:${port}，`));
    assert.equal(lines.at(-1), "重试");

    late = await startAccountService(port);
    await a.evalIn("login", "document.getElementById('retry').click(); return true");
    const got = await a.until("login-success after the retry", () => a.eval("return window.__signins.length ? window.__signins : null"));
    assert.deepEqual(got, [{ user_token: "fake-token+1", expire_time: 1700000000 }]);
  } finally {
    await a.stop();
    late?.server.close();
  }
});
