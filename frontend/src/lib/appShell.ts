// What the title bar, the menu and the global layer do, apart from drawing.
import { closeWindow, invoke } from "./bridge";
import { EventCode, reportEvent, reportOnline, usageReporter } from "./usageReporter";

let startReported: Promise<void> | null = null;

/** Initialises the reporter and reports the start once per page, however often mounted. */
export function startUsageReporting(): Promise<void> {
  const ready = usageReporter.init();
  startReported ??= ready.then(() => {
    reportEvent(EventCode.APP_START);
    reportOnline();
  });
  return startReported;
}

export function stopUsageReporting(): void {
  usageReporter.destroy();
}

/** Reports the exit, gives queued reports a bounded chance to go out, then closes. */
export async function closeApp(): Promise<void> {
  reportEvent(EventCode.APP_EXIT);
  try {
    await usageReporter.flushAll();
  } finally {
    await closeWindow().catch(() => {});
  }
}

/** True only when the back end answers that a deployment exists. */
export async function isDeployed(): Promise<boolean> {
  try {
    return (await invoke<unknown>("is_tidewell_deployed")) === true;
  } catch {
    return false;
  }
}
