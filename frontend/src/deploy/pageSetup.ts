// Where the page suggests installing: the home folder on the disk with the most
// free space, with fall-backs when the disk list or the home folder is missing.
import type { BareCommand } from "../lib/bridge";
import type { PlatformInfo } from "./downloadLines";
import { type DiskEntry, parseDiskList } from "./wizardModel";

export interface InstallPlace {
  /** The disk list; null when it could not be read (the figures are then assumed). */
  disks: DiskEntry[] | null;
  path: string;
}

/** `ask` answers a command's value, or undefined when it failed. */
export async function suggestInstallPlace(
  ask: (cmd: BareCommand) => Promise<unknown>,
  defaultInstallPath: () => Promise<string>,
): Promise<InstallPlace> {
  const disks = parseDiskList(await ask("get_disk_info"));
  const homeDir = async () => {
    const h = await ask("get_home_dir");
    return typeof h === "string" ? h : null;
  };
  const isWindows = async () => ((await ask("detect_platform")) as PlatformInfo | undefined)?.os === "windows";
  let path: string;
  if (disks && disks.length > 0) {
    const first = disks[0];
    if (first.mount_point === "/") path = ((await homeDir()) ?? "/tmp") + "/kvztidewell";
    else {
      const home = (await homeDir()) ?? first.mount_point;
      path = home + ((await isWindows()) ? "\\" : "/") + "kvztidewell";
    }
  } else if (disks) {
    path = await defaultInstallPath();
  } else {
    const home = await homeDir();
    path = home === null ? "kvztidewell" : home + ((await isWindows()) ? "\\" : "/") + "kvztidewell";
  }
  return { disks, path };
}
