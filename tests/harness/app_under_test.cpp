// tidewell-app-under-test: the application plus the test automation hook (never shipped).
// With TIDEWELLTOOL_AUTOMATION_SOCKET=<path> it answers automation requests on that socket.
#include <cstdio>
#include <cstdlib>

#include "harness/automation.hpp"
#include "lib/assets.hpp"
#include "shell/app.hpp"

int main() {
  tw::shell::RunOptions options;
  if (const char* path = std::getenv("TIDEWELLTOOL_AUTOMATION_SOCKET"); path && *path) {
    std::string socket_path = path;
    options.on_ready = [socket_path](tw::shell::Shell& shell) {
      if (auto started = tw::automation::start_automation(shell, socket_path); !started)
        tw::shell::fatal_exit("automation socket " + socket_path + ": " + started.error());
    };
  }
  tw::shell::run_app(tw::embedded_assets(), std::move(options));
}
