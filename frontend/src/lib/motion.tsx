import type { ReactNode } from "react";
import { LazyMotion, m } from "framer-motion";

// The animation features come in their own chunk, fetched as soon as a part that animates is loaded
// (so they are there by its first frame); `strict` makes a stray full `motion` component fail loudly
// instead of pulling the whole bundle back.
const features = import("./motionFeatures").then((r) => r.default);
const loadFeatures = () => features;

/** Wraps the parts that animate with `m` components. */
export function MotionScope(props: { children: ReactNode }) {
  return (
    <LazyMotion features={loadFeatures} strict>
      {props.children}
    </LazyMotion>
  );
}

export { m };
