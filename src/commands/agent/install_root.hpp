#pragma once
// Where deployments live: the default root <home>/kvztidewell, and a root the user chose in the
// wizard. The chosen one is recorded per user in the registry stand-in, beside the application's
// other values, so that the runtime lookup, the deployed check, the gateway and the clean-up find
// that deployment as well as the default one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw {

inline constexpr const char* kInstallRootValue = "install_root";

// <home>/kvztidewell; none without a home directory (the working directory must never stand in).
std::optional<std::filesystem::path> default_install_root();
// The recorded root, when the record holds an absolute path; none otherwise.
std::optional<std::filesystem::path> recorded_install_root();
// Every root to look in: the recorded one first (the latest deployment), then the default one;
// a root equal to an earlier one is left out.
std::vector<std::filesystem::path> install_roots();
// A root as stored and compared: lexically normal, without a trailing separator.
std::filesystem::path normal_root(const std::filesystem::path& root);

// Whether `root` may hold a deployment, checked before anything is written there; the answer is the
// root as stored (normal_root). Refused, with the cause as the error: an empty text, text that is
// not UTF-8 or holds a NUL or a line break, a relative path, something that is not a folder, a
// folder (or, while it does not exist, the nearest folder above it) the user cannot write to, and a
// folder that anyone else could change (only_we_can_write of the root and of tools/ below it, or
// only_we_can_create_in of the folder it would be created in).
std::expected<std::filesystem::path, std::string> check_install_root(const std::string& root);
// The same test on an install root found again before anything is run from it.
bool install_root_is_private(const std::filesystem::path& root);

// Records a root that check_install_root accepts. Error: "记录安装目录失败: {cause}" (its cause, or
// the store cannot be written).
std::expected<void, std::string> record_install_root(const std::string& root);
// Drops the record; nothing recorded is fine.
void forget_install_root();

}  // namespace tw
