import { BookOpen, Headphones } from "lucide-react";
import { CUSTOMER_SERVICE, MAKER_SITE } from "../stores/appStore";
import type { DashboardController } from "./dashboardController";
import { TabHeading } from "./ui";

export function HelpTab({ dash }: { dash: DashboardController }) {
  return (
    <div className="space-y-5" data-tab-content="help">
      <TabHeading title="帮助中心" />
      <button
        type="button"
        onClick={() => dash.openGuide(MAKER_SITE.guide)}
        className="flex w-full items-center gap-4 rounded-xl border border-slate-200 bg-white p-5 text-left shadow-sm hover:border-blue-300"
      >
        <span className="flex h-11 w-11 items-center justify-center rounded-lg bg-blue-500 text-white">
          <BookOpen className="h-5 w-5" />
        </span>
        <div>
          <p className="font-semibold text-slate-800">使用教程</p>
          <p className="mt-0.5 text-sm text-slate-500">从安装到精通，手把手教您快速上手 Tidewell</p>
        </div>
      </button>
      <div className="rounded-xl border border-blue-100 bg-blue-50/60 p-5">
        <p className="font-semibold text-slate-800">需要更多帮助？</p>
        <p className="mt-1 text-sm text-slate-500">服务时间：{CUSTOMER_SERVICE.workHours}</p>
        <button
          type="button"
          onClick={() => dash.openSupport(CUSTOMER_SERVICE.qqLink)}
          className="mt-3 flex items-center gap-1.5 rounded-md bg-blue-500 px-4 py-2 text-sm font-medium text-white hover:bg-blue-600"
        >
          <Headphones className="h-4 w-4" />
          联系客服
        </button>
      </div>
    </div>
  );
}
