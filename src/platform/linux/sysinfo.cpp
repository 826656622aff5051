/*
 * Reads processor, memory and disk figures from /proc text and statvfs. The parsers take plain
 * text so fixtures can drive them, and the read_ wrappers feed them the live files. cpu_loads
 * turns two parse_proc_stat readings taken at different times into percentages, matching
 * processors by position.
 */
#include "platform/sysinfo.hpp"

#include <sys/statvfs.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "support/text.hpp"

namespace tw::platform {

namespace {

// A file that cannot be opened yields an empty string, so the parsers return empty or nullopt.
std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Skips the label up to the first space and stops at the first token that is not all digits. "cpu0
// 10 20 30" gives {10,20,30}, and "MemTotal:  16 kB" gives {16}.
std::vector<std::uint64_t> numbers_after_label(std::string_view line) {
  std::vector<std::uint64_t> out;
  std::size_t i = line.find(' ');
  while (i != std::string_view::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
    if (j == i) break;
    std::uint64_t n = 0;
    std::from_chars(line.data() + i, line.data() + j, n);
    out.push_back(n);
    i = j;
  }
  return out;
}

}  // namespace

std::vector<CpuTimes> parse_proc_stat(std::string_view text) {
  std::vector<CpuTimes> out;
  for (std::string_view line : split_lines(text)) {
    // "cpu0 user nice system idle iowait irq softirq steal ..." (the bare "cpu" row is the sum).
    if (line.size() < 4 || !line.starts_with("cpu") || line[3] < '0' || line[3] > '9') continue;
    auto v = numbers_after_label(line);
    if (v.size() < 4) continue;
    CpuTimes t;
    // For "cpu0 4 0 2 10 1 0 0 0", idle is 10+1=11.
    t.idle = v[3] + (v.size() > 4 ? v[4] : 0);
    // Busy sums user, nice, system, irq, softirq and steal (columns 0–2 and 5–7), leaving out
    // later columns. The same row gives busy 6.
    for (std::size_t k = 0; k < v.size() && k < 8; ++k)
      if (k != 3 && k != 4) t.busy += v[k];
    out.push_back(t);
  }
  return out;
}

std::vector<CpuTimes> read_cpu_times() { return parse_proc_stat(slurp("/proc/stat")); }

std::vector<double> cpu_loads(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after) {
  std::vector<double> loads;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    // A counter that went backwards clamps to 0 rather than wrapping.
    std::uint64_t busy = after[i].busy >= before[i].busy ? after[i].busy - before[i].busy : 0;
    std::uint64_t idle = after[i].idle >= before[i].idle ? after[i].idle - before[i].idle : 0;
    std::uint64_t total = busy + idle;
    // With busy 100→150 and idle 300→350, the load is 50/100, which is 50%.
    loads.push_back(total ? 100.0 * double(busy) / double(total) : 0.0);
  }
  return loads;
}

std::optional<MemoryInfo> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available;
  for (std::string_view line : split_lines(text)) {
    auto value_kib = [&](std::string_view label) -> std::optional<std::uint64_t> {
      if (!line.starts_with(label)) return std::nullopt;
      auto v = numbers_after_label(line);
      if (v.empty()) return std::nullopt;
      // /proc/meminfo values are in kB, so the value is multiplied by 1024.
      return v[0] * 1024;
    };
    if (auto v = value_kib("MemTotal:")) total = v;
    if (auto v = value_kib("MemAvailable:")) available = v;
  }
  // Both fields are required, so a kernel without MemAvailable gives nullopt.
  if (!total || !available) return std::nullopt;
  return MemoryInfo{*total, *available};
}

std::optional<MemoryInfo> read_memory_info() { return parse_meminfo(slurp("/proc/meminfo")); }

std::optional<DiskSpace> disk_space(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks free to unprivileged users, so it can be lower than the total free
  // space.
  return DiskSpace{std::uint64_t(st.f_blocks) * st.f_frsize, std::uint64_t(st.f_bavail) * st.f_frsize};
}

}  // namespace tw::platform
