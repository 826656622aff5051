#pragma once
// System figures for the wizard and the dashboard, and the installed agent's version.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class TaskRunner;

struct SystemResources {
  double cpu_usage = 0;  // percent, 0..100; not finite → null
  std::uint64_t memory_used_bytes = 0;
  std::uint64_t memory_total_bytes = 0;
  std::uint64_t disk_used_bytes = 0;
  std::uint64_t disk_total_bytes = 0;
};
nlohmann::ordered_json to_json(const SystemResources& r);

// Mean of the per-processor loads (0 for none), clamped to 0..100; NaN passes unchanged.
double mean_cpu_usage(const std::vector<double>& loads);

// CPU over a 200 ms sample taken on `blocking`, memory, and the disk holding "/".
SystemResources get_system_resources(TaskRunner& blocking);

// Runs `<program> --version` through the CLI runner; the trimmed, escape-free standard output.
std::expected<std::string, std::string> get_tidewell_version(const std::optional<std::string>& tidewell_bin);

}  // namespace tw
