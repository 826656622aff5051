import * as Dialog from "@radix-ui/react-dialog";
import { Globe, X } from "lucide-react";
import { LAYER } from "../lib/layers";
import { CARD_COVER, cn } from "../lib/utils";
import { useAppStore } from "../stores/appStore";

export function LoginDialog() {
  const open = useAppStore((s) => s.showLoginDialog);
  const setOpen = useAppStore((s) => s.setShowLoginDialog);
  const openLoginPage = useAppStore((s) => s.openLoginPage);
  const initDevice = useAppStore((s) => s.initDevice);

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className={cn(CARD_COVER, "bg-black/50")} style={{ zIndex: LAYER.loginDialog }} />
        <Dialog.Content
          aria-describedby={undefined}
          style={{ zIndex: LAYER.loginDialog }}
          className="fixed left-1/2 top-1/2 w-[380px] -translate-x-1/2 -translate-y-1/2 rounded-2xl bg-white p-6 shadow-2xl"
        >
          <Dialog.Close
            className="absolute right-3 top-3 flex outline-none h-7 w-7 items-center justify-center rounded-full text-slate-400 hover:bg-slate-100 hover:text-slate-600"
          >
            <X className="h-4 w-4" />
            <span className="sr-only">关闭</span>
          </Dialog.Close>
          <div className="flex flex-col items-center text-center">
            <div className="mb-3 flex h-12 w-12 items-center justify-center rounded-full bg-blue-50 text-blue-500">
              <Globe className="h-6 w-6" />
            </div>
            <Dialog.Title className="text-lg font-semibold text-slate-800">登录账号</Dialog.Title>
            {/* Balanced lines, and a sentence's last word keeps its "。": no line holds the stop alone. */}
            <p className="mt-2 text-balance text-sm text-slate-600">
              点击下方按钮将在浏览器中<span className="whitespace-nowrap">打开登录页面。</span>
            </p>
            <p className="mt-1 text-balance text-sm text-slate-500">
              登录成功后，返回此应用点击"刷新状态"即可<span className="whitespace-nowrap">完成绑定。</span>
            </p>
          </div>
          <div className="mt-5 flex gap-3">
            <button
              type="button"
              onClick={() => setOpen(false)}
              className="flex-1 rounded-lg border border-slate-200 py-2 text-sm text-slate-600 hover:bg-slate-50"
            >
              取消
            </button>
            <button
              type="button"
              onClick={() => {
                setOpen(false);
                void openLoginPage();
              }}
              className="flex-1 rounded-lg bg-blue-500 py-2 text-sm font-medium text-white hover:bg-blue-600"
            >
              打开浏览器登录
            </button>
          </div>
          <button
            type="button"
            onClick={() => {
              setOpen(false);
              void initDevice();
            }}
            className="mt-3 w-full text-center text-xs text-blue-500 hover:underline"
          >
            已登录完成？点此刷新状态
          </button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
