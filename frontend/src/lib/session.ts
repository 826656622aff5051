// Device start-up, sign-in and sign-out. Written against a small view of the
// store so the state table can be tested without rendering anything.
import { errorText, invoke } from "./bridge";
import { TOKEN_REJECTED_ERROR } from "./commands.gen";
import {
  PREF_LOGIN_WAY,
  PREF_TOKEN_EXPIRE_TIME,
  getPref,
  readLoginWay,
  readStoredToken,
  removeSignInKeys,
  setPref,
  writeStoredToken,
} from "./prefs";
import { EventCode, reportEvent } from "./usageReporter";

export type AppState = "INIT" | "DEVICE_READY" | "DEVICE_FAILED";
export type LogLevel = "info" | "success" | "warning" | "error";

export interface SessionFields {
  vorsk: string;
  userToken: string;
  tokenExpireTime: number;
  serverDeviceId: number;
  memberId: number;
  username: string;
  usericon: string;
  appStateMachine: AppState;
  isDeviceLoading: boolean;
  loginWay: number;
  isLoggedIn: boolean;
  userEmail: string | null;
}

export interface SessionStore {
  get(): SessionFields;
  set(patch: Partial<SessionFields>): void;
  addLog(level: LogLevel, message: string): void;
}

interface UserBaseInfo {
  member_id: number;
  username?: string | null;
  usericon?: string | null;
  login_way?: number | null;
}

interface DeviceInfo extends UserBaseInfo {
  device_id: number;
  user_token?: string | null;
}

/** Retry waits of the device start-up: 1,000 × 2^attempt ms. */
const DEVICE_RETRY_DELAYS_MS = [1000, 2000, 4000];
export const DEVICE_FAILED_MESSAGE = "设备注册失败，可能是网络问题，请检查网络连接后重试";

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Moves on at every sign-in and sign-out. An answer that arrives after the user has signed in or out
// belongs to the earlier state and is dropped, whatever order the answers come in.
let epoch = 0;
let lastChange: "sign-in" | "sign-out" = "sign-out";
/** The current sign-in epoch: a device start-up of an older one has nothing more to say. */
export const sessionEpoch = () => epoch;

/** A view of the store that stops writing once `live()` is false. */
function guarded(s: SessionStore, live: () => boolean): SessionStore {
  return {
    get: () => s.get(),
    set: (patch) => {
      if (live()) s.set(patch);
    },
    addLog: (level, message) => {
      if (live()) s.addLog(level, message);
    },
  };
}
const nowSeconds = () => Math.floor(Date.now() / 1000);

function asRecord<T>(v: unknown, what: string): T {
  if (typeof v !== "object" || v === null || Array.isArray(v)) throw `${what}: 返回数据格式错误`;
  return v as T;
}

async function generateVorsk(): Promise<string> {
  const v = await invoke<unknown>("generate_vorsk");
  if (typeof v !== "string" || v === "") throw "设备标识不可用";
  return v;
}

const getBaseInfo = async (vorsk: string, userToken: string) =>
  asRecord<UserBaseInfo>(await invoke("get_base_info", { vorsk, userToken }), "get_base_info");

const getClientDeviceId = async (vorsk: string, userToken: string | null) =>
  asRecord<DeviceInfo>(await invoke("get_client_device_id", { vorsk, userToken }), "get_client_device_id");

const text = (v: unknown) => (typeof v === "string" ? v : "");
const int = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : 0);

/**
 * Device mode. `keepStoredSignIn`: a stored sign-in could not be checked this time (network or
 * server), so device mode holds for this run only and the stored login way stays as it was.
 */
function applyDeviceMode(s: SessionStore, live: () => boolean, vorsk: string, d: DeviceInfo, keepStoredSignIn: boolean) {
  if (!live()) return;
  s.set({
    vorsk,
    serverDeviceId: int(d.device_id),
    userToken: text(d.user_token),
    loginWay: 1,
    isLoggedIn: false,
    username: "",
    usericon: "",
    memberId: 0,
    tokenExpireTime: 0,
    appStateMachine: "DEVICE_READY",
    isDeviceLoading: false,
  });
  if (!keepStoredSignIn) setPref(PREF_LOGIN_WAY, "1");
}

/**
 * The service itself said the stored token is no longer good (not a network or server failure). The
 * back end gives this text for that answer alone and for no message of the service: compared whole.
 */
const tokenRejected = (msg: string) => msg === TOKEN_REJECTED_ERROR;

type StoredSignIn = "signed-in" | "none" | "unchecked";

/**
 * Tries the stored sign-in: "signed-in" when the user is signed in again, "none" when there is no
 * usable sign-in (its keys are gone), "unchecked" when the service could not say (keys kept).
 */
async function tryStoredSignIn(s: SessionStore, live: () => boolean, vorsk: string): Promise<StoredSignIn> {
  const token = await readStoredToken();
  const expiry = parseInt(getPref(PREF_TOKEN_EXPIRE_TIME) ?? "", 10) || 0;
  if (!live()) return "none";
  if (token === "" || expiry <= nowSeconds()) {
    await removeSignInKeys();
    if (token !== "") s.addLog("warning", "登录已过期，请重新登录");
    return "none";
  }
  s.set({ userToken: token, tokenExpireTime: expiry, loginWay: readLoginWay() });
  let info: UserBaseInfo;
  try {
    info = await getBaseInfo(vorsk, token);
  } catch (e) {
    if (!live()) return "none";
    if (tokenRejected(errorText(e))) {
      await removeSignInKeys();
      s.addLog("warning", "登录已失效，请重新登录");
      return "none";
    }
    // One start without the service must not sign the user out for good.
    return "unchecked";
  }
  const username = text(info.username);
  s.set({
    memberId: int(info.member_id),
    username,
    usericon: text(info.usericon),
    isLoggedIn: true,
    userEmail: username === "" ? null : username,
    appStateMachine: "DEVICE_READY",
  });
  try {
    const d = await getClientDeviceId(vorsk, token);
    s.set({ serverDeviceId: int(d.device_id) });
  } catch {
    // The device number is only informative once signed in.
  }
  s.addLog("success", "自动登录成功: " + (username || "用户"));
  s.set({ isDeviceLoading: false });
  return "signed-in";
}

