import { create } from "zustand";
import { invoke, setting } from "../lib/bridge";
import { boundPageText } from "../lib/pageText";
import {
  type AppState,
  type LogLevel,
  type SessionFields,
  type SessionStore,
  runHandleLoginSuccess,
  runInitDevice,
  runLogout,
  runOpenLoginPage,
  sessionEpoch,
} from "../lib/session";

export type { AppState, LogLevel };

export const MAX_LOGS = 1000;
export const MAX_DEPLOY_LOGS = 500;
/** Start-up and sign-in chatter that never reaches the user-visible log. */
const LOG_FILTER_TEXTS = ["设备注册成功", "登录成功，正在获取", "已打开登录窗口"];

// Settings come from the shell's injected object; they are read when used, never at import, so no
// module depends on being loaded after the injection.

/** The download server's base address (ends in "/"), handed over by the back end. */
export const cdnBaseUrl = () => setting("CDN_BASE_URL");

const websiteUrl = () => setting("WEBSITE_URL").replace(/\/+$/, "");
/** The maker's web site and its guide page. */
export const MAKER_SITE = {
  get website() {
    return websiteUrl();
  },
  get guide() {
    const site = websiteUrl();
    return site === "" ? "" : site + "/guide.html";
  },
};

export const CUSTOMER_SERVICE = {
  get qq() {
    return setting("SUPPORT_QQ");
  },
  get qqLink() {
    return setting("SUPPORT_QQ_LINK");
  },
  wechatQrImage: "/assets/weixin-qr.png",
  get wechatLink() {
    return setting("SUPPORT_WECHAT_LINK");
  },
  workHours: "法定工作日 9:00-11:50 / 13:30-18:00 | 法定假日 10:00-22:00",
  note: "非工作时间请先留言，客服看到后将于第一时间回复",
} as const;

export interface PlatformInfo {
  os: string;
  arch: string;
}

export interface NetworkTest {
  officialReachable: boolean;
  officialSpeedKbps: number;
  cdnReachable: boolean;
  cdnSpeedKbps: number;
  installStrategy: "cdn" | "official" | "none";
}

export interface DependencyCheck {
  installed: boolean;
  version?: string | null;
  meets_requirement: boolean;
}

export interface DeploymentConfig {
  installPath: string;
  tidewellWorkDir: string;
  logLevel: string;
}

export interface TidewellConfig {
  authChoice: string;
  apiKey: string;
  customBaseUrl: string;
  customModelId: string;
  customCompatibility: string;
  workspacePath: string;
  gatewayPort: number;
  installDaemon: boolean;
}

export interface SystemStatus {
  isRunning: boolean;
}

export interface LogEntry {
  level: LogLevel;
  message: string;
  /** Creation time in ms as text; two entries of one millisecond share it. */
  id: string;
  timestamp: string;
  /** Unique and increasing: the key for rendering lists. */
  seq: number;
}

export interface AppStoreState extends SessionFields {
  showLoginDialog: boolean;
  deploymentConfig: DeploymentConfig;
  tidewellConfig: TidewellConfig;
  systemStatus: SystemStatus;
  platform: PlatformInfo | null;
  networkTest: NetworkTest | null;
  dependencies: Record<string, DependencyCheck>;
  logs: LogEntry[];
  deployLogs: string[];

  updateDeploymentConfig(patch: Partial<DeploymentConfig>): void;
  updateTidewellConfig(patch: Partial<TidewellConfig>): void;
  updateSystemStatus(patch: Partial<SystemStatus>): void;
  setPlatform(p: PlatformInfo): void;
  setNetworkTest(t: NetworkTest): void;
  setDependency(name: string, check: DependencyCheck): void;
  addLog(level: LogLevel, message: string): void;
  clearLogs(): void;
  addDeployLog(line: string): void;
  clearDeployLogs(): void;
  setShowLoginDialog(open: boolean): void;
  initDevice(): Promise<void>;
  openLoginPage(): Promise<void>;
  handleLoginSuccess(token: string, expireTime: number): Promise<void>;
  logout(): void;
}

// The state without its actions: what a fresh store starts from.
type DataFields = {
  [K in keyof AppStoreState as AppStoreState[K] extends (...args: never[]) => unknown ? never : K]: AppStoreState[K];
};

