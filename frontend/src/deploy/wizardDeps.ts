// What the wizard takes from outside: bridge, store, reporter, sleep, clock,
// dialogs and the installation's lock. Tests hand in their own.
import { invoke, listen, openFolderDialog, openUrl, setting } from "../lib/bridge";
import { reportEvent } from "../lib/usageReporter";
import { type AppStoreState, useAppStore } from "../stores/appStore";
import type { InvokeFn, SleepFn } from "./runToken";

export type WizardStore = Pick<
  AppStoreState,
  | "deploymentConfig"
  | "tidewellConfig"
  | "updateDeploymentConfig"
  | "updateTidewellConfig"
  | "updateSystemStatus"
  | "setPlatform"
  | "setNetworkTest"
  | "setDependency"
  | "addLog"
  | "addDeployLog"
  | "clearDeployLogs"
>;

export interface WizardDeps {
  invoke: InvokeFn;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  store(): WizardStore;
  report(code: number): void;
  sleep: SleepFn;
  /** When the page was loaded (ms since the epoch): the manifest address keeps it. */
  pageLoadedAt: number;
  setting(name: string): string;
  pickFolder(options: { title: string; defaultPath: string }): Promise<string | null>;
  openUrl(url: string): Promise<unknown>;
  /** The time in ms since the epoch (the cancel button's arming, the end of a wait). */
  now(): number;
  /** The installation's lock, held from a start until the run and its commands have ended. */
  lock: DeploymentLock;
}

/** Another window (another instance of the program) may be deploying into the same installation. */
export interface DeploymentLock {
  /** Rejects with a text saying why when another deployment holds it. */
  acquire(): Promise<void>;
  release(): Promise<void>;
}

const PAGE_LOADED_AT = Date.now();

export function defaultDeps(): WizardDeps {
  return {
    invoke: (...call) => invoke(...call),
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    store: () => useAppStore.getState(),
    report: (code) => reportEvent(code),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    pageLoadedAt: PAGE_LOADED_AT,
    setting,
    pickFolder: (o) => openFolderDialog({ title: o.title, defaultPath: o.defaultPath, multiple: false }),
    openUrl,
    now: () => Date.now(),
    lock: {
      acquire: async () => void (await invoke("lock_deployment")),
      release: async () => void (await invoke("unlock_deployment")),
    },
  };
}
