// Figures of the home tab as the user reads them.

const UNITS = ["B", "KB", "MB", "GB", "TB"];

/** A byte count as "1.5 KB": two decimals at most, trailing zeros dropped. */
export function formatStorageSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = Math.round((bytes / Math.pow(1024, index)) * 100) / 100;
  return `${value} ${UNITS[index]}`;
}

/** Seconds as the largest two units that matter ("1天1小时", "1小时0分钟", "5分钟", "59秒"). */
export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days > 0) return `${days}天${hours}小时`;
  if (hours > 0) return `${hours}小时${minutes}分钟`;
  if (minutes > 0) return `${minutes}分钟`;
  return `${s}秒`;
}

/** The CPU figure to one decimal, or "--" without figures. */
export function formatPercent(value: number | null | undefined): string {
  return typeof value === "number" && Number.isFinite(value) ? `${value.toFixed(1)}%` : "--";
}

/** Bar width in per cent of used over total, 0 when there is nothing to show. */
export function usedShare(used: number | undefined, total: number | undefined): number {
  if (!used || !total || total <= 0) return 0;
  return Math.min(100, Math.max(0, (used / total) * 100));
}
