#pragma once
// The device identifier: 16 bytes from the companion library beside the executable, written as 32
// upper-case hex digits and cached in .tidewell/vorsk under the profile directory.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::member {

// The companion library's file name on this platform (the error texts keep the product's own name).
inline constexpr const char* DEVICE_LIBRARY_FILE = "libvorsk.so";
inline constexpr const char* DEVICE_LIBRARY_EXPORT = "VORSKGetIdentify";

// USERPROFILE, else HOME, joined with .tidewell/vorsk; none when neither names an absolute directory.
std::optional<std::filesystem::path> device_id_cache_path();
// The cached identifier as stored (either case), when the file holds exactly 32 hex digits after trimming.
std::optional<std::string> read_cached_device_id();

// The cached identifier, else the library's in `library_dir` (written back to the cache; a failed write
// only goes to stderr).
std::expected<std::string, std::string> obtain_device_id_from(const std::filesystem::path& library_dir);
// The same, with the library beside the running executable.
std::expected<std::string, std::string> obtain_device_id();

}  // namespace tw::member
