import { useLayoutEffect } from "react";
import { useAnimate } from "framer-motion/mini";

// framer-motion's smallest form: its animate() over the engine's own Web Animations (about 8 kB
// instead of the 76 kB of `m` components and their features). Without Web Animations (a test's DOM)
// the element simply shows its final state.

type Keyframes = Record<string, (string | number)[]>;
interface Timing {
  duration: number; // seconds
  ease?: "linear" | "easeIn" | "easeOut" | "easeInOut";
}

/**
 * Plays `keyframes` on the returned ref's element whenever `when` turns true (and at mount when it
 * is already true), before the frame is painted.
 */
export function usePlay<T extends HTMLElement>(keyframes: Keyframes, timing: Timing, when = true) {
  const [scope, animate] = useAnimate<T>();
  useLayoutEffect(() => {
    const el = scope.current;
    if (!when || !el || typeof el.animate !== "function") return;
    const playing = animate(el, keyframes, { duration: timing.duration, ease: timing.ease ?? "easeInOut" });
    return () => playing.stop();
    // Plays on the edge of `when` only; the keyframes are constants of the caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [when]);
  return scope;
}
