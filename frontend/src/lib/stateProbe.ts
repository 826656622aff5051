// A read-only view of the page's state for the end-to-end tests, which drive
// the real window and read this through the web view. Secrets are left out.
import { useAppStore } from "../stores/appStore";
import { useUpdateStore } from "../stores/updateStore";

export interface StateSnapshot {
  path: string;
  app: Record<string, unknown>;
  update: Record<string, unknown>;
}

function stateSnapshot(): StateSnapshot {
  const a = useAppStore.getState();
  const u = useUpdateStore.getState();
  return {
    path: location.hash.replace(/^#/, "") || "/",
    app: {
      appStateMachine: a.appStateMachine,
      isDeviceLoading: a.isDeviceLoading,
      isLoggedIn: a.isLoggedIn,
      loginWay: a.loginWay,
      username: a.username,
      memberId: a.memberId,
      serverDeviceId: a.serverDeviceId,
      hasUserToken: a.userToken !== "",
      logs: a.logs.map((l) => ({ level: l.level, message: l.message })),
    },
    update: {
      upgradePhase: u.upgradePhase,
      hasUpdate: u.hasUpdate,
      isForced: u.isForced,
      remoteVersion: u.remoteVersion,
      localVersion: u.localVersion,
      errorMessage: u.errorMessage,
    },
  };
}

declare global {
  interface Window {
    __TIDEWELL_STATE__?: () => StateSnapshot;
  }
}

export function installStateProbe(): void {
  window.__TIDEWELL_STATE__ = stateSnapshot;
}
