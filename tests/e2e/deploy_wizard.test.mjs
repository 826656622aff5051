// End-to-end: a whole deployment in the real window under Xvfb, clicked through as a user would,
// against a loopback download server, the fake Tidewell command line packed as the package, a fake
// model provider and a temporary HOME whose path holds blanks and Chinese characters. Screenshots
// of every step go to test-artifacts/e2e/.
//
//   node --test tests/e2e/deploy_wizard.test.mjs
//
// Standard library only. Waits have generous limits; nothing here times the application.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { get } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, repo, skip, sleep } from "./support/app.mjs";
import {
  NODE_TOP,
  NODE_VERSION,
  TIDEWELL_VERSION,
  buildPackages,
  freePort,
  manifestFor,
  startDownloadServer,
  startServices,
} from "./support/deploy_fixtures.mjs";

const API_KEY = "sk-e2e-key";
const INSTALL_COMMANDS = ["record_install_root", "silent_install_node", "silent_install_tidewell", "ensure_path_env"];
const artifacts = join(repo, "test-artifacts", "e2e");

let packages, downloads, services, fixtures;
before(async () => {
  if (skip) return;
  packages = buildPackages();
  downloads = await startDownloadServer(packages);
  services = await startServices();
  fixtures = mkdtempSync(join(tmpdir(), "tidewell-e2e-fixtures-"));
  // The fake command line's onboarding starts the gateway when asked to install the service.
  writeFileSync(join(fixtures, "fake-control.json"), JSON.stringify({ onboard: { daemon: true } }));
});
after(async () => {
  await downloads?.close();
  await services?.close();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

// ---- the application and the page ---------------------------------------------------------------

/** Every service setting on loopback; npm kept offline and inside the test's folders. */
function deployEnv(home, { gatewayPort, installRoot }) {
  const services_ = services.base;
  return {
    TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT: services_ + "/apiv2",
    TIDEWELLTOOL_REPORT_SERVICE_ROOT: services_,
    TIDEWELLTOOL_CDN_BASE_URL: downloads.cdnBase,
    TIDEWELLTOOL_NODEJS_DIST_SITE: downloads.distSite,
    TIDEWELLTOOL_INSTALL_SCRIPT_SITE: services_ + "/install",
    TIDEWELLTOOL_NPM_MIRROR: services_ + "/npm",
    TIDEWELLTOOL_WEBSITE_URL: services_ + "/site",
    TIDEWELLTOOL_SUPPORT_QQ_LINK: services_ + "/qq",
    TIDEWELLTOOL_SUPPORT_WECHAT_LINK: services_ + "/wechat",
    TIDEWELLTOOL_PROVIDER_ZHIPU_API_HOST: services_,
    TIDEWELLTOOL_PROVIDER_TONGYI_API_HOST: services_,
    TIDEWELLTOOL_PROVIDER_DEEPSEEK_API_HOST: services_,
    TIDEWELLTOOL_PROVIDER_DOUBAO_API_HOST: services_,
    TIDEWELLTOOL_GATEWAY_PORT: String(gatewayPort),
    TIDEWELL_FAKE_CONTROL: join(fixtures, "fake-control.json"),
    npm_config_prefix: join(installRoot(home), "tools", NODE_TOP),
    npm_config_cache: join(home, ".npm-e2e-cache"),
    npm_config_offline: "true",
    npm_config_update_notifier: "false",
    npm_config_audit: "false",
    npm_config_fund: "false",
    npm_config_userconfig: join(home, ".npmrc-e2e"),
    npm_config_globalconfig: join(home, ".npmrc-e2e-global"),
  };
}

async function startApp({ gatewayPort, installRoot = (home) => join(home, "kvztidewell"), extraEnv = {} }) {
  const a = await launch(
    (home) => ({ ...deployEnv(home, { gatewayPort, installRoot }), ...extraEnv }),
    "return !!window.__TIDEWELL_STATE__ && document.readyState === 'complete' && document.body.innerText.includes('点击开始部署')",
  );
  a.gatewayPort = gatewayPort;
  return a;
}

/** Ends the fake gateway this HOME started (it runs detached from the application). */
function endGateway(a) {
  try {
    const pid = Number(readFileSync(join(a.home, ".tidewell-fake-gateway.pid"), "utf8"));
    if (pid > 0) process.kill(pid, "SIGKILL");
  } catch {
    // None started, or already gone.
  }
}

async function finish(a) {
  endGateway(a);
  await a.stop();
}

/** A screenshot of the window as it is now (after `settleMs` for the panel's entry animation). */
async function shot(a, name, settleMs = 700) {
  mkdirSync(artifacts, { recursive: true });
  await sleep(settleMs);
  const r = await a.request({ op: "snapshot", path: join(artifacts, name) });
  assert.ok("ok" in r, JSON.stringify(r));
}

const wizard = (a) =>
  a.eval(`const w = document.querySelector('[data-testid=deploy-wizard]');
          return w ? { status: w.dataset.runStatus, step: Number(w.dataset.currentStep) } : null;`);

async function untilWizard(a, what, check, timeoutMs) {
  try {
    return await a.until(what, async () => {
      const w = await wizard(a);
      return w && check(w) ? w : false;
    }, timeoutMs);
  } catch (e) {
    // What the page shows and last called, to tell a stuck run from a lost page.
    const seen = await Promise.all([wizard(a), a.calls(), a.text()].map((p) => p.catch((x) => String(x))));
    const calls = Array.isArray(seen[1]) ? seen[1].slice(-12).map((c) => `${c.seq} ${c.phase} ${c.name}`) : seen[1];
    e.message += `\nwizard: ${JSON.stringify(seen[0])}\ncalls: ${JSON.stringify(calls)}\npage: ${String(seen[2]).slice(0, 600)}`;
    throw e;
  }
}

const exists = (a, testid) => a.eval(`return !!document.querySelector('[data-testid=${testid}]')`);

async function clickId(a, testid) {
  await a.until(`${testid} to be enabled`, `const e = document.querySelector('[data-testid=${testid}]'); return !!e && !e.disabled`);
  assert.equal(await a.click(`[data-testid=${testid}]`), true, testid);
}

async function openWizard(a) {
  const clicked = await a.eval(
    "const b = [...document.querySelectorAll('button')].find((e) => e.textContent.includes('点击开始部署')); if (!b) return false; b.click(); return true;",
  );
  assert.equal(clicked, true, "点击开始部署");
  await untilWizard(a, "the wizard, idle", (w) => w.status === "idle");
  // The install path and the disk figures arrive after the page shows; a start before them would
  // be refused for want of disk space.
  await a.until("the install path and the disk", async () =>
    (await a.eval("return document.querySelector('[data-testid=deploy-install-path]').value")) !== "" &&
    !(await text(a, "deploy-disk")).includes("0.0 KB /"));
}

async function setField(a, testid, value) {
  await a.eval(`const e = document.querySelector('[data-testid=${testid}]');
    const proto = e instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, ${JSON.stringify(String(value))});
    e.dispatchEvent(new Event(e instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    return true;`);
}

// The run's end: status "success" (its status text "部署成功！") and the success panel.
async function untilSuccessPanel(a) {
  await untilWizard(a, "部署成功！", (w) => w.status === "success" && w.step === 6, 120000);
  await a.until("the success panel", async () => (await text(a, "deploy-success"))?.includes("🎉 Tidewell 已成功部署！"));
}

const text = (a, testid) => a.eval(`return document.querySelector('[data-testid=${testid}]')?.textContent ?? null`);
const pageLogs = async (a) => ((await a.state())?.app?.logs ?? []).map((l) => l.message).join("\n");
const called = (calls, name) => calls.filter((c) => c.phase === "call" && c.name === name);

function httpGet(url) {
  return new Promise((resolve) => {
    const req = get(url, (res) => {
      let body = "";
      res.on("data", (c) => (body += c));
      res.on("end", () => resolve({ status: res.statusCode, body }));
    });
    req.on("error", (e) => resolve({ error: e.message }));
    req.setTimeout(5000, () => req.destroy(new Error("timed out")));
  });
}

/** Step 4 as a user fills it in: provider, key, the offered port, the background service. */
async function configure(a, { provider, daemon }) {
  await untilWizard(a, "the configuration form", (w) => w.step === 4, 180000);
  await a.until("the form", () => exists(a, "deploy-config-form"));
  await a.until("the port check", async () => (await text(a, "deploy-port-status"))?.includes(`${a.gatewayPort} 可用`), 30000);
  await setField(a, "deploy-provider", provider);
  if (provider !== "skip") {
    await a.until("the key field", () => exists(a, "deploy-api-key"));
    await setField(a, "deploy-api-key", API_KEY);
  }
  const on = await a.eval("return document.querySelector('[data-testid=deploy-daemon]').checked");
  if (on !== daemon) await a.click("[data-testid=deploy-daemon]");
}

// ---- tests --------------------------------------------------------------------------------------------

test("from the home page to a running gateway, every step in the window", { skip }, async () => {
  downloads.manifest = manifestFor(packages);
  downloads.pace = { bytes: 64 * 1024, tickMs: 40 };
  const a = await startApp({ gatewayPort: await freePort() });
  try {
    await shot(a, "deploy-01-home.png", 1200);
    await openWizard(a);
    const installPath = await a.eval("return document.querySelector('[data-testid=deploy-install-path]').value");
    assert.equal(installPath, join(a.home, "kvztidewell"));
    await shot(a, "deploy-02-idle.png");

    await clickId(a, "deploy-start");
    await a.until("step 1's rows", async () =>
      (await a.eval("return [...document.querySelectorAll('[data-testid=deploy-check-row]')].map((r) => r.dataset.status)"))?.length === 8);
    await a.until("the line measurement", "return document.querySelector('[data-testid=deploy-check-row][data-row=net_cdn]')?.dataset.status === 'pass'", 60000);
    await shot(a, "deploy-03-environment.png", 300);

    // Step 2: the runtime comes over the official line at the server's pace, with speed and progress.
    await a.until("download speed and progress", async () => {
      const speed = await text(a, "deploy-download-speed");
      const pct = Number(await text(a, "deploy-download-percent"));
      return speed && /\d+\.\d\d MB\/s/.test(speed) && pct > 0 && pct < 100;
    }, 60000);
    await shot(a, "deploy-04-download.png", 0);
    await untilWizard(a, "the installation", (w) => w.step >= 3, 120000);
    await shot(a, "deploy-05-install.png", 0);

    await configure(a, { provider: "deepseek", daemon: true });
    await shot(a, "deploy-06-configure.png", 300);
    await clickId(a, "deploy-confirm");
    await untilWizard(a, "the health check", (w) => w.step >= 5, 120000);
    await shot(a, "deploy-07-health.png", 0);
    await untilSuccessPanel(a);
    await shot(a, "deploy-08-success.png");

    const address = await text(a, "deploy-gateway-address");
    assert.equal(address, `http://127.0.0.1:${a.gatewayPort}/`);

    // On disk, where the wizard said.
    const tools = join(installPath, "tools");
    assert.ok(existsSync(join(tools, NODE_TOP, "bin", "node")));
    assert.ok(existsSync(join(tools, "tidewell", "package", "tidewell.mjs")));
    assert.ok(existsSync(join(tools, "tidewell", "package", "node_modules", "tidewell-e2e-helper", "index.js")));
    for (const f of [`node-v${NODE_VERSION}.tar.gz`, `tidewell-${TIDEWELL_VERSION}.tar.gz`, `tidewell-deps-${TIDEWELL_VERSION}.tar.gz`])
      assert.ok(existsSync(join(installPath, "downloads", f)), f);
    const config = JSON.parse(readFileSync(join(a.home, ".tidewell", "tidewell.json"), "utf8"));
    assert.equal(config.gateway.port, a.gatewayPort);
    const provider = Object.values(config.models.providers)[0];
    assert.equal(provider.baseUrl, services.base + "/v1");
    assert.equal(provider.apiKey, API_KEY);

    // The gateway answers on the port the wizard showed.
    const answer = await a.until("the gateway to answer", async () => {
      const r = await httpGet(address);
      return r.status === 200 && r;
    }, 30000);
    assert.equal(answer.body, "fake gateway\n");

    // What the page called: the official digest before the runtime, the install root recorded.
    const calls = await a.calls();
    assert.equal(called(calls, "fetch_node_sha256").length, 1);
    assert.deepEqual(called(calls, "fetch_node_sha256")[0].args, {
      url: `${downloads.distSite}/v${NODE_VERSION}/SHASUMS256.txt`,
      fileName: `${NODE_TOP}.tar.gz`,
    });
    assert.deepEqual(called(calls, "record_install_root").map((c) => c.args), [{ installRoot: installPath }]);
    assert.ok(downloads.requests.some((r) => r.path === `/dist/v${NODE_VERSION}/${NODE_TOP}.tar.gz` && !r.range));

    // The model provider the configuration names answers the key.
    const verify = await a.eval(`try { return { ok: await window.__TIDEWELL__.invoke('verify_api_key',
      { baseUrl: ${JSON.stringify(provider.baseUrl)}, apiKey: ${JSON.stringify(API_KEY)}, modelId: 'deepseek-chat' }) } }
      catch (e) { return { error: String(e) } }`);
    assert.deepEqual(verify, { ok: "API 验证成功 (HTTP 200)" });
    assert.ok(services.requests.some((r) => r.path === "/v1/chat/completions" && r.authorization === `Bearer ${API_KEY}`));
  } finally {
    await finish(a);
  }
});

test("a wrong digest for the Tidewell package fails step 2 and nothing is extracted", { skip }, async () => {
  downloads.manifest = manifestFor(packages, { tidewellSha256: "0".repeat(64) });
  downloads.pace = { bytes: 1 << 20, tickMs: 5 };
  const a = await startApp({ gatewayPort: await freePort() });
  try {
    await openWizard(a);
    await clickId(a, "deploy-start");
    const w = await untilWizard(a, "the run to fail", (w) => w.status === "failed", 120000);
    assert.equal(w.step, 2);
    await a.until("the failure panel", () => exists(a, "deploy-failure"));
    await shot(a, "deploy-digest-mismatch.png");
    const logs = await pageLogs(a);
    assert.match(logs, /Tidewell 下载失败: SHA-256 校验不通过，文件不会被安装/);
    const calls = await a.calls();
    for (const name of INSTALL_COMMANDS) assert.equal(called(calls, name).length, 0, name);
    assert.ok(!existsSync(join(a.home, "kvztidewell", "tools")), "nothing extracted");
  } finally {
    await finish(a);
    downloads.manifest = manifestFor(packages);
  }
});

test("with the download server stopped the network panel appears, and 重新检测 succeeds once it is back", { skip }, async () => {
  downloads.manifest = manifestFor(packages);
  downloads.pace = { bytes: 1 << 20, tickMs: 5 };
  await downloads.stop();
  let a;
  try {
    a = await startApp({ gatewayPort: await freePort() });
    await openWizard(a);
    await clickId(a, "deploy-start");
    await a.until("the network panel", () => exists(a, "deploy-network-failure"), 120000);
    assert.equal((await wizard(a)).status, "failed");
    const panel = await text(a, "deploy-network-failure");
    assert.ok(panel.includes("网络连接异常"), panel);
    await shot(a, "deploy-network-failure.png");

    await downloads.start();
    await clickId(a, "deploy-retry");
    await configure(a, { provider: "skip", daemon: false });
    await clickId(a, "deploy-skip");
    await untilSuccessPanel(a);
    await shot(a, "deploy-network-recovered.png");
    assert.ok(existsSync(join(a.home, "kvztidewell", "tools", "tidewell", "package", "tidewell.mjs")));
  } finally {
    if (!downloads.server.listening) await downloads.start();
    if (a) await finish(a);
  }
});

test("an unreadable manifest stops before any download with the network panel; 重新检测 reads it again", { skip }, async () => {
  downloads.manifest = '{"node": {"version": "24.2.0", "packages": {'; // cut short
  downloads.pace = { bytes: 1 << 20, tickMs: 5 };
  const requestsBefore = downloads.requests.length;
  const a = await startApp({ gatewayPort: await freePort() });
  try {
    await openWizard(a);
    await clickId(a, "deploy-start");
    await a.until("the network panel", () => exists(a, "deploy-network-failure"), 120000);
    assert.equal((await wizard(a)).status, "failed");
    const panel = await text(a, "deploy-network-failure");
    assert.ok(panel.includes("无法读取下载资源清单"), panel);
    assert.ok(panel.includes("重新检测"), panel);
    await shot(a, "deploy-manifest-unreadable.png");
    // The wizard's reads of the manifest (the update check reads it too, with its own address).
    const wizardReads = (calls) => called(calls, "fetch_cdn_manifest").filter((c) => c.args.url.includes("manifest.json?_t="));
    let calls = await a.calls();
    assert.equal(wizardReads(calls).length, 1);
    for (const name of ["download_to_file", "fetch_node_sha256", ...INSTALL_COMMANDS]) assert.equal(called(calls, name).length, 0, name);
    assert.ok(!downloads.requests.slice(requestsBefore).some((r) => !r.range && /\.tar\.gz$/.test(r.path)), "no package downloaded");
    assert.match(await pageLogs(a), /无法读取下载资源清单/);

    downloads.manifest = manifestFor(packages);
    await clickId(a, "deploy-retry");
    await untilWizard(a, "the configuration form", (w) => w.step === 4, 180000);
    calls = await a.calls();
    assert.equal(wizardReads(calls).length, 2);
  } finally {
    downloads.manifest = manifestFor(packages);
    await finish(a);
  }
});

test("a double click on 开始部署 does not cancel the run; a later single click does", { skip }, async () => {
  downloads.manifest = manifestFor(packages);
  // Slow enough that the run is still in step 2 for the deliberate click.
  downloads.pace = { bytes: 16 * 1024, tickMs: 50 };
  const a = await startApp({ gatewayPort: await freePort() });
  try {
    await openWizard(a);
    // A double click as the window delivers it: the first click (detail 1) starts the run and
    // "取消部署" takes the place of "开始部署"; the second (detail 2) lands on whatever is under the
    // pointer then.
    const second = await a.eval(`
      const start = document.querySelector('[data-testid=deploy-start]');
      const r = start.getBoundingClientRect();
      const x = r.right - 12, y = r.top + r.height / 2;
      const fire = (el, type, detail) =>
        el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, detail, clientX: x, clientY: y, button: 0 }));
      for (const t of ['mousedown', 'mouseup', 'click']) fire(start, t, 1);
      let target = null;
      for (let i = 0; i < 200 && !target; i++) {
        await new Promise((res) => requestAnimationFrame(res));
        const under = document.elementFromPoint(x, y)?.closest('button');
        if (under && under.dataset.testid === 'deploy-cancel') target = under;
      }
      if (!target) return null;
      for (const t of ['mousedown', 'mouseup', 'click']) fire(target, t, 2);
      fire(target, 'dblclick', 2);
      return target.dataset.testid;`);
    assert.equal(second, "deploy-cancel", "取消部署 appears under the pointer");
    // The run goes on into step 2.
    await a.until("the download to run", async () => Number(await text(a, "deploy-download-percent")) > 0, 120000);
    assert.equal((await wizard(a)).status, "running");
    assert.ok(!(await pageLogs(a)).includes("部署已取消"));
    await shot(a, "deploy-double-click.png", 0);

    await clickId(a, "deploy-cancel");
    await a.until("the home page", async () => !(await wizard(a)) && (await a.text()).includes("点击开始部署"));
    assert.match(await pageLogs(a), /部署已取消/);
  } finally {
    await finish(a);
  }
});

test("a second program window finds the deployment running and changes nothing", { skip }, async () => {
  downloads.manifest = manifestFor(packages);
  // Slow enough that the first window is still downloading while the second one tries.
  downloads.pace = { bytes: 16 * 1024, tickMs: 50 };
  const a = await startApp({ gatewayPort: await freePort() });
  let b;
  try {
    // The same user's data folder: the second instance of the program, as a second start opens it.
    b = await startApp({ gatewayPort: await freePort(), extraEnv: { XDG_DATA_HOME: join(a.home, "data") } });
    await openWizard(a);
    await clickId(a, "deploy-start");
    await a.until("the download to run", async () => Number(await text(a, "deploy-download-percent")) > 0, 120000);

    await openWizard(b);
    const since = (await b.calls()).at(-1)?.seq ?? 0;
    await clickId(b, "deploy-start");
    await b.until("the refusal", async () => (await text(b, "deploy-busy"))?.includes("另一个窗口正在部署 Tidewell"));
    await shot(b, "deploy-second-window.png", 300);
    assert.equal((await wizard(b)).status, "idle");
    assert.deepEqual((await b.calls(since)).filter((c) => c.phase === "call").map((c) => c.name), ["lock_deployment"]);
    assert.equal(await exists(b, "deploy-disk-error"), false);

    // Once the first window's run has stopped, the second one may deploy.
    await clickId(a, "deploy-cancel");
    await a.until("the first run's lock given back", async () => {
      const calls = await a.calls();
      return called(calls, "unlock_deployment").length === 1 && calls.at(-1).phase === "answer";
    }, 300000);
    await clickId(b, "deploy-start");
    await untilWizard(b, "the second window's run", (w) => w.status === "running");
    assert.equal(await exists(b, "deploy-busy"), false);
  } finally {
    if (b) await finish(b);
    await finish(a);
  }
});

test("cancelling during step 2 starts no install command afterwards", { skip }, async () => {
  downloads.manifest = manifestFor(packages);
  // Slow enough that the runtime is still coming in when the user cancels.
  downloads.pace = { bytes: 16 * 1024, tickMs: 50 };
  const a = await startApp({ gatewayPort: await freePort() });
  try {
    await openWizard(a);
    await clickId(a, "deploy-start");
    await a.until("the download to run", async () => Number(await text(a, "deploy-download-percent")) > 0, 120000);
    await shot(a, "deploy-cancel-before.png", 0);
    const before = (await a.calls()).length;
    await clickId(a, "deploy-cancel");
    await a.until("the home page", async () => !(await wizard(a)) && (await a.text()).includes("点击开始部署"));
    await shot(a, "deploy-cancel-after.png");
    // The download that was under way runs to its end in the back end; nothing follows it. The run
    // gives the lock back only once its last call has answered, so after that it can start nothing.
    const inFlight = (await a.calls()).filter((c) => c.name === "download_to_file");
    assert.ok(inFlight.length >= 1);
    await a.until("the download under way to end", async () => {
      const calls = await a.calls();
      return called(calls, "download_to_file").length === calls.filter((c) => c.phase === "answer" && c.name === "download_to_file").length;
    }, 300000);
    await a.until("the stopped run's lock given back", async () =>
      (await a.calls(before)).some((c) => c.phase === "answer" && c.name === "unlock_deployment"), 300000);
    const after = (await a.calls()).filter((c) => c.seq > before);
    for (const name of [...INSTALL_COMMANDS, "download_to_file", "verify_local_file_hash", "run_onboard"])
      assert.equal(called(after, name).length, 0, `${name} after the cancel: ${JSON.stringify(after)}`);
    assert.ok(!existsSync(join(a.home, "kvztidewell", "tools")));
  } finally {
    await finish(a);
  }
});

test("a deployment into a chosen folder is deployed, starts, and goes with the next clean-up", { skip }, async () => {
  downloads.manifest = manifestFor(packages);
  downloads.pace = { bytes: 1 << 20, tickMs: 5 };
  const chosen = (home) => join(home, "我的 部署 目录");
  const a = await startApp({ gatewayPort: await freePort(), installRoot: chosen });
  const folder = chosen(a.home);
  const invoke = async (cmd, args = {}) =>
    a.eval(`try { return { ok: await window.__TIDEWELL__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}) } }
            catch (e) { return { error: String(e) } }`);
  try {
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "我的笔记.txt"), "mine");
    await openWizard(a);
    await clickId(a, "deploy-pick-folder");
    const dialog = await a.until("the folder dialog", async () => {
      const r = await a.request({ op: "dialogs" });
      return r.ok?.find((d) => d.kind === "folder");
    });
    assert.equal(dialog.title, "选择安装目录");
    const answered = await a.request({ op: "answer_dialog", id: dialog.id, accept: true, paths: [folder] });
    assert.ok("ok" in answered, JSON.stringify(answered));
    await a.until("the chosen folder", `return document.querySelector('[data-testid=deploy-install-path]').value === ${JSON.stringify(folder)}`);
    await shot(a, "deploy-chosen-folder.png");

    await clickId(a, "deploy-start");
    await configure(a, { provider: "skip", daemon: false });
    await clickId(a, "deploy-confirm");
    await untilWizard(a, "success", (w) => w.status === "success", 120000);
    assert.ok(existsSync(join(folder, "tools", "tidewell", "package", "tidewell.mjs")));
    assert.ok(!existsSync(join(a.home, "kvztidewell")));

    assert.deepEqual(await invoke("is_tidewell_deployed"), { ok: true });
    assert.deepEqual(await invoke("start_gateway", { tidewellBin: null }), { ok: true });
    const address = `http://127.0.0.1:${a.gatewayPort}/`;
    assert.equal((await httpGet(address)).status, 200);
    const status = await invoke("check_gateway_status", { tidewellBin: null });
    assert.deepEqual({ ...status.ok, pid: typeof status.ok?.pid }, { running: true, port: a.gatewayPort, pid: "number", config_error: null });

    const cleaned = await invoke("cleanup_tidewell");
    assert.equal(cleaned.ok?.success, true, JSON.stringify(cleaned));
    assert.deepEqual(await invoke("is_tidewell_deployed"), { ok: false });
    assert.deepEqual(readdirSync(folder), ["我的笔记.txt"]);
    await a.until("the gateway to be gone", async () => !!(await httpGet(address)).error, 30000);
  } finally {
    await finish(a);
  }
});