export async function runInitDevice(store: SessionStore): Promise<void> {
  const mine = epoch;
  const live = () => epoch === mine;
  const s = guarded(store, live);
  s.set({ isDeviceLoading: true, appStateMachine: "INIT" });
  // Until the service has answered for the stored sign-in, every attempt tries it again and device
  // mode keeps it: an attempt that could not reach the service says nothing about it.
  let storedPending = readLoginWay() >= 2;
  for (let attempt = 0; attempt <= DEVICE_RETRY_DELAYS_MS.length; attempt++) {
    if (attempt > 0) {
      await sleep(DEVICE_RETRY_DELAYS_MS[attempt - 1]);
      if (!live()) return settleOverridden(store);
    }
    try {
      const vorsk = await generateVorsk();
      s.set({ vorsk });
      if (storedPending) {
        const stored = await tryStoredSignIn(s, live, vorsk);
        if (stored === "signed-in") return;
        storedPending = stored === "unchecked";
      }
      const d = await getClientDeviceId(vorsk, null);
      if (!live()) return settleOverridden(store);
      if (storedPending) s.addLog("warning", "验证登录失败，回退到设备模式");
      applyDeviceMode(s, live, vorsk, d, storedPending);
      s.addLog("success", "设备注册成功" + (attempt > 0 ? "（重试）" : "") + " (vorsk: " + vorsk.slice(0, 8) + "...)");
      return;
    } catch {
      // Next attempt.
    }
    if (!live()) return settleOverridden(store);
  }
  s.set({ isDeviceLoading: false, appStateMachine: "DEVICE_FAILED" });
  s.addLog("error", DEVICE_FAILED_MESSAGE);
}

/**
 * A start-up overtaken by a sign-in: the signed-in user is ready whatever the device answer was.
 * After a sign-out the next start-up owns the state, so nothing is touched then.
 */
function settleOverridden(s: SessionStore): void {
  if (lastChange !== "sign-in") return;
  s.set(s.get().appStateMachine === "INIT" ? { appStateMachine: "DEVICE_READY", isDeviceLoading: false } : { isDeviceLoading: false });
}

export async function runOpenLoginPage(s: SessionStore): Promise<void> {
  reportEvent(EventCode.OPEN_LOGIN);
  try {
    await invoke("open_login_window");
    s.addLog("info", "已打开登录窗口");
  } catch (e) {
    s.addLog("error", "打开登录窗口失败: " + errorText(e));
  }
}

export async function runHandleLoginSuccess(store: SessionStore, token: string, expiry: number): Promise<void> {
  const mine = ++epoch;
  lastChange = "sign-in";
  const live = () => epoch === mine;
  const s = guarded(store, live);
  reportEvent(EventCode.LOGIN_SUCCESS);
  s.set({ userToken: token, tokenExpireTime: expiry, isLoggedIn: true });
  await writeStoredToken(token);
  setPref(PREF_TOKEN_EXPIRE_TIME, String(Math.trunc(expiry)));
  setPref(PREF_LOGIN_WAY, "2");
  s.set({ loginWay: 2 });
  s.addLog("info", "登录成功，正在获取用户信息...");

  let vorsk = s.get().vorsk;
  if (vorsk === "") {
    try {
      vorsk = await generateVorsk();
    } catch {
      return;
    }
  }
  try {
    const info = await getBaseInfo(vorsk, token);
    if (!live()) return;
    const lw = info.login_way;
    const way = typeof lw !== "number" || lw === 8 ? 2 : Math.trunc(lw);
    const username = text(info.username);
    s.set({
      vorsk,
      memberId: int(info.member_id),
      username,
      usericon: text(info.usericon),
      loginWay: way,
      appStateMachine: "DEVICE_READY",
    });
    setPref(PREF_LOGIN_WAY, String(way));
    s.addLog("success", "欢迎回来, " + (username || "用户"));
  } catch (e) {
    if (!live()) return;
    s.set({ loginWay: 2 });
    setPref(PREF_LOGIN_WAY, "2");
    s.addLog("warning", "获取用户信息失败: " + errorText(e));
    try {
      const d = await getClientDeviceId(vorsk, token);
      const username = text(d.username);
      s.set({
        vorsk,
        serverDeviceId: int(d.device_id),
        memberId: int(d.member_id),
        username,
        usericon: text(d.usericon),
        isLoggedIn: int(d.member_id) > 0,
        userEmail: username === "" ? null : username,
        appStateMachine: "DEVICE_READY",
      });
    } catch {
      // Signed in with the token alone.
    }
  }
}

export function runLogout(s: SessionStore): void {
  epoch++;
  lastChange = "sign-out";
  reportEvent(EventCode.LOGOUT);
  void removeSignInKeys();
  invoke("clear_login_session").catch(() => {});
  s.set({
    isLoggedIn: false,
    userEmail: null,
    userToken: "",
    tokenExpireTime: 0,
    username: "",
    usericon: "",
    memberId: 0,
    loginWay: 0,
    appStateMachine: "INIT",
  });
  s.addLog("info", "已退出登录，所有用户缓存已清除");
}
