import { useLayoutEffect, useRef } from "react";
import { AlertTriangle, CheckCircle2, List, Search, Trash2 } from "lucide-react";
import { cn } from "../lib/utils";
import { useAppStore, type LogLevel } from "../stores/appStore";
import type { DashboardController } from "./dashboardController";
import { LOG_FILTERS, emptyLogsText, visibleLogs, type LogFilter } from "./logFilter";
import { TabHeading } from "./ui";
import { useObservable } from "./useObservable";

const BADGE: Record<LogLevel, string> = {
  success: "bg-green-100 text-green-700",
  error: "bg-red-100 text-red-700",
  warning: "bg-orange-100 text-orange-700",
  info: "bg-blue-100 text-blue-700",
};

function LevelIcon({ level }: { level: LogLevel }) {
  if (level === "success") return <CheckCircle2 className="h-4 w-4 shrink-0 text-green-500" />;
  if (level === "error") return <AlertTriangle className="h-4 w-4 shrink-0 text-red-500" />;
  if (level === "warning") return <AlertTriangle className="h-4 w-4 shrink-0 text-orange-500" />;
  return <List className="h-4 w-4 shrink-0 text-blue-500" />;
}

export function LogsTab({ dash }: { dash: DashboardController }) {
  const s = useObservable(dash);
  const logs = useAppStore((st) => st.logs);
  const shown = visibleLogs(logs, s.logFilter, s.logSearch);
  const list = useRef<HTMLDivElement>(null);
  const atEnd = useRef(true);
  const newest = shown.at(-1)?.seq;
  // The newest entry is at the bottom: the list opens there, and follows new entries while the
  // user has not scrolled up.
  useLayoutEffect(() => {
    const el = list.current;
    if (el && atEnd.current) el.scrollTop = el.scrollHeight;
  }, [newest]);

  return (
    <div className="space-y-4" data-tab-content="logs">
      <TabHeading title="日志中心" line="查看系统运行日志和操作记录" />
      <div className="flex items-center gap-3">
        <select
          name="logFilter"
          value={s.logFilter}
          onChange={(e) => dash.setLogFilter(e.target.value as LogFilter)}
          className="rounded-md border border-slate-300 bg-white px-2 py-2 text-sm"
        >
          {LOG_FILTERS.map((f) => (
            <option key={f.id} value={f.id}>
              {f.label}
            </option>
          ))}
        </select>
        <div className="relative flex-1">
          <Search className="absolute left-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-slate-400" />
          <input
            name="logSearch"
            value={s.logSearch}
            onChange={(e) => dash.setLogSearch(e.target.value)}
            placeholder="搜索日志..."
            className="w-full rounded-md border border-slate-300 py-2 pl-8 pr-3 text-sm outline-none focus:border-blue-500"
          />
        </div>
        <button
          type="button"
          onClick={() => dash.clearLogs()}
          className="flex items-center gap-1 rounded-md border border-slate-300 px-3 py-2 text-sm text-slate-600 hover:bg-slate-50"
        >
          <Trash2 className="h-4 w-4" />
          清空日志
        </button>
      </div>
      <div
        ref={list}
        onScroll={(e) => {
          const el = e.currentTarget;
          atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 8;
        }}
        className="max-h-96 overflow-y-auto rounded-xl border border-slate-200 bg-white"
        data-log-list=""
      >
        {shown.length === 0 ? (
          <p className="py-10 text-center text-sm text-slate-400">{emptyLogsText(s.logFilter, s.logSearch)}</p>
        ) : (
          shown.map((l) => (
            <div key={l.seq} className="flex items-start gap-2.5 border-b border-slate-100 px-4 py-2.5 last:border-0" data-log-level={l.level}>
              <LevelIcon level={l.level} />
              <div className="min-w-0 flex-1">
                <p className="whitespace-pre-wrap break-words text-sm text-slate-700">{l.message}</p>
                <p className="mt-0.5 text-xs text-slate-400">{l.timestamp}</p>
              </div>
              <span className={cn("rounded px-1.5 py-0.5 text-[10px] font-semibold", BADGE[l.level])}>{l.level.toUpperCase()}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
