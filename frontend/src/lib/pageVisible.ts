import { useEffect, useState } from "react";

const visibleNow = () => typeof document === "undefined" || document.visibilityState !== "hidden";

/** Whether the page can be seen: false while its window is hidden or minimised. */
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(visibleNow);
  useEffect(() => {
    const update = () => setVisible(visibleNow());
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}
