// End-to-end: the dashboard in the real window under Xvfb, on a temporary HOME laid out as a
// deployed installation whose Tidewell is the fake command line (its gateway listens on the
// configured port), with a fake model provider and fake services on 127.0.0.1.
// Screenshots of every tab go to test-artifacts/e2e/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { connect } from "node:net";
import { chmodSync, copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, listen, readBody, repo, skip } from "./support/app.mjs";

const TOKEN = "e2e-token-7f3a";
const GOOD_KEY = "sk-e2e-good-0042";
const BAD_KEY = "sk-e2e-revoked-0001";

/** A port the OS picked as free (closed again). */
async function freePort() {
  const s = createServer();
  const port = await listen(s);
  await new Promise((r) => s.close(r));
  return port;
}

/** Account and report services (the device registers quietly) and an OpenAI-compatible provider. */
async function startServices() {
  const s = { keyTests: [] };
  s.server = createServer(async (req, res) => {
    const body = await readBody(req);
    const path = new URL(req.url, "http://x").pathname;
    const json = (status, v) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(v));
    };
    if (path === "/apiv2/user/getClientDeviceId")
      return json(200, { result: 1, data: { device_id: 501, member_id: 0, username: "", usericon: null, login_way: 1, user_token: "device-token-1" } });
    if (path.startsWith("/api/client")) return res.end("1");
    if (path === "/provider/v1/chat/completions" && req.method === "POST") {
      s.keyTests.push({ authorization: req.headers.authorization, body: JSON.parse(body) });
      if (req.headers.authorization !== `Bearer ${GOOD_KEY}`) return json(401, { error: { message: "invalid api key" } });
      return json(200, { choices: [{ message: { role: "assistant", content: "Hi" } }] });
    }
    res.statusCode = 404;
    res.end();
  });
  s.port = await listen(s.server);
  return s;
}

/** A deployed installation: private runtime (a wrapper around this node), the fake package, a configuration. */
function deploy(home, port, control = {}) {
  const tools = join(home, "kvztidewell", "tools");
  const nodeBin = join(tools, "node-v22.0.0-linux-x64", "bin");
  mkdirSync(nodeBin, { recursive: true });
  writeFileSync(join(nodeBin, "node"), `#!/bin/sh\nexec '${process.execPath}' "$@"\n`);
  chmodSync(join(nodeBin, "node"), 0o755);
  const pkg = join(tools, "tidewell", "package");
  mkdirSync(pkg, { recursive: true });
  copyFileSync(join(repo, "tests", "fixtures", "tidewell-fake", "tidewell.mjs"), join(pkg, "tidewell.mjs"));
  writeFileSync(join(pkg, "package.json"), JSON.stringify({ name: "tidewell", version: "2026.2.1", type: "module", bin: { tidewell: "tidewell.mjs" } }));
  writeFileSync(
    join(home, ".tidewell", "tidewell.json"),
    JSON.stringify({ gateway: { port, auth: { mode: "token", token: TOKEN } }, models: { providers: {} } }, null, 2),
  );
  // Gateways outlive nothing by accident: long enough for the test, ended by it afterwards.
  writeFileSync(
    join(home, ".tidewell-fake.json"),
    JSON.stringify({ gateway: { maxLifetimeMs: 600000, ...control.gateway }, onboard: { token: TOKEN } }),
  );
}

const readConfig = (home) => JSON.parse(readFileSync(join(home, ".tidewell", "tidewell.json"), "utf8"));

/** Live fake gateways started from this HOME (the private package's script with "gateway", not "stop"). */
function gateways(home) {
  const out = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const argv = readFileSync(`/proc/${d}/cmdline`, "utf8").split("\0");
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2)[0] === "Z") continue;
      const ours = argv.some((a) => a.startsWith(home) && a.endsWith("tidewell.mjs"));
      if (ours && argv.includes("gateway") && !argv.includes("stop") && !argv[0].endsWith("sh")) out.push(Number(d));
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

