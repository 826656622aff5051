#pragma once
// The process entry: builds the context, opens "main" and runs the event loop until the last
// window closes.
#include <functional>
#include <string>

#include "lib/assets.hpp"

namespace tw::shell {

class Shell;

struct RunOptions {
  // Called once on the main thread after "main" exists and the set-up hook ran (test automation).
  std::function<void(Shell&)> on_ready;
};

// True when `dri_dir` holds a render node ("renderD…"): without one the GL is a software rasteriser.
bool has_gpu_render_node(const std::string& dri_dir);

// Never returns: the process ends with 0 after the last window closes, 101 on a fatal start-up error.
[[noreturn]] void run_app(const AssetTable& assets, RunOptions options = {});

}  // namespace tw::shell
