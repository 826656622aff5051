import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, describe, expect, test, vi } from "vitest";
import { PORT_RANGE_ERROR } from "../dashboard/port";
import { machine } from "../test/deployFixture";
import { settle } from "../test/fakeBridge";
import { DeployWizard } from "./DeployWizard";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

async function render(m: ReturnType<typeof machine>) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => {
    root!.render(
      <MemoryRouter initialEntries={["/deploy"]}>
        <Routes>
          <Route path="/deploy" element={<DeployWizard deps={m.deps} />} />
          <Route path="/dashboard" element={<p data-testid="dashboard">dashboard</p>} />
          <Route path="/" element={<p data-testid="home">home</p>} />
        </Routes>
      </MemoryRouter>,
    );
    await settle(50);
  });
}

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

async function click(id: string) {
  await act(async () => {
    q(id)!.click();
    await settle(300);
  });
}

describe("the wizard's page", () => {
  test("idle view, then every step to the success panel and the dashboard", async () => {
    const m = machine();
    await render(m);
    expect(q("deploy-wizard")!.dataset.runStatus).toBe("idle");
    expect((q("deploy-install-path") as HTMLInputElement).value).toBe("/home/测试 用户/kvztidewell");
    expect(q("deploy-disk")!.textContent).toBe("磁盘空间 100.0 GB / 200.0 GB 可用");
    expect(document.querySelectorAll('[data-testid="deploy-step"]')).toHaveLength(6);

    await click("deploy-start");
    expect(q("deploy-wizard")!.dataset.currentStep).toBe("4");
    expect(q("deploy-port-status")!.textContent).toBe("✅ 18789 可用");
    expect(q("deploy-api-key")).toBeNull();
    expect(q("deploy-cancel")).toBeNull();

    await act(async () => {
      const select = q("deploy-provider") as HTMLSelectElement;
      select.value = "zhipu";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(q("deploy-api-key")).not.toBeNull();

    await click("deploy-confirm");
    expect(q("deploy-success")!.textContent).toContain("http://127.0.0.1:18789/");
    expect(q("deploy-success")!.textContent).toContain("✅ Gateway 运行中");
    expect(q("deploy-configure-ai")).toBeNull();
    expect([...document.querySelectorAll('[data-testid="deploy-step"]')].map((e) => (e as HTMLElement).dataset.status)).toEqual(
      Array(6).fill("success"),
    );

    await click("deploy-open-dashboard");
    expect(q("dashboard")).not.toBeNull();
  });

  test("network failure panel and its retry", async () => {
    const m = machine({ official: { reachable: false, speed_kbps: 0 }, cdn: { reachable: false, speed_kbps: 0 } });
    await render(m);
    await click("deploy-start");
    expect(q("deploy-network-failure")).not.toBeNull();
    expect(q("deploy-failure")).toBeNull();
    m.bridge.on("test_network_speed", { reachable: true, speed_kbps: 2000, latency_ms: 3 });
    await click("deploy-retry");
    expect(q("deploy-network-failure")).toBeNull();
    expect(q("deploy-config-form")).not.toBeNull();
  });

  test("an invalid port shows an inline error", async () => {
    const m = machine();
    await render(m);
    await click("deploy-start");
    await act(async () => {
      const input = q("deploy-port") as HTMLInputElement;
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setValue.call(input, "70000");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await settle();
    });
    expect(q("deploy-port-status")!.textContent).toBe(PORT_RANGE_ERROR);
  });
});

describe("the idle animation", () => {
  test("a step every 1.2 s, the arrow before it 0.6 s later, back to the first after the sixth", async () => {
    vi.useFakeTimers();
    try {
      const m = machine();
      await render(m);
      const lit = () => [
        (document.querySelector('[data-testid="deploy-step"][data-lit]') as HTMLElement | null)?.dataset.step,
        [...document.querySelectorAll("svg[data-lit]")].length,
      ];
      expect(lit()).toEqual(["1", 0]);
      const advance = async (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
      await advance(1200);
      expect(lit()).toEqual(["2", 0]);
      await advance(600);
      expect(lit()).toEqual(["2", 1]);
      await advance(1200 * 4);
      expect(lit()[0]).toBe("6");
      await advance(1200);
      expect(lit()).toEqual(["1", 0]);
    } finally {
      vi.useRealTimers();
    }
  });
});
