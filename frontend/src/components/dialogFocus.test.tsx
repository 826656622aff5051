// The keyboard stays inside an open dialog, and Escape closes those that may be closed.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { MemoryRouter } from "react-router";
import { AppRoutes } from "../AppRoot";
import { FakeBridge, installFakeBridge } from "../test/fakeBridge";
import { type TestPage, freshPage } from "../test/page";
import { useUpdateStore } from "../stores/updateStore";
import { deploymentEnded, deploymentStarted } from "../lib/deploymentActivity";
import { SupportDialog } from "./SupportDialog";
import { UpdateDialog } from "./UpdateDialog";
import { offerUpdate } from "../test/updateOffer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let page: TestPage;

function Page(props: { children?: React.ReactNode }) {
  return (
    <>
      <button type="button">开始部署</button>
      {props.children}
    </>
  );
}

async function render(node: React.ReactNode) {
  await act(async () => page.root.render(node));
}

const pageButton = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "开始部署")!;
const dialog = () => document.querySelector('[role="dialog"]');
const insideDialog = () => !!dialog()?.contains(document.activeElement);
const escape = () => act(async () => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));

beforeEach(() => {
  bridge = installFakeBridge().on("plugin:window|close", null);
  page = freshPage();
});

afterEach(() => {
  page.close();
  vi.useRealTimers();
});

describe("update dialog", () => {
  it("forced: focus cannot reach the page, Escape does not close it, and it offers to quit", async () => {
    offerUpdate(true);
    await render(<Page><UpdateDialog /></Page>);
    expect(insideDialog()).toBe(true);
    pageButton().focus();
    expect(insideDialog()).toBe(true);
    await escape();
    expect(useUpdateStore.getState().upgradePhase).toBe("prompt");
    expect(dialog()).not.toBeNull();

    const quit = [...dialog()!.querySelectorAll("button")].find((b) => b.textContent === "退出程序")!;
    await act(async () => quit.click());
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(bridge.callsOf("plugin:window|close")).toHaveLength(1);
  });

  it("optional: Escape skips it", async () => {
    offerUpdate(false);
    await render(<Page><UpdateDialog /></Page>);
    expect(insideDialog()).toBe(true);
    await escape();
    expect(useUpdateStore.getState().upgradePhase).toBe("skipped");
    expect(dialog()).toBeNull();
  });

  it("waits while a deployment runs, and is offered when it has ended", async () => {
    offerUpdate(true);
    deploymentStarted();
    try {
      await render(<Page><UpdateDialog /></Page>);
      expect(dialog()).toBeNull();
    } finally {
      await act(async () => deploymentEnded());
    }
    expect(dialog()?.textContent).toContain("需要升级");
  });

  it("a running download can be cancelled", async () => {
    offerUpdate(false);
    bridge.on("get_temp_dir", "/tmp/tidewell-update").on("download_update", () => new Promise(() => {}));
    await render(<Page><UpdateDialog /></Page>);
    await act(async () => void useUpdateStore.getState().startUpgrade());
    const cancel = [...dialog()!.querySelectorAll("button")].find((b) => b.textContent === "取消下载")!;
    await act(async () => cancel.click());
    expect(useUpdateStore.getState().upgradePhase).toBe("prompt");
    expect(dialog()?.textContent).toContain("立即升级");
  });
});

describe("support dialog and menu", () => {
  it("the support dialog keeps the focus and closes on Escape", async () => {
    const onClose = vi.fn();
    await render(<Page><SupportDialog open onClose={onClose} /></Page>);
    expect(insideDialog()).toBe(true);
    pageButton().focus();
    expect(insideDialog()).toBe(true);
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("the menu opened from the keyboard takes the focus and closes on Escape", async () => {
    vi.useFakeTimers();
    bridge.on("is_tidewell_deployed", false).on("plugin:app|version", "1.2.18");
    await render(
      <MemoryRouter initialEntries={["/"]}>
        <AppRoutes />
      </MemoryRouter>,
    );
    const menuButton = document.querySelector<HTMLButtonElement>('button[aria-label="菜单"]')!;
    menuButton.focus();
    // Enter on a button: a click without a pointer (detail 0).
    await act(async () => void menuButton.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 })));
    expect(document.activeElement?.textContent).toBe("在线客服");
    await act(async () => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    expect(document.activeElement?.textContent).toBe("使用教程");
    await escape();
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(menuButton);
  });
});
