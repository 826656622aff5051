// The command contract: names and keys come from the back end's command table and
// the shell's built-in commands (commands.gen.ts). The calls marked @ts-expect-error
// are what tsc must refuse; if one of them ever type-checked, tsc would fail on the
// unused directive.
import { describe, expect, it } from "vitest";
import { FakeBridge, installFakeBridge } from "../test/fakeBridge";
import { Run } from "../deploy/runToken";
import type { DashboardDeps } from "../dashboard/deps";
import { invoke } from "./bridge";

// Type cases only: never called.
export function refusedByTsc(run: Run, deps: DashboardDeps, fake: FakeBridge) {
  // @ts-expect-error a misspelt command name
  void invoke("check_port_availabel", { port: 8080 });
  // @ts-expect-error a misspelt argument key
  void invoke("check_port_available", { prot: 8080 });
  // @ts-expect-error a required key left out
  void invoke("compare_versions", { a: "1.0.0" });
  // @ts-expect-error a key the command does not take
  void invoke("compare_versions", { a: "1.0.0", b: "1.0.1", c: "x" });
  // @ts-expect-error a wrong type (the port is a number)
  void invoke("check_port_available", { port: "8080" });
  // @ts-expect-error the arguments of a command that needs some, left out
  void invoke("set_autostart");
  // @ts-expect-error arguments to a command that takes none
  void invoke("get_home_dir", { path: "/" });
  // @ts-expect-error the wizard's run holds to the same contract
  void run.call("is_tidewel_deployed");
  // @ts-expect-error and so do the dashboard's controllers
  void deps.invoke("run_doctor", { tidewellbin: null });
  // @ts-expect-error a misspelt built-in command
  void invoke("plugin:window|minimze");
  // @ts-expect-error a misspelt built-in argument key
  void invoke("plugin:window|minimize", { lable: "main" });
  // @ts-expect-error a granted built-in the shell has no body for
  void invoke("plugin:menu|new");
  // @ts-expect-error a built-in's required key left out
  void invoke("plugin:shell|open", {});
  // @ts-expect-error a misspelt key inside a built-in's options
  void invoke("plugin:webview|create_webview_window", { options: { label: "x", url: "/", resizeable: true } });
  // @ts-expect-error the test bridge answers only names the back end knows
  fake.on("plugin:window|clsoe", null);
  // @ts-expect-error and checks calls only under such names
  fake.callsOf("is_tidewel_deployed");
}

describe("the command contract", () => {
  it("passes a call's name and arguments to the back end unchanged", async () => {
    const bridge = installFakeBridge().on("compare_versions", 1).on("run_doctor", "ok").on("get_home_dir", "/home/u");
    expect(await invoke<number>("compare_versions", { a: "1.0.1", b: "1.0.0" })).toBe(1);
    expect(await invoke("run_doctor", { tidewellBin: null })).toBe("ok");
    expect(await invoke("get_home_dir")).toBe("/home/u");
    expect(bridge.calls).toEqual([
      { cmd: "compare_versions", args: { a: "1.0.1", b: "1.0.0" } },
      { cmd: "run_doctor", args: { tidewellBin: null } },
      { cmd: "get_home_dir", args: {} },
    ]);
  });
});
