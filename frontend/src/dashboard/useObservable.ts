import { useSyncExternalStore } from "react";
import type { Observable } from "./observable";

/** A controller's state (or a slice of it) for a view; re-renders when it changes. */
export function useObservable<S extends object, T = S>(o: Observable<S>, select: (s: S) => T = (s) => s as unknown as T): T {
  return useSyncExternalStore(o.subscribe, () => select(o.getState()));
}
