#pragma once
// How the process ends.
#include <string>

namespace tw::shell {

// Ends the process now with one line on the standard error stream.
[[noreturn]] void fatal_exit(const std::string& message);
// Ends the process without running static destructors (worker threads may still be running).
[[noreturn]] void exit_process(int code);

}  // namespace tw::shell
