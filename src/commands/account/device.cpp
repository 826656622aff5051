/*
 * Gets the device identifier as 32 hex digits. It first reads a cache file under the user's
 * profile. Otherwise it loads the device library beside the executable, calls its export, and
 * writes the result back to the cache. Failures come back as error text. A failed cache write is
 * only logged to stderr, and the new identifier is still returned.
 */
#include "commands/account/device.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/library.hpp"
#include "platform/system.hpp"
#include "support/fs.hpp"
#include "support/hash.hpp"
#include "support/text.hpp"

namespace tw::member {

namespace fs = std::filesystem;

std::optional<fs::path> device_id_cache_path() {
  // As profile_dir(), but an empty or relative value names no profile (it would land in the working directory).
  for (const char* name : {"USERPROFILE", "HOME"}) {
    auto dir = env_var(name);
    if (dir && !dir->empty() && dir->front() == '/') return fs::path(*dir) / ".tidewell" / "vorsk";
  }
  return std::nullopt;
}

std::optional<std::string> read_cached_device_id() {
  auto path = device_id_cache_path();
  if (!path) return std::nullopt;
  auto content = read_file(*path);
  // An unreadable or non-UTF-8 file counts as no cache, so the identifier is read from the library
  // again.
  if (!content || !is_utf8(*content)) return std::nullopt;
  // Trimming lets a cache file that ends in a newline still pass the 32-digit check.
  std::string_view id = trim(*content);
  if (!is_hex_digest(id, 32)) return std::nullopt;
  return std::string(id);
}

namespace {

std::expected<void, std::string> write_cache(const std::string& id) {
  auto path = device_id_cache_path();
  if (!path) return std::unexpected(std::string("无法确定缓存路径"));
  std::error_code ec;
  fs::path dir = path->parent_path();
  // Checked before creating, so the chmod below tightens only a directory this call made; one that
  // already existed keeps its mode.
  bool existed = fs::is_directory(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("创建目录失败: " + os_error_text(ec.value()));
  // The identifier is enough to obtain a device session from the account service: keep it private.
  if (!existed) ::chmod(dir.c_str(), 0700);
  // Written atomically, with mode 0600.
  if (auto w = write_file_atomic(*path, id, 0600); !w) return std::unexpected("写入文件失败: " + w.error());
  return {};
}

using IdentifyFn = std::int32_t (*)(unsigned char*);

std::expected<std::string, std::string> identify_with_library(const fs::path& library) {
  auto lib = platform::load_library(library.string());
  if (!lib) return std::unexpected("加载 vorsk.dll 失败 (" + library.string() + "): " + lib.error());
  auto sym = platform::find_symbol(*lib, DEVICE_LIBRARY_EXPORT);
  if (!sym) {
    // The library is unloaded on every path once it has been loaded, including this failure.
    platform::unload_library(*lib);
    return std::unexpected("获取 VORSKGetIdentify 符号失败: " + sym.error());
  }
  // Sixteen zeroed bytes become 32 uppercase hex digits, the length the cache reader accepts.
  unsigned char buf[16] = {0};
  std::int32_t code = reinterpret_cast<IdentifyFn>(*sym)(buf);
  platform::unload_library(*lib);
  // Only negative return codes count as failure; zero and positive codes are accepted.
  if (code < 0) return std::unexpected("VORSKGetIdentify 返回错误码: " + std::to_string(code));
  return hex_upper(buf, sizeof buf);
}

}  // namespace

std::expected<std::string, std::string> obtain_device_id_from(const fs::path& library_dir) {
  // A valid cache means the library is never loaded.
  if (auto cached = read_cached_device_id()) return *cached;
  fs::path library = library_dir / DEVICE_LIBRARY_FILE;
  std::error_code ec;
  // symlink_status makes a dangling link count as present, so its load error is reported instead;
  // a status error counts as absent.
  if (!fs::exists(fs::symlink_status(library, ec)))
    return std::unexpected("找不到 vorsk.dll，已搜索: " + library.string());
  auto id = identify_with_library(library);
  if (!id) return id;
  // A failed cache write does not fail the call; the next call will simply query the library
  // again.
  if (auto w = write_cache(*id); !w) std::fprintf(stderr, "[vorsk] 写入缓存失败: %s\n", w.error().c_str());
  return id;
}

std::expected<std::string, std::string> obtain_device_id() {
  auto exe = platform::executable_path();
  if (!exe) return std::unexpected("获取 exe 路径失败: " + exe.error());
  fs::path dir = fs::path(*exe).parent_path();
  // An executable path without a parent directory is refused here, before it could name a library
  // relative to the working directory.
  if (dir.empty()) return std::unexpected(std::string("无法获取 exe 所在目录"));
  return obtain_device_id_from(dir);
}

}  // namespace tw::member
