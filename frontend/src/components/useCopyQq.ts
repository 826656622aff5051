import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { copyText } from "../lib/clipboard";
import { CUSTOMER_SERVICE } from "../stores/appStore";

/** Copies the support QQ number with a toast; `copied` is true for 2 s afterwards. */
export function useCopyQq(): { copied: boolean; copyQq: () => void } {
  const [copied, setCopied] = useState(false);
  const revert = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(revert.current), []);
  const copyQq = () => {
    if (copyText(CUSTOMER_SERVICE.qq)) {
      toast.success("QQ号已复制到剪贴板");
      setCopied(true);
      clearTimeout(revert.current);
      revert.current = setTimeout(() => setCopied(false), 2000);
    } else {
      toast.error("复制失败，请手动复制");
    }
  };
  return { copied, copyQq };
}
