/*
 * Ends the process: flushes stdout and stderr, then _exit skips static destructors; fatal_exit
 * prints one line and exits with 101.
 */
#include "shell/process.hpp"

#include <unistd.h>

#include <cstdio>

namespace tw::shell {

[[noreturn]] void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void fatal_exit(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  exit_process(101);
}

}  // namespace tw::shell
