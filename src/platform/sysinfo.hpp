#pragma once
// Processor, memory and system-disk figures. Linux reads /proc/stat, /proc/meminfo and statvfs;
// the parsers are pure so fixture text can test them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// Cumulative jiffies of one logical processor ("cpuN" rows; the aggregate "cpu" row is left out).
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t idle = 0;  // idle + iowait
};
std::vector<CpuTimes> parse_proc_stat(std::string_view text);
std::vector<CpuTimes> read_cpu_times();
// Per-processor load in percent between two readings (processors matched by position).
std::vector<double> cpu_loads(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after);

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
std::optional<MemoryInfo> parse_meminfo(std::string_view text);
std::optional<MemoryInfo> read_memory_info();

struct DiskSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
// The file system holding `path` (statvfs); none when it cannot be queried.
std::optional<DiskSpace> disk_space(const std::string& path);
// The mount point that stands in for the system drive.
inline constexpr const char* kSystemDiskMountPoint = "/";

}  // namespace tw::platform
