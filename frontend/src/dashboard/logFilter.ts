// The logs tab's list: level filter and case-insensitive search.
import type { LogEntry } from "../stores/appStore";

export type LogFilter = "all" | "info" | "success" | "warning" | "error";

export const LOG_FILTERS: { id: LogFilter; label: string }[] = [
  { id: "all", label: "全部级别" },
  { id: "info", label: "信息" },
  { id: "success", label: "成功" },
  { id: "warning", label: "警告" },
  { id: "error", label: "错误" },
];

/** The passing entries, oldest first (the store keeps the newest first). */
export function visibleLogs(logs: LogEntry[], filter: LogFilter, search: string): LogEntry[] {
  const needle = search.toLowerCase();
  return logs
    .filter((l) => (filter === "all" || l.level === filter) && (needle === "" || l.message.toLowerCase().includes(needle)))
    .reverse();
}

/** What an empty list says. */
export function emptyLogsText(filter: LogFilter, search: string): string {
  return search !== "" || filter !== "all" ? "没有匹配的日志记录" : "暂无日志记录";
}
