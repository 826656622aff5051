// Private runtime lookup, the hidden runner and the log-line helpers.
#include <algorithm>

#include "commands/agent/runtime.hpp"

#include "commands/agent/install_root.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"  // current_path_env
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

bool exists_followed(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

bool is_dir_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

// Splits a ':' list; empty pieces are left out (on POSIX they would mean the current directory,
// which must never supply a program).
std::vector<std::string> split_path_list(const std::string& value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(kPathListSeparator, start);
    if (end == std::string::npos) end = value.size();
    if (end > start) pieces.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

// ---- lookup ----

std::vector<fs::path> private_tools_dirs() {
  std::vector<fs::path> dirs;
  // A root (or its tools/) that someone else could change may hold a planted program: nothing is
  // looked up there, so nothing from it is ever run.
  for (const auto& root : install_roots())
    if (install_root_is_private(root)) dirs.push_back(root / "tools");
  return dirs;
}

std::vector<fs::path> node_runtime_folders(const fs::path& dir) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return folders;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    const std::string name = lossy_utf8(entry.filename().native());
    if (name.size() <= 4 || !name.starts_with("node-")) continue;
    if (is_dir_followed(entry)) folders.push_back(entry);
  }
  // By name, so the installer and the lookup pick the same folder whatever the file system's order.
  std::sort(folders.begin(), folders.end());
  return folders;
}

fs::path unix_global_modules(const fs::path& runtime_folder) { return runtime_folder / "lib" / "node_modules"; }

std::optional<fs::path> private_node_dir_in(const fs::path& tools) {
  if (!is_dir_followed(tools)) return std::nullopt;
  for (const auto& entry : node_runtime_folders(tools))
    if (exists_followed(entry / "bin" / kNodeExecutableName)) return entry / "bin";
  return std::nullopt;
}

std::optional<fs::path> global_entry_script(const fs::path& node_dir) {
  fs::path flat = node_dir / "node_modules" / "tidewell" / "tidewell.mjs";
  if (exists_followed(flat)) return flat;
  // A global npm install under a Unix layout lands in <prefix>/lib/node_modules.
  fs::path unix_layout = unix_global_modules(node_dir.parent_path()) / "tidewell" / "tidewell.mjs";
  if (exists_followed(unix_layout)) return unix_layout;
  return std::nullopt;
}

std::optional<fs::path> find_private_node_dir() {
  for (const auto& tools : private_tools_dirs())
    if (auto dir = private_node_dir_in(tools)) return dir;
  return std::nullopt;
}

std::optional<fs::path> find_node_in_path() {
  std::string path_value = current_path_env();
  if (!is_utf8(path_value)) return std::nullopt;
  for (const auto& dir : split_path_list(path_value)) {
    fs::path cand = fs::path(dir) / kNodeExecutableName;
    if (exists_followed(cand)) return cand;
  }
  return std::nullopt;
}

std::optional<PrivateDeployment> locate_private_deployment() {
  // Without a home directory or a recorded root there is no deployment: a relative path would let
  // the current directory supply the script.
  for (const auto& tools : private_tools_dirs()) {
    auto node_dir = private_node_dir_in(tools);
    std::optional<fs::path> entry;
    if (fs::path first = tools / "tidewell" / "package" / "tidewell.mjs"; exists_followed(first)) entry = first;
    else if (node_dir) entry = global_entry_script(*node_dir);
    if (!entry) continue;
    // The runtime that came with this deployment, else any private one, else the one on PATH.
    if (!node_dir) node_dir = find_private_node_dir();
    std::optional<fs::path> node;
    if (node_dir && exists_followed(*node_dir / kNodeExecutableName)) node = *node_dir / kNodeExecutableName;
    else node = find_node_in_path();
    if (!node) return std::nullopt;
    return PrivateDeployment{*node, *entry};
  }
  return std::nullopt;
}

std::string path_with_private_node() {
  std::string path_value = current_path_env();
  if (!is_utf8(path_value)) path_value.clear();
  auto dir = find_private_node_dir();
  if (!dir) return path_value;
  // No trailing separator for an empty PATH: an empty piece would mean the current directory.
  if (path_value.empty()) return dir->string();
  return dir->string() + kPathListSeparator + path_value;
}

}  // namespace tw
