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

#include "support/nofollow.hpp"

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
// root as stored: lexically normal and resolved through links (the real folder). Refused, with the
// cause as the error: an empty text, text that is not UTF-8 or holds a NUL or a line break (the
// resolved path too), a relative path, something that is not a folder, this program's data folder
// or a folder inside it (or one whose tools/ or downloads/ would hold it), a folder (or, while it
// does not exist, the nearest folder above it) the user cannot write to, a folder inside one that
// everyone may write to (sticky or not; the folders above the home folder are not asked), and a
// folder that anyone else could change (the root and its tools/ must be real folders of the user's
// that nobody else may write to, where group write on a folder a deployment made is the record's to
// take off, or only_we_can_create_in of the folder it would be created in).
std::expected<std::filesystem::path, std::string> check_install_root(const std::string& root);
// The same test on an install root found again before anything is run from it.
bool install_root_is_private(const std::filesystem::path& root);

// Records a root that check_install_root accepts, as that answers it, and only then takes group
// and others' write off the folders a deployment made there (make_deployment_folders_private).
// The answer is the recorded root. Error: "记录安装目录失败: {cause}" (its cause, or the store cannot
// be written).
std::expected<std::filesystem::path, std::string> record_install_root(const std::string& root);

// Why a recorded root is not opened for a clean-up: nothing is there (`missing`), or the cause.
struct RootRefusal {
  bool missing = false;
  std::string cause;
};
// Opens a recorded root for work inside it: every folder from "/" down to it reached without a
// link; those above it belong to the user or root and nobody else may write to them unless they
// are sticky; it and its tools/ (when there) are the user's alone. Everything done in it afterwards
// goes through this descriptor, so nothing swapped in after the check can lead elsewhere.
std::expected<UniqueFd, RootRefusal> open_private_root(const std::filesystem::path& root);
// Drops the record; nothing recorded is fine.
void forget_install_root();

}  // namespace tw
