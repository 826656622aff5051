#pragma once
// Removal of an old Tidewell installation in six logged steps: processes, the private npm's global
// package, configuration and data, install directories, scheduled tasks, PATH entries.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.hpp"
#include "support/nofollow.hpp"

namespace tw {

struct CleanupResult {
  bool success = true;
  std::uint32_t total_cleaned = 0;
  std::optional<std::string> error;
};
nlohmann::ordered_json to_json(const CleanupResult& r);

// Never fails; every step that cannot run counts 0. A path that cannot be removed is not counted:
// the answer then has `success` false and `error` naming it.
CleanupResult cleanup_tidewell(EventSink& sink);

// ---- parts, exposed for tests ----

// The home directory for removals: HOME, else USERPROFILE, only when absolute and an existing
// directory (anything else would aim the deletions at the working directory).
std::optional<std::filesystem::path> find_cleanup_home();

// Task names of `schtasks /query /fo csv` output: first field of every line after the first,
// surrounding double quotes removed. Repeated header lines come back as "TaskName".
std::vector<std::string> parse_schtasks_csv(std::string_view text);

// The user's Path split at ';' with blank pieces dropped: what stays and what goes (entries
// containing "tidewell", case-insensitive).
struct PathCleanup {
  std::vector<std::string> kept;
  std::vector<std::string> removed;
};
// Entries below one of `also_below` go as well (the runtimes a deployment put into a chosen root).
PathCleanup split_tidewell_path_entries(std::string_view value,
                                        const std::vector<std::filesystem::path>& also_below = {});

// Bytes below a directory; links count their own size and are not followed.
std::uint64_t dir_size_bytes(const std::filesystem::path& dir);
// Removes a tree (or a file, or a link itself) natively, never following links, at any depth.
// The error names what is left.
std::expected<void, std::string> force_remove_dir(const std::filesystem::path& path);

// Node.js processes of this user whose executable lies below <home>/kvztidewell (a real folder, not
// a link), or below one of `runtimes` (runtime folders proven to be what a deployment put into a
// chosen root; compared as they are, no link resolved).
std::vector<int> installation_node_pids(const std::optional<std::filesystem::path>& home,
                                        const std::vector<std::filesystem::path>& runtimes = {});

// The recorded install root the clean-up works on besides the default folder: none when nothing is
// recorded or the record names the default folder itself.
std::optional<std::filesystem::path> chosen_cleanup_root(const std::optional<std::filesystem::path>& home);
// What a deployment put into a chosen root (open as `root_fd`, see open_private_root), and only
// that: each part reached from the root without links, with the identity it has now. From the list
// of what deployments wrote (lib/deployment_files.hpp): a line whose identity still matches; one that
// no longer does names the user's. When the list proves nothing below the root (an installation from
// before the list), or holds lines from before identities there, the exact names a deployment writes:
// tools/tidewell, tools/node-v<ver>-<os>-<arch> holding Tidewell installed into it, downloads/node-v<ver>,
// tidewell-<ver> and tidewell-deps-<ver> with .tar.gz or .zip.
struct ChosenPart {
  std::filesystem::path path;
  FileIdentity identity;  // what stood there when it was found
};
struct ChosenRootParts {
  std::vector<ChosenPart> entries;  // removed with everything in them
  std::vector<ChosenPart> folders;  // made by a deployment: removed when empty, deepest first
};
ChosenRootParts chosen_root_parts(const std::filesystem::path& root, int root_fd);
// The runtime folders among the parts: entries named node-* directly in tools/.
std::vector<std::filesystem::path> chosen_root_runtimes(const std::filesystem::path& root, const ChosenRootParts& parts);

// "C:\kvztidewell" has no counterpart on Linux: nothing is installed outside the home directory.
std::optional<std::filesystem::path> system_install_root();

}  // namespace tw
