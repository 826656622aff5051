import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeBridge, settle } from "../test/fakeBridge";
import { closeApp } from "./appShell";
import { FLUSH_ALL_BUDGET_MS, usageReporter } from "./usageReporter";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  usageReporter.destroy();
  vi.useRealTimers();
});

it("closes the window once the report budget is spent, with the report service silent", async () => {
  const bridge = installFakeBridge()
    .on("generate_vorsk", "0123456789abcdef0123456789abcdef")
    .on("plugin:app|version", "1.2.18")
    .on("get_union_id_cmd", 4242)
    .on("send_event_report", () => new Promise(() => {}))
    .on("plugin:window|close", null);
  await usageReporter.init();
  await settle();
  void closeApp();
  await vi.advanceTimersByTimeAsync(FLUSH_ALL_BUDGET_MS - 1);
  expect(bridge.callsOf("plugin:window|close")).toEqual([]);
  await vi.advanceTimersByTimeAsync(1);
  expect(bridge.callsOf("plugin:window|close")).toHaveLength(1);
});
