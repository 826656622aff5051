/*
 * Gathers the figures the wizard and dashboard show. get_system_resources posts a 200 ms CPU
 * sample to the blocking runner and waits on a promise for its result. Only after that does it
 * read memory and disk, falling back to zeros for anything it cannot read. get_tidewell_version
 * runs the CLI with "--version" under a timeout taken from settings and turns a timeout, empty
 * output or an error marker into a failure.
 */
#include "commands/install/system.hpp"

#include <cmath>
#include <future>
#include <memory>
#include <thread>

#include "commands/agent/agent.hpp"
#include "lib/dispatcher.hpp"
#include "lib/settings.hpp"
#include "platform/sysinfo.hpp"
#include "support/text.hpp"
#include "support/waits.hpp"

namespace tw {

nlohmann::ordered_json to_json(const SystemResources& r) {
  nlohmann::ordered_json j;
  // JSON has no NaN or Infinity, so a CPU figure that is not finite is written as null.
  j["cpu_usage"] = std::isfinite(r.cpu_usage) ? nlohmann::ordered_json(r.cpu_usage) : nlohmann::ordered_json(nullptr);
  j["memory_used_bytes"] = r.memory_used_bytes;
  j["memory_total_bytes"] = r.memory_total_bytes;
  j["disk_used_bytes"] = r.disk_used_bytes;
  j["disk_total_bytes"] = r.disk_total_bytes;
  return j;
}

// An empty list divides 0 by 1 and gives 0. {30, 90, 120} has a mean of 80 and is returned
// unchanged; {150, 100} has a mean of 125 and is clamped to 100.
double mean_cpu_usage(const std::vector<double>& loads) {
  double sum = 0;
  for (double v : loads) sum += v;
  double mean = sum / double(loads.empty() ? 1 : loads.size());
  if (mean < 0) return 0;
  if (mean > 100) return 100;
  return mean;
}

SystemResources get_system_resources(TaskRunner& blocking) {
  // The 200 ms sample sleeps on the blocking pool, not on this task's thread; a sample that
  // fails or is dropped counts as 0.
  auto sample = std::make_shared<std::promise<double>>();
  // The job holds the promise through a shared_ptr. If the runner destroys the job without running
  // it, the promise breaks, and get() throws, which the catch turns into 0.
  auto cpu = sample->get_future();
  blocking.post([sample = std::move(sample)] {
    try {
      auto before = platform::read_cpu_times();
      sleep_scaled(std::chrono::milliseconds(200));
      sample->set_value(mean_cpu_usage(platform::cpu_loads(before, platform::read_cpu_times())));
    } catch (...) {
      sample->set_exception(std::current_exception());
    }
  });
  SystemResources r;
  try {
    // This blocks the calling thread until the sample finishes, about 200 ms scaled by
    // sleep_scaled.
    r.cpu_usage = cpu.get();
  } catch (...) {
    r.cpu_usage = 0;
  }
  if (auto mem = platform::read_memory_info()) {
    r.memory_total_bytes = mem->total_bytes;
    // Used memory is total minus available, floored at 0: 16 GiB total and 10 GiB available give 6
    // GiB used.
    r.memory_used_bytes = mem->total_bytes >= mem->available_bytes ? mem->total_bytes - mem->available_bytes : 0;
  }
  if (auto disk = platform::disk_space(platform::kSystemDiskMountPoint)) {
    r.disk_total_bytes = disk->total_bytes;
    r.disk_used_bytes = disk->total_bytes >= disk->available_bytes ? disk->total_bytes - disk->available_bytes : 0;
  }
  return r;
}

std::expected<std::string, std::string> get_tidewell_version(const std::optional<std::string>& tidewell_bin) {
  // Without a program path, the default CLI program name is run.
  auto proc_spec = build_cli_command(tidewell_bin.value_or(kDefaultCliProgram), {"--version"});
  // A version that does not come in time is not to be had.
  proc_spec.timeout = std::chrono::milliseconds(numeric_setting("VERSION_CHECK_TIMEOUT_MS"));
  auto out = run_process(proc_spec);
  // A timeout is checked before any other failure, so a slow CLI reads as "not installed" rather
  // than as an execution error.
  if (out && out->timed_out) return std::unexpected(std::string("未安装或版本获取失败"));
  if (!out) return std::unexpected("无法执行 tidewell --version: " + out.error());
  std::string text = strip_ansi_escapes(trim(lossy_utf8(out->out)));
  if (text.empty()) return std::unexpected(std::string("未安装或版本获取失败"));
  // Only standard output is searched. Text holding "Error:" or "throw err" is refused only when
  // the exit code is non-zero; with exit code 0 it is returned as the version.
  bool marker = text.find("Error:") != std::string::npos || text.find("throw err") != std::string::npos;
  if (marker && out->exit_code != 0) return std::unexpected(std::string("未安装或版本获取失败"));
  return text;
}

}  // namespace tw
