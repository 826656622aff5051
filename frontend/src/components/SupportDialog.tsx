import * as Dialog from "@radix-ui/react-dialog";
import { Check, Clock, Copy, ExternalLink, MessageCircle, X } from "lucide-react";
import { openUrl } from "../lib/bridge";
import { LAYER } from "../lib/layers";
import { CUSTOMER_SERVICE } from "../stores/appStore";
import { CoverDialog } from "./CoverDialog";
import { useCopyQq } from "./useCopyQq";

const open = (url: string) => {
  if (url) openUrl(url).catch(() => {});
};

export function SupportDialog({ open: isOpen, onClose }: { open: boolean; onClose: () => void }) {
  const { copied, copyQq } = useCopyQq();

  if (!isOpen) return null;
  // An empty number setting hides its row and copy button.
  const qq = CUSTOMER_SERVICE.qq;

  // The room kept below the panel is the toast's ("QQ号已复制到剪贴板" must not cover the panel).
  return (
    <CoverDialog layer={LAYER.supportDialog} className="pb-[88px] pt-12" onClose={onClose}>
      <div className="absolute inset-0 rounded-2xl bg-black/40 backdrop-blur-sm" onClick={onClose} data-testid="support-backdrop" />
      <div className="relative max-h-full w-[440px] overflow-y-auto rounded-2xl bg-white shadow-2xl" data-testid="support-panel">
        <div className="flex items-center justify-between border-b border-slate-100 px-5 py-3.5">
          <Dialog.Title className="text-base font-semibold text-slate-800">联系客服</Dialog.Title>
          <button
            type="button"
            aria-label="关闭"
            onClick={onClose}
            className="flex h-7 w-7 items-center justify-center rounded-full text-slate-400 hover:bg-slate-100 hover:text-slate-600"
          >
            <X className="h-4 w-4" />
          </button>
        </div>

        <div className="space-y-3 px-5 py-4">
          <section className="rounded-xl border border-green-100 bg-green-50/60 p-3.5">
            <div className="mb-2.5 flex items-center gap-2">
              <MessageCircle className="h-4 w-4 text-green-600" />
              <h3 className="text-sm font-semibold text-slate-800">微信客服</h3>
              <span className="rounded-full bg-green-500 px-2 py-0.5 text-[10px] font-medium text-white">推荐</span>
            </div>
            <div className="flex items-center gap-4">
              <img
                src={CUSTOMER_SERVICE.wechatQrImage}
                alt="微信客服二维码"
                draggable={false}
                className="h-[160px] w-[160px] shrink-0 rounded-lg border border-slate-200 bg-white object-contain"
              />
              <div className="flex flex-col gap-2">
                <p className="text-sm leading-6 text-slate-600">
                  打开微信
                  <br />
                  扫一扫添加客服
                </p>
                <button
                  type="button"
                  onClick={() => open(CUSTOMER_SERVICE.wechatLink)}
                  className="rounded-lg bg-green-500 px-3 py-1.5 text-sm font-medium text-white hover:bg-green-600"
                >
                  点击发起对话
                </button>
                <p className="text-xs text-slate-400">需已安装微信客户端</p>
              </div>
            </div>
          </section>

          {(qq !== "" || CUSTOMER_SERVICE.qqLink !== "") && (
            <section className="rounded-xl border border-blue-100 bg-blue-50/60 p-3.5">
              <h3 className="mb-2 text-sm font-semibold text-slate-800">QQ客服</h3>
              <div className="flex items-center justify-between gap-3">
                {qq !== "" && (
                  <div data-testid="support-qq">
                    <div className="text-xs text-slate-500">QQ客服号</div>
                    <div className="font-mono text-base font-semibold text-slate-800">{qq}</div>
                  </div>
                )}
                <div className="ml-auto flex gap-2">
                  {qq !== "" && (
                    <button
                      type="button"
                      data-testid="support-copy-qq"
                      onClick={copyQq}
                      className="flex items-center gap-1 rounded-lg border border-blue-200 bg-white px-3 py-1.5 text-sm text-blue-600 hover:bg-blue-50"
                    >
                      {copied ? <Check className="h-3.5 w-3.5" /> : <Copy className="h-3.5 w-3.5" />}
                      {copied ? "已复制" : "复制"}
                    </button>
                  )}
                  <button
                    type="button"
                    onClick={() => open(CUSTOMER_SERVICE.qqLink)}
                    className="flex items-center gap-1 rounded-lg bg-blue-500 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-600"
                  >
                    <ExternalLink className="h-3.5 w-3.5" />
                    在线联系
                  </button>
                </div>
              </div>
            </section>
          )}

          <section className="rounded-xl bg-slate-50 p-3.5">
            <div className="mb-1.5 flex items-center gap-2">
              <Clock className="h-4 w-4 text-slate-500" />
              <h3 className="text-sm font-semibold text-slate-800">服务时间</h3>
            </div>
            <p className="text-xs leading-5 text-slate-600">{CUSTOMER_SERVICE.workHours}</p>
            <p className="mt-1 text-xs leading-5 text-slate-400">{CUSTOMER_SERVICE.note}</p>
          </section>
        </div>
      </div>
    </CoverDialog>
  );
}
