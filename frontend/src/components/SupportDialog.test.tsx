import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, expect, test } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { SupportDialog } from "./SupportDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

test.each([
  ["123456789", true],
  ["", false],
])("support number %j: its row and copy button shown: %s", (qq, shown) => {
  installFakeBridge().settings.SUPPORT_QQ = qq;
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<SupportDialog open onClose={() => {}} />));
  expect(document.querySelector('[data-testid="support-qq"]')?.textContent ?? null).toBe(shown ? "QQ客服号" + qq : null);
  expect(document.querySelector('[data-testid="support-copy-qq"]') !== null).toBe(shown);
  expect(document.body.textContent).not.toContain("—");
  // The online link stays.
  expect(document.body.textContent).toContain("在线联系");
});
