import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, deferred, installFakeBridge, settle } from "../test/fakeBridge";
import { initialAppState, useAppStore } from "../stores/appStore";
import { TOKEN_REJECTED_ERROR } from "./commands.gen";
import { DEVICE_FAILED_MESSAGE } from "./session";

const NOW_S = 1_700_000_000;
const VORSK = "aabbccddeeff00112233445566778899";
const DEVICE = { device_id: 77, member_id: 0, username: "", login_way: 1, user_token: "device-token" };

let bridge: FakeBridge;
let secure: Map<string, string>;

function withSecureStore(b: FakeBridge) {
  secure = new Map();
  b.on("secure_store_get", (a) => secure.get(a.key as string) ?? null)
    .on("secure_store_set", (a) => {
      secure.set(a.key as string, a.value as string);
      return null;
    })
    .on("secure_store_delete", (a) => {
      secure.delete(a.key as string);
      return null;
    });
}

function storeSignIn(way: string | null, token: string | null, expiry: number | null) {
  if (way !== null) localStorage.setItem("tidewell_login_way", way);
  if (token !== null) secure.set("tidewell_user_token", token);
  if (expiry !== null) localStorage.setItem("tidewell_token_expire_time", String(expiry));
}

const store = () => useAppStore.getState();
const logTexts = () => store().logs.map((l) => `${l.level}:${l.message}`);
const signInKeysGone = () =>
  localStorage.getItem("tidewell_login_way") !== "2" &&
  localStorage.getItem("tidewell_token_expire_time") === null &&
  !secure.has("tidewell_user_token");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW_S * 1000);
  localStorage.clear();
  useAppStore.setState(initialAppState());
  bridge = installFakeBridge().on("generate_vorsk", VORSK).on("get_client_device_id", DEVICE);
  withSecureStore(bridge);
});

afterEach(() => vi.useRealTimers());

describe("initDevice with a stored sign-in", () => {
  const ok = { member_id: 9, username: "alice", usericon: "https://x.invalid/a.png", login_way: 2 };
  it.each([
    // name, way, token, expiry, base_info answer, signed in, log, keys removed
    ["valid token signs in again", "2", "tok", NOW_S + 60, ok, true, ["success:自动登录成功: alice"], false],
    ["nameless account", "3", "tok", NOW_S + 60, { member_id: 9, login_way: 3 }, true, ["success:自动登录成功: 用户"], false],
    ["expiry equal to now is expired", "2", "tok", NOW_S, ok, false, ["warning:登录已过期，请重新登录"], true],
    ["no token: quietly device mode", "2", null, NOW_S + 60, ok, false, [], true],
    ["way 1 never tries", "1", "tok", NOW_S + 60, ok, false, [], false],
    ["way not a number counts as 0", "abc", "tok", NOW_S + 60, ok, false, [], false],
    ["rejected token", "2", "tok", NOW_S + 60, "!" + TOKEN_REJECTED_ERROR, false, ["warning:登录已失效，请重新登录"], true],
    ["other failure", "2", "tok", NOW_S + 60, "!服务器繁忙", false, ["warning:验证登录失败，回退到设备模式"], false],
  ] as const)("%s", async (_n, way, token, expiry, baseInfo, signedIn, logs, removed) => {
    storeSignIn(way, token, expiry);
    bridge.script("get_base_info", [baseInfo]);
    await store().initDevice();

    const s = store();
    expect(s.appStateMachine).toBe("DEVICE_READY");
    expect(s.isDeviceLoading).toBe(false);
    expect(s.isLoggedIn).toBe(signedIn);
    expect(logTexts()).toEqual(logs);
    if (removed) expect(signInKeysGone()).toBe(true);
    if (signedIn) {
      expect(s.userToken).toBe("tok");
      expect(s.memberId).toBe(9);
      expect(s.serverDeviceId).toBe(77);
      expect(bridge.callsOf("get_client_device_id")).toEqual([{ vorsk: VORSK, userToken: "tok" }]);
    } else {
      expect(s).toMatchObject({ loginWay: 1, userToken: "device-token", serverDeviceId: 77, memberId: 0 });
      if (way !== "2" || removed) expect(localStorage.getItem("tidewell_login_way")).toBe("1");
      expect(bridge.callsOf("get_client_device_id").at(-1)).toEqual({ vorsk: VORSK, userToken: null });
    }
    if (way === "1" || way === "abc") expect(bridge.callsOf("get_base_info")).toEqual([]);
  });

  it.each([
    ["a network failure", "网络请求失败: error sending request for url (https://account.test.invalid/apiv2/user/getBaseInfo)"],
    ["a server error page", "解析响应失败: error decoding response body"],
    ["an unknown service code", "获取用户信息失败: busy (code=500)"],
    // Words of a service message are not the service's rejection.
    ["a busy token service (HTTP 503)", "获取用户信息失败: token 校验服务繁忙，请稍后再试 (code=-503)"],
    ["a message that repeats the rejection", `获取用户信息失败: ${TOKEN_REJECTED_ERROR} (code=-503)`],
    ["a message naming the rejection's code", "获取用户信息失败: 未登录 -1000 (code=0)"],
  ])("%s keeps the stored sign-in and signs in again once the service is back", async (_n, failure) => {
    storeSignIn("2", "tok", NOW_S + 60);
    bridge.fail("get_base_info", failure);
    await store().initDevice();
    expect(store()).toMatchObject({ appStateMachine: "DEVICE_READY", isLoggedIn: false, loginWay: 1 });
    expect(logTexts()).toEqual(["warning:验证登录失败，回退到设备模式"]);
    expect(localStorage.getItem("tidewell_login_way")).toBe("2");
    expect(secure.get("tidewell_user_token")).toBe("tok");

    // The next start, with the service answering again.
    useAppStore.setState(initialAppState());
    bridge.on("get_base_info", { member_id: 9, username: "alice", login_way: 2 });
    await store().initDevice();
    expect(store()).toMatchObject({ isLoggedIn: true, username: "alice", userToken: "tok" });
  });

  it("survives a back end without the protected store", async () => {
    bridge.fail("secure_store_get", "Command secure_store_get not found");
    bridge.fail("secure_store_delete", "Command secure_store_delete not found");
    storeSignIn("2", null, NOW_S + 60);
    await store().initDevice();
    expect(store()).toMatchObject({ appStateMachine: "DEVICE_READY", isLoggedIn: false, loginWay: 1 });
  });
});

