// tidewell-app-under-test: the application plus the test automation hook (never shipped).
// With TIDEWELLTOOL_AUTOMATION_SOCKET=<path> it answers automation requests on that socket; with
// TIDEWELLTOOL_TRACE=1 it prints on stdout "first-call <CLOCK_MONOTONIC µs>" when the first call from a
// page reaches the back end and "asset <path> <bytes>" for each asset served (bench/window-bench.mjs).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "harness/automation.hpp"
#include "lib/assets.hpp"
#include "shell/app.hpp"

int main() {
  tw::shell::RunOptions options;
  const char* socket_env = std::getenv("TIDEWELLTOOL_AUTOMATION_SOCKET");
  std::string socket_path = socket_env ? socket_env : "";
  const char* trace_env = std::getenv("TIDEWELLTOOL_TRACE");
  bool trace = trace_env && std::string(trace_env) == "1";
  options.on_ready = [socket_path, trace](tw::shell::Shell& shell) {
    if (trace) {
      shell.on_message = [seen = false]() mutable {
        if (seen) return;
        seen = true;
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::printf("first-call %lld\n", (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000);
        std::fflush(stdout);
      };
      shell.on_asset = [](std::string_view path, std::size_t bytes) {
        std::printf("asset %.*s %zu\n", int(path.size()), path.data(), bytes);
        std::fflush(stdout);
      };
    }
    if (socket_path.empty()) return;
    if (auto started = tw::automation::start_automation(shell, socket_path); !started)
      tw::shell::fatal_exit("automation socket " + socket_path + ": " + started.error());
  };
  tw::shell::run_app(tw::embedded_assets(), std::move(options));
}
