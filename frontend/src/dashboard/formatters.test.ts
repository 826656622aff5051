import { describe, expect, it } from "vitest";
import { formatPercent, formatStorageSize, formatUptime, usedShare } from "./formatters";

describe("formatters", () => {
  it.each([
    [0, "0秒"],
    [59, "59秒"],
    [60, "1分钟"],
    [3599, "59分钟"],
    [3600, "1小时0分钟"],
    [86399, "23小时59分钟"],
    [90000, "1天1小时"],
  ])("formatUptime(%i) = %s", (s, text) => expect(formatUptime(s)).toBe(text));

  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [536870912, "512 MB"],
    [1610612736, "1.5 GB"],
    [1234567, "1.18 MB"],
    [2 * 1024 ** 4, "2 TB"],
  ])("formatStorageSize(%i) = %s", (n, text) => expect(formatStorageSize(n)).toBe(text));

  it("shows the CPU to one decimal and bars as shares", () => {
    expect(formatPercent(12.345)).toBe("12.3%");
    expect(formatPercent(null)).toBe("--");
    expect(usedShare(1, 4)).toBe(25);
    expect(usedShare(0, 0)).toBe(0);
  });
});
