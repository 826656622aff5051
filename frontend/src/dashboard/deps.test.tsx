import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Toaster } from "sonner";
import { MAX_PAGE_TEXT } from "../lib/pageText";
import { showErrorToast } from "./deps";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => vi.useRealTimers());

describe("error toasts", () => {
  it("one toast per text, bounded", async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<Toaster />));
    const texts = () => [...host.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent ?? "");
    await act(async () => {
      for (let i = 0; i < 4; i++) showErrorToast("Tidewell 服务未启动，请先启动服务后再打开聊天");
      showErrorToast("x".repeat(1_000_000));
    });
    expect(texts().filter((t) => t.includes("Tidewell 服务未启动"))).toHaveLength(1);
    const long = texts().find((t) => t.startsWith("xxx"))!;
    expect(long.length).toBeLessThanOrEqual(MAX_PAGE_TEXT);
    expect(long).toContain("全文 1000000 字节");
    act(() => root.unmount());
    host.remove();
  });
});
