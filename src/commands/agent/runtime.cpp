// Private runtime lookup, the hidden runner and the log-line helpers.
#include <algorithm>

#include "commands/agent/cli.hpp"
#include "commands/agent/install_root.hpp"
#include "support/fs.hpp"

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

// ---- runner ----

ProcessSpec build_cli_command(std::string_view program, std::vector<std::string> args) {
  ProcessSpec proc_spec;
  const std::string child_path = path_with_private_node();
  proc_spec.env_set["PATH"] = child_path;
  // A service the run starts (onboarding's daemon) may inherit its output pipes; do not wait for it.
  proc_spec.output_grace_after_exit = std::chrono::seconds(2);
  if (program == kDefaultCliProgram) {
    if (auto dep = locate_private_deployment()) {
      proc_spec.program = dep->node.string();
      proc_spec.args = {kNodeWarningFlag, dep->entry.string()};
    } else if (auto launcher = find_program(kDefaultCliProgram, child_path)) {
      // No private deployment: Tidewell's own launcher from the child's PATH (never a script
      // named "tidewell" in the current directory).
      proc_spec.program = *launcher;
    } else {
      proc_spec.program = kDefaultCliProgram;  // the runner answers "program not found"
    }
  } else {
    proc_spec.program = std::string(program);
  }
  proc_spec.args.insert(proc_spec.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return proc_spec;
}

std::expected<std::uint32_t, std::string> spawn_hidden_node(const fs::path& node, const fs::path& entry,
                                                            const std::vector<std::string>& args) {
  ProcessSpec proc_spec;
  proc_spec.program = node.string();
  proc_spec.args = {kNodeWarningFlag, entry.string()};
  proc_spec.args.insert(proc_spec.args.end(), args.begin(), args.end());
  proc_spec.env_set["PATH"] = path_with_private_node();
  proc_spec.cwd = entry.has_parent_path() ? entry.parent_path() : fs::path(".");
  auto pid = spawn_detached(proc_spec);
  if (!pid) return std::unexpected("CreateProcessW 失败, 错误码: " + pid.error());
  return std::uint32_t(*pid);
}

// ---- log lines ----

void emit_deploy_log(EventSink& sink, std::string_view text, std::string_view secret) {
  // Masked before and after stripping, so escapes inside the key cannot hide it.
  std::string cleaned = mask_secret(strip_ansi_escapes(mask_secret(text, secret)), secret);
  if (trim(cleaned).empty()) return;
  try {
    emit_log_line(sink, cleaned);
  } catch (...) {
    // A failed delivery is ignored.
  }
}

std::vector<std::string> split_output_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

void log_output_lines(EventSink& sink, std::string_view raw_bytes, std::string_view secret) {
  for (const auto& line : split_output_lines(lossy_utf8(raw_bytes)))
    if (!trim(line).empty()) emit_deploy_log(sink, line, secret);
}

}  // namespace tw