export function initialAppState(): DataFields {
  return {
    vorsk: "",
    userToken: "",
    tokenExpireTime: 0,
    serverDeviceId: 0,
    memberId: 0,
    username: "",
    usericon: "",
    appStateMachine: "INIT",
    isDeviceLoading: false,
    loginWay: 0,
    isLoggedIn: false,
    userEmail: null,
    showLoginDialog: false,
    deploymentConfig: { installPath: "", tidewellWorkDir: "", logLevel: "info" },
    tidewellConfig: {
      authChoice: "skip",
      apiKey: "",
      customBaseUrl: "",
      customModelId: "",
      customCompatibility: "openai",
      workspacePath: "~/.tidewell/workspace",
      gatewayPort: 18789,
      installDaemon: true,
    },
    systemStatus: { isRunning: false },
    platform: null,
    networkTest: null,
    dependencies: {},
    logs: [],
    deployLogs: [],
  };
}

let logSeq = 0;
// One device start-up at a time: React's development double effects and the
// sign-in dialog's refresh link may ask again while one runs. A run overtaken by a sign-in or
// sign-out drops its answers, so a request after that starts a new one.
let initRun: { epoch: number; done: Promise<void> } | null = null;

export const useAppStore = create<AppStoreState>()((set, get) => {
  const session: SessionStore = {
    get: () => get(),
    set: (patch) => set(patch),
    addLog: (level, message) => get().addLog(level, message),
  };
  return {
    ...initialAppState(),

    updateDeploymentConfig: (patch) => set((s) => ({ deploymentConfig: { ...s.deploymentConfig, ...patch } })),
    updateTidewellConfig: (patch) => set((s) => ({ tidewellConfig: { ...s.tidewellConfig, ...patch } })),
    updateSystemStatus: (patch) => set((s) => ({ systemStatus: { ...s.systemStatus, ...patch } })),
    setPlatform: (platform) => set({ platform }),
    setNetworkTest: (networkTest) => set({ networkTest }),
    setDependency: (name, check) => set((s) => ({ dependencies: { ...s.dependencies, [name]: check } })),

    addLog: (level, message) => {
      if (LOG_FILTER_TEXTS.some((t) => message.includes(t))) return;
      const now = new Date();
      const entry: LogEntry = {
        level,
        message: boundPageText(message),
        id: String(now.getTime()),
        timestamp: now.toLocaleString("zh-CN"),
        seq: ++logSeq,
      };
      set((s) => ({ logs: [entry, ...s.logs].slice(0, MAX_LOGS) }));
    },
    clearLogs: () => set({ logs: [] }),
    addDeployLog: (line) => {
      const stamped = "[" + new Date().toLocaleTimeString("zh-CN") + "] " + boundPageText(line);
      set((s) => ({ deployLogs: [...s.deployLogs, stamped].slice(-MAX_DEPLOY_LOGS) }));
    },
    clearDeployLogs: () => set({ deployLogs: [] }),
    setShowLoginDialog: (showLoginDialog) => set({ showLoginDialog }),

    initDevice: () => {
      if (initRun && initRun.epoch === sessionEpoch()) return initRun.done;
      const run = { epoch: sessionEpoch(), done: Promise.resolve() };
      run.done = runInitDevice(session).finally(() => {
        if (initRun === run) initRun = null;
      });
      initRun = run;
      return run.done;
    },
    openLoginPage: () => runOpenLoginPage(session),
    handleLoginSuccess: (token, expireTime) => runHandleLoginSuccess(session, token, expireTime),
    logout: () => runLogout(session),
  };
});

/** Home directory + the path separator of the platform, or null when either call fails. */
async function homeWithSeparator(): Promise<{ home: string; sep: string } | null> {
  try {
    const p = await invoke<PlatformInfo>("detect_platform");
    const home = await invoke<unknown>("get_home_dir");
    if (typeof home !== "string") return null;
    return { home, sep: p?.os === "windows" ? "\\" : "/" };
  } catch {
    return null;
  }
}

export async function getDefaultInstallPath(): Promise<string> {
  const h = await homeWithSeparator();
  return h ? h.home + h.sep + "kvztidewell" : "/opt/tidewell";
}

/** The folder the last deployment went into, as the back end recorded it; else the default one. */
export async function getInstallPath(): Promise<string> {
  try {
    const recorded = await invoke<unknown>("get_install_root");
    if (typeof recorded === "string" && recorded !== "") return recorded;
  } catch {
    // Nothing readable recorded: the default folder.
  }
  return getDefaultInstallPath();
}

export async function getTidewellWorkDir(): Promise<string> {
  const h = await homeWithSeparator();
  return h ? h.home + h.sep + ".tidewell" : "~/.tidewell";
}