describe("initDevice retries", () => {
  it("retries after 1, 2 and 4 s, then gives up with DEVICE_FAILED", async () => {
    bridge.fail("get_client_device_id", "connect timeout");
    const done = store().initDevice();
    await settle();
    expect(store()).toMatchObject({ appStateMachine: "INIT", isDeviceLoading: true });
    const attempts = () => bridge.callsOf("get_client_device_id").length;
    expect(attempts()).toBe(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(attempts()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts()).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(attempts()).toBe(3);
    await vi.advanceTimersByTimeAsync(4000);
    await done;
    expect(attempts()).toBe(4);
    expect(store()).toMatchObject({ appStateMachine: "DEVICE_FAILED", isDeviceLoading: false });
    expect(logTexts()).toEqual(["error:" + DEVICE_FAILED_MESSAGE]);
  });

  it("a later attempt that works ends in device mode without a log line", async () => {
    bridge.script("get_client_device_id", ["!down", "!down", DEVICE]);
    const done = store().initDevice();
    await vi.advanceTimersByTimeAsync(3000);
    await done;
    expect(store()).toMatchObject({ appStateMachine: "DEVICE_READY", loginWay: 1, isDeviceLoading: false });
    expect(store().logs).toEqual([]);
  });

  describe("the stored sign-in during an outage at start", () => {
    const REFUSED = "网络请求失败: error sending request for url (https://account.test.invalid/apiv2/user/getBaseInfo)";
    let up: boolean;
    function service(baseInfo: unknown) {
      up = false;
      storeSignIn("2", "tok", NOW_S + 60);
      bridge
        .on("get_base_info", () => {
          if (!up) throw REFUSED;
          if (typeof baseInfo === "string") throw baseInfo;
          return baseInfo;
        })
        .on("get_client_device_id", () => {
          if (!up) throw REFUSED;
          return DEVICE;
        });
    }

    it.each([
      // name, profile answer once back, signed in, log, keys kept
      ["signs in on the attempt that reaches the service", { member_id: 9, username: "alice", login_way: 2 }, true, ["success:自动登录成功: alice"], true],
      ["a rejection then ends it", TOKEN_REJECTED_ERROR, false, ["warning:登录已失效，请重新登录"], false],
    ] as const)("%s", async (_n, baseInfo, signedIn, logs, kept) => {
      service(baseInfo);
      const done = store().initDevice();
      await settle();
      expect(store()).toMatchObject({ appStateMachine: "INIT", isDeviceLoading: true });
      up = true;
      await vi.advanceTimersByTimeAsync(1000);
      await done;
      expect(store()).toMatchObject({ appStateMachine: "DEVICE_READY", isDeviceLoading: false, isLoggedIn: signedIn });
      expect(bridge.callsOf("get_base_info")).toHaveLength(2);
      expect(logTexts()).toEqual(logs);
      expect(localStorage.getItem("tidewell_login_way")).toBe(kept ? "2" : "1");
      expect(secure.has("tidewell_user_token")).toBe(kept);
    });

    it("an outage through every attempt keeps the stored sign-in for the next start", async () => {
      service({ member_id: 9, username: "alice", login_way: 2 });
      const done = store().initDevice();
      await vi.advanceTimersByTimeAsync(7000);
      await done;
      expect(store()).toMatchObject({ appStateMachine: "DEVICE_FAILED", isLoggedIn: false });
      expect(bridge.callsOf("get_base_info")).toHaveLength(4);
      expect(logTexts()).toEqual(["error:" + DEVICE_FAILED_MESSAGE]);
      expect(localStorage.getItem("tidewell_login_way")).toBe("2");
      expect(secure.get("tidewell_user_token")).toBe("tok");
    });
  });

  it("runs once when asked twice at the same time (double effects)", async () => {
    await Promise.all([store().initDevice(), store().initDevice()]);
    expect(bridge.callsOf("generate_vorsk")).toHaveLength(1);
    await store().initDevice();
    expect(bridge.callsOf("generate_vorsk")).toHaveLength(2);
  });
});

describe("handleLoginSuccess", () => {
  it.each([
    ["login_way 8 is stored as 2", { member_id: 5, username: "bob", login_way: 8 }, 2, "success:欢迎回来, bob"],
    ["missing login_way is 2", { member_id: 5, username: "" }, 2, "success:欢迎回来, 用户"],
    ["another way is kept", { member_id: 5, username: "bob", login_way: 3 }, 3, "success:欢迎回来, bob"],
  ])("%s", async (_n, info, way, log) => {
    bridge.on("get_base_info", info);
    useAppStore.setState({ vorsk: VORSK });
    await store().handleLoginSuccess("session-tok", NOW_S + 3600);
    expect(store()).toMatchObject({ isLoggedIn: true, loginWay: way, appStateMachine: "DEVICE_READY", userToken: "session-tok" });
    expect(localStorage.getItem("tidewell_login_way")).toBe(String(way));
    expect(localStorage.getItem("tidewell_token_expire_time")).toBe(String(NOW_S + 3600));
    expect(secure.get("tidewell_user_token")).toBe("session-tok");
    expect(logTexts()).toEqual([log]);
    expect(bridge.callsOf("generate_vorsk")).toEqual([]);
  });

  it("falls back to the device call when the profile fails", async () => {
    bridge.fail("get_base_info", "bad gateway");
    bridge.on("get_client_device_id", { ...DEVICE, member_id: 0, username: "" });
    await store().handleLoginSuccess("session-tok", NOW_S + 3600);
    expect(store()).toMatchObject({ loginWay: 2, isLoggedIn: false, serverDeviceId: 77, vorsk: VORSK });
    expect(logTexts()).toEqual(["warning:获取用户信息失败: bad gateway"]);
    expect(bridge.callsOf("get_client_device_id")).toEqual([{ vorsk: VORSK, userToken: "session-tok" }]);
  });

  it("keeps the token out of the page's storage, even without the protected store", async () => {
    bridge.fail("secure_store_set", "Command secure_store_set not found");
    bridge.on("get_base_info", { member_id: 5, username: "bob", login_way: 2 });
    await store().handleLoginSuccess("secret-session-token", NOW_S + 3600);
    expect(store().isLoggedIn).toBe(true);
    const all = Object.keys(localStorage).map((k) => k + "=" + localStorage.getItem(k)).join(";");
    expect(all).not.toContain("secret-session-token");
  });
});

describe("answers that arrive late", () => {
  it("a device-mode answer after a completed sign-in leaves the sign-in alone", async () => {
    const late = deferred<typeof DEVICE>();
    bridge.on("get_client_device_id", (a) => (a.userToken === null ? late.promise : DEVICE));
    bridge.on("get_base_info", { member_id: 5, username: "bob", login_way: 2 });
    const starting = store().initDevice();
    await settle();
    await store().handleLoginSuccess("session-tok", NOW_S + 3600);
    expect(store()).toMatchObject({ isLoggedIn: true, loginWay: 2, appStateMachine: "DEVICE_READY" });

    late.resolve(DEVICE);
    await starting;
    expect(store()).toMatchObject({ isLoggedIn: true, loginWay: 2, userToken: "session-tok", username: "bob", isDeviceLoading: false });
    expect(localStorage.getItem("tidewell_login_way")).toBe("2");
    expect(secure.get("tidewell_user_token")).toBe("session-tok");
  });

  it("a start-up whose registration fails after a sign-in does not report DEVICE_FAILED", async () => {
    bridge.on("get_client_device_id", (a) => {
      if (a.userToken === null) throw "connect timeout";
      return DEVICE;
    });
    bridge.fail("get_base_info", "bad gateway");
    const starting = store().initDevice();
    await settle();
    await store().handleLoginSuccess("session-tok", NOW_S + 3600);
    await vi.advanceTimersByTimeAsync(8000);
    await starting;
    expect(store().appStateMachine).toBe("DEVICE_READY");
    expect(store().isDeviceLoading).toBe(false);
    expect(logTexts()).not.toContain("error:" + DEVICE_FAILED_MESSAGE);
  });

  it("a profile answer that arrives after a sign-out does not sign the user in again", async () => {
    const late = deferred<unknown>();
    bridge.on("get_base_info", () => late.promise).on("clear_login_session", null);
    useAppStore.setState({ vorsk: VORSK });
    const signingIn = store().handleLoginSuccess("session-tok", NOW_S + 3600);
    await settle();
    store().logout();
    late.resolve({ member_id: 5, username: "bob", login_way: 3 });
    await signingIn;
    expect(store()).toMatchObject({ isLoggedIn: false, username: "", loginWay: 0 });
    expect(localStorage.getItem("tidewell_login_way")).not.toBe("3");
  });

  it("a sign-out during a start-up starts a new one instead of joining the old", async () => {
    const late = deferred<typeof DEVICE>();
    bridge.on("get_client_device_id", () => late.promise).on("clear_login_session", null);
    const first = store().initDevice();
    await settle();
    store().logout();
    const second = store().initDevice();
    expect(second).not.toBe(first);
    late.resolve(DEVICE);
    await Promise.all([first, second]);
    expect(bridge.callsOf("generate_vorsk")).toHaveLength(2);
    expect(store()).toMatchObject({ appStateMachine: "DEVICE_READY", loginWay: 1 });
  });
});

describe("logout", () => {
  it("clears the sign-in, the web data and registers the device again", async () => {
    bridge.on("get_base_info", { member_id: 5, username: "bob", login_way: 2 }).on("clear_login_session", null);
    await store().handleLoginSuccess("tok", NOW_S + 3600);
    localStorage.setItem("tidewell_auto_update", "0");
    store().logout();
    await settle();
    expect(store()).toMatchObject({ isLoggedIn: false, userToken: "", loginWay: 0, memberId: 0, appStateMachine: "INIT" });
    expect(signInKeysGone()).toBe(true);
    expect(bridge.callsOf("clear_login_session")).toHaveLength(1);
    expect(logTexts()[0]).toBe("info:已退出登录，所有用户缓存已清除");
    await store().initDevice();
    expect(store()).toMatchObject({ appStateMachine: "DEVICE_READY", loginWay: 1, isLoggedIn: false });
  });

  it("still signs out when clearing the session fails", () => {
    bridge.fail("clear_login_session", "尚未实现 (not built yet)");
    useAppStore.setState({ isLoggedIn: true, appStateMachine: "DEVICE_READY" });
    store().logout();
    expect(store()).toMatchObject({ isLoggedIn: false, appStateMachine: "INIT" });
  });
});

describe("openLoginPage", () => {
  it.each([
    ["success logs nothing visible", null, []],
    ["failure logs the error", "!窗口创建失败", ["error:打开登录窗口失败: 窗口创建失败"]],
  ])("%s", async (_n, answer, logs) => {
    bridge.script("open_login_window", [answer]);
    await store().openLoginPage();
    expect(logTexts()).toEqual(logs);
  });
});
