#include "platform/library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace tw::platform {

namespace {
// dlerror() keeps one message per thread, but dlopen/dlerror pairs from two threads must not interleave
// with our own reads of it, so each pair runs under this lock.
std::mutex& loader_mutex() {
  static std::mutex m;
  return m;
}

std::string last_loader_error(const char* fallback) {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string(fallback);
}
}  // namespace

std::expected<LibraryHandle, std::string> load_library(const std::string& full_path) {
  if (full_path.empty() || full_path.front() != '/')
    return std::unexpected("not a full path: " + full_path);
  std::lock_guard lock(loader_mutex());
  ::dlerror();
  void* h = ::dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return std::unexpected(last_loader_error("unknown loader error"));
  return h;
}

std::expected<void*, std::string> find_symbol(LibraryHandle lib, const char* name) {
  if (!lib) return std::unexpected(std::string("no library"));
  std::lock_guard lock(loader_mutex());
  ::dlerror();
  void* sym = ::dlsym(lib, name);
  // A symbol may legitimately be null; only dlerror tells a failure apart.
  if (const char* e = ::dlerror()) return std::unexpected(std::string(e));
  if (!sym) return std::unexpected(std::string(name) + ": symbol is null");
  return sym;
}

void unload_library(LibraryHandle lib) {
  if (!lib) return;
  std::lock_guard lock(loader_mutex());
  ::dlclose(lib);
}

}  // namespace tw::platform
