import { lazy, useRef, useSyncExternalStore, type ComponentType } from "react";

// Whether any part loaded on demand (a page other than home, a dialog) has been asked for.
let anyWanted = false;
const listeners = new Set<() => void>();

/** A component exported by name from a module that loads when it first renders. */
export function lazyNamed<P extends object>(load: () => Promise<ComponentType<P>>) {
  return lazy(async () => {
    if (!anyWanted) {
      anyWanted = true;
      // Called while React renders the part: tell the others after this render.
      queueMicrotask(() => listeners.forEach((l) => l()));
    }
    return { default: await load() };
  });
}

/** True from the first render where `wanted` was true: a part loaded on demand then stays mounted. */
export function useWantedOnce(wanted: boolean): boolean {
  const seen = useRef(false);
  if (wanted) seen.current = true;
  return seen.current;
}

/** True once any part loaded on demand has started loading (the home page alone never does). */
export function useAnyOnDemandWanted(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => anyWanted,
  );
}
