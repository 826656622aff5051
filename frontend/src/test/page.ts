import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { initialAppState, useAppStore } from "../stores/appStore";
import { initialUpdateState, useUpdateStore } from "../stores/updateStore";

export interface TestPage {
  root: Root;
  /** Unmounts the root and removes its host. */
  close(): void;
}

/** Both stores at their start and a fresh React root in its own host element. */
export function freshPage(): TestPage {
  useAppStore.setState(initialAppState());
  useUpdateStore.setState(initialUpdateState());
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  return {
    root,
    close() {
      act(() => root.unmount());
      host.remove();
    },
  };
}