function endGateways(home) {
  for (const pid of gateways(home)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

function portOpen(port) {
  return new Promise((r) => {
    const c = connect({ host: "127.0.0.1", port }, () => (c.destroy(), r(true)));
    c.on("error", () => r(false));
  });
}

// Page helpers, run inside the window.
const SET_INPUT = `
  const setInput = (sel, value) => {
    const el = document.querySelector(sel);
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  };`;

let services;
before(async () => {
  if (!skip) services = await startServices();
});
after(() => services?.server.close());

/** The application on a deployed HOME whose gateway is configured on `port`; `control` steers the fake. */
async function startDashboard(port, control = {}) {
  const root = `http://127.0.0.1:${services.port}`;
  let home;
  const a = await launch(
    {
      TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: root + "/apiv2",
      TIDEWELLTOOL_REPORT_SERVICE_ROOT: root,
      TIDEWELLTOOL_CDN_BASE_URL: root + "/ruvoza/kvztidewell/",
      TIDEWELLTOOL_PROVIDER_DEEPSEEK_API_HOST: root + "/provider",
      TIDEWELLTOOL_TEST_TIME_SCALE: "0.1",
    },
    "return !!window.__TIDEWELL_STATE__ && document.readyState === 'complete'",
    "tidewell dashboard 测试-",
    (h) => deploy((home = h), port, control),
  );
  return { a, home, root };
}

test("a gateway that never comes up gets three tries, then the failure box; 重新尝试 starts it", { skip, timeout: 600000 }, async () => {
  const port = await freePort();
  const { a, home } = await startDashboard(port, { gateway: { listen: false } });
  try {
    await a.until("the failure box", "return !!document.querySelector('[data-autostart-failed]')", 120000);
    const text = await a.text();
    assert.ok(text.includes("Tidewell 服务启动失败（已重试 3 次）"), text);
    assert.ok(text.includes("错误信息: Gateway 启动失败: 服务无法正常运行，请检查日志或运行 tidewell doctor"), text);
    const logs = (await a.state()).app.logs.map((l) => `${l.level} ${l.message}`).reverse();
    const failed = "Gateway 启动失败: 服务无法正常运行，请检查日志或运行 tidewell doctor";
    assert.deepEqual(
      logs.filter((l) => l.includes("Tidewell 启动尝试") || l.includes("自动启动失败")),
      [
        `warning Tidewell 启动尝试 1/3 失败: ${failed}，3秒后重试...`,
        `warning Tidewell 启动尝试 2/3 失败: ${failed}，3秒后重试...`,
        `error Tidewell 自动启动失败（已重试3次）: ${failed}`,
      ],
    );
    await a.snapshot("dashboard-start-failed.png");

    // The gateway can listen again: the retry brings it up.
    writeFileSync(join(home, ".tidewell-fake.json"), JSON.stringify({ gateway: { maxLifetimeMs: 600000 } }));
    endGateways(home);
    await a.eval("[...document.querySelectorAll('button')].find((b) => b.textContent === '重新尝试').click(); return true;");
    await a.until("the gateway running", "return document.querySelector('[data-gateway-status]')?.dataset.gatewayStatus === 'running'", 120000);
    assert.ok(await portOpen(port));
    assert.equal(await a.eval("return !!document.querySelector('[data-autostart-failed]')"), false);
  } finally {
    endGateways(home);
    await a.stop();
  }
});

test("the dashboard runs, stops and reconfigures the fake gateway", { skip, timeout: 600000 }, async () => {
  const port = await freePort();
  const { a, home, root } = await startDashboard(port);
  const tab = async (id) => {
    assert.equal(await a.click(`[data-dashboard-tab="${id}"]`), true, id);
    await a.until(`the ${id} tab`, `return !!document.querySelector('[data-tab-content="${id}"]')`);
  };
  // An idle view runs no endless animation (the window must not keep the machine busy).
  const endless = () =>
    a.eval("return document.getAnimations().filter((x) => x.playState === 'running' && x.effect?.getComputedTiming().iterations === Infinity).length");
  const status = () => a.eval("return document.querySelector('[data-gateway-status]')?.dataset.gatewayStatus ?? null");
  try {
    // Arrival: the deployed machine lands on the dashboard, which starts the gateway once.
    await a.until("the dashboard", "return location.hash.includes('dashboard') && !!document.querySelector('[data-gateway-status]')");
    await a.until("the gateway running", async () => (await status()) === "running", 60000);
    await a.until("the version", "return document.querySelector('[data-version]')?.textContent === '2026.2.1'", 60000);
    assert.ok(await portOpen(port));
    assert.equal(gateways(home).length, 1);
    assert.ok((await a.text()).includes("服务运行中"));
    await a.snapshot("dashboard-home.png");
    await a.until("no endless animation on the idle home tab", async () => (await endless()) === 0);

    // Stop: the gateway ends and the status follows; start brings it back.
    await a.click("[data-service-card]");
    await a.until("the gateway stopped", async () => (await status()) === "stopped" && (await a.text()).includes("服务已停止"), 60000);
    await a.until("the port closed", async () => !(await portOpen(port)), 60000);
    await a.until("no gateway left", () => gateways(home).length === 0);
    await a.click("[data-service-card]");
    await a.until("the gateway running again", async () => (await status()) === "running" && (await portOpen(port)), 60000);

    // AI model: a key the provider refuses, then a good one saved through onboarding.
    await tab("aimodel");
    await a.click('[data-provider="deepseek"]');
    await a.until("the model form", "return !!document.querySelector('input[name=apiKey]')");
    await a.eval(`${SET_INPUT} setInput("input[name=apiKey]", ${JSON.stringify(BAD_KEY)}); return true;`);
    await a.click("[data-verify]");
    const refused = await a.until("the key-test message", "return document.querySelector('[data-model-message]')?.textContent ?? null", 60000);
    assert.equal(refused, "API Key 无效或已过期，请检查后重新输入。");
    assert.equal(services.keyTests.at(-1).authorization, `Bearer ${BAD_KEY}`);
    assert.equal(services.keyTests.at(-1).body.model, "deepseek-chat");
    await a.eval("document.querySelector('[data-model-message]').scrollIntoView({ block: 'center' }); return true;");
    await a.snapshot("dashboard-aimodel.png");

    const before = gateways(home);
    // Pasted with blanks and a line break around them, as a web page's copy gives: saved without.
    await a.eval(`${SET_INPUT} setInput("input[name=apiKey]", ${JSON.stringify(` ${GOOD_KEY}\n`)});
      setInput("input[name=apiEndpoint]", ${JSON.stringify(`  ${root}/provider/v1 `)}); return true;`);
    await a.click("[data-save-model]");
    const saved = await a.until(
      "the save",
      "const m = document.querySelector('[data-model-message]')?.textContent ?? ''; return m.includes('已重启') || m.includes('失败') ? m : null",
      90000,
    );
    assert.equal(saved, "AI 模型配置已保存，Gateway 已重启 ✅");
    const provider = Object.values(readConfig(home).models.providers)[0];
    assert.equal(provider.baseUrl, `${root}/provider/v1`);
    assert.equal(provider.apiKey, GOOD_KEY);
    assert.equal(provider.models[0].id, "deepseek-chat");
    await a.until("one restarted gateway", async () => {
      const now = gateways(home);
      return now.length === 1 && now[0] !== before[0] && (await portOpen(port));
    }, 60000);
    const stored = await a.eval("return Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n')");
    assert.ok(!stored.includes(GOOD_KEY) && !stored.includes(BAD_KEY), "the key stays out of localStorage");
    const logs = JSON.stringify((await a.state()).app.logs);
    assert.ok(!logs.includes(GOOD_KEY) && !logs.includes(BAD_KEY), "the key stays out of the log");

    // A new port held by another program: nothing stops, nothing is rewritten, and the page says so.
    await tab("config");
    await a.until("the saved port in the field", `return document.querySelector('input[name=gatewayPort]').value === "${port}"`);
    const foreign = createServer((_, res) => res.end("not a gateway"));
    const heldPort = await listen(foreign);
    try {
      await a.eval(`${SET_INPUT} setInput("input[name=gatewayPort]", "${heldPort}"); return true;`);
      await a.click("[data-save-config]");
      const held = await a.until("the held-port banner", "return document.querySelector('[data-config-banner=error]')?.textContent ?? null", 60000);
      assert.equal(held, `端口 ${heldPort} 已被其他程序占用，已保留原端口 ${port}`);
      await a.until("the toast", async () => (await a.text()).includes(`保存配置失败: 端口 ${heldPort} 已被其他程序占用，请换一个端口`));
      assert.equal(readConfig(home).gateway.port, port);
      assert.ok(await portOpen(port), "the gateway still runs");
      assert.equal(gateways(home).length, 1);
    } finally {
      foreign.close();
    }

    // A sticky part (the config tab's header) stays opaque over the cards scrolling under it.
    for (const id of ["config", "home", "aimodel", "logs", "help"]) {
      await tab(id);
      const sticky = await a.eval(`return [...document.querySelectorAll("[data-tab-content] *")]
        .filter((e) => getComputedStyle(e).position === "sticky")
        .map((e) => { const c = getComputedStyle(e); return { bg: c.backgroundColor, blur: c.backdropFilter || c.webkitBackdropFilter || "none" }; });`);
      if (id === "config") assert.ok(sticky.length >= 1, "the config header is sticky");
      for (const st of sticky) {
        assert.match(st.bg, /^rgb\(/, `${id}: opaque background, not ${st.bg}`);
        assert.equal(st.blur, "none", id);
      }
    }

    // Port change after the user's stop: exactly one gateway afterwards, on the new port, and the
    // page shows it running at once (polls are held after a stop).
    await tab("home");
    await a.click("[data-service-card]");
    await a.until("the gateway stopped", async () => (await status()) === "stopped" && !(await portOpen(port)), 60000);
    await tab("config");
    const newPort = await freePort();
    await a.eval(`${SET_INPUT} setInput("input[name=gatewayPort]", "${newPort}"); return true;`);
    await a.click("[data-save-config]");
    const banner = await a.until("the banner", "return document.querySelector('[data-config-banner]')?.textContent ?? null", 90000);
    assert.equal(banner, "配置已保存，Gateway 已重启生效！");
    assert.equal(readConfig(home).gateway.port, newPort);
    await a.until("the gateway on the new port", () => portOpen(newPort), 60000);
    assert.equal(await portOpen(port), false, "nothing is left on the old port");
    await a.until("exactly one gateway", () => gateways(home).length === 1);
    await a.snapshot("dashboard-config.png");
    await a.until("no endless animation on the config tab", async () => (await endless()) === 0);
    await a.until("the status after the save", async () => (await status()) === "running", 60000);

    // Chat: the gateway's page with the token in the fragment, in a window without the bridge.
    await tab("home");
    await a.click("[data-chat-card]");
    const chat = await a.until("the chat window", async () => (await a.windows()).find((w) => w.label === "chat-window" && !w.loading), 60000);
    assert.equal(chat.url, `http://127.0.0.1:${newPort}/#token=${TOKEN}`);
    assert.equal(chat.title, "Tidewell Chat");
    assert.equal(chat.local, false);
    const probe = await a.evalIn(
      "chat-window",
      `const h = window.webkit?.messageHandlers?.tidewell;
       let posted = "no handler";
       if (h) {
         try { posted = { answer: await h.postMessage(JSON.stringify({ token: "guess", cmd: "stop_gateway", args: {} })) }; }
         catch (e) { posted = { refused: String(e?.message ?? e) }; }
       }
       return { bridge: typeof window.__TIDEWELL__, posted };`,
    );
    assert.equal(probe.bridge, "undefined");
    assert.ok(probe.posted === "no handler" || "refused" in probe.posted, JSON.stringify(probe));
    assert.ok(await portOpen(newPort), "the chat page could not stop the gateway");
    // A second open at the same address brings the one chat window forward as it is: the page
    // marked here stays, with whatever the user typed in it.
    await a.evalIn("chat-window", "window.__openedFirst = true; return true");
    const sinceChat = (await a.calls()).at(-1)?.seq ?? 0;
    await a.click("[data-chat-card]");
    await a.until("the second open answered", async () =>
      (await a.calls(sinceChat)).some((c) => c.phase === "answer" && c.name === "plugin:webview|create_webview_window"), 60000);
    const chats = (await a.windows()).filter((w) => w.label === "chat-window");
    assert.equal(chats.length, 1, "one chat window after a second open");
    assert.equal(chats[0].url, `http://127.0.0.1:${newPort}/#token=${TOKEN}`);
    assert.equal(await a.evalIn("chat-window", "return window.__openedFirst === true"), true, "the open page was kept");

    await tab("logs");
    assert.ok((await a.text()).includes("Gateway 端口已更新为 " + newPort));
    await a.snapshot("dashboard-logs.png");
    await a.until("no endless animation on the logs tab", async () => (await endless()) === 0);
    await tab("help");
    await a.snapshot("dashboard-help.png");
    await a.until("no endless animation on the help tab", async () => (await endless()) === 0);

    // A configuration file cut short: the save stops at its check, so no second gateway starts
    // beside the running one.
    const cut = readFileSync(join(home, ".tidewell", "tidewell.json"), "utf8").slice(0, 30);
    writeFileSync(join(home, ".tidewell", "tidewell.json"), cut);
    await tab("config");
    await a.eval(`${SET_INPUT} setInput("input[name=gatewayPort]", "${await freePort()}"); return true;`);
    await a.click("[data-save-config]");
    await a.until("the refusal", async () => (await a.text()).includes("保存配置失败: 解析配置文件失败"), 60000);
    await a.until("the save over", "return !document.querySelector('[data-save-config]').disabled", 60000);
    assert.equal(readFileSync(join(home, ".tidewell", "tidewell.json"), "utf8"), cut);
    assert.ok(await portOpen(newPort), "the running gateway was left alone");
    assert.equal(gateways(home).length, 1);
  } finally {
    endGateways(home);
    await a.stop();
  }
});
