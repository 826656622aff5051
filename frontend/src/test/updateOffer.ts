// The update store holding an offer, as the update check leaves it when a newer version is found.
import { initialUpdateState, useUpdateStore } from "../stores/updateStore";

export function offerUpdate(isForced: boolean): void {
  useUpdateStore.setState({
    ...initialUpdateState(),
    hasUpdate: true,
    upgradePhase: "prompt",
    isForced,
    remoteVersion: "1.3.0",
    localVersion: "1.2.18",
    packageUrl: "https://cdn.test.invalid/x.run",
    packageSha256: "ab".repeat(32),
  });
}
