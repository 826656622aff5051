#include "commands/install/cleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <fmt/format.h>

#include "commands/agent/agent.hpp"
#include "commands/install/archive.hpp"
#include "commands/install/paths.hpp"
#include "lib/deployment_files.hpp"
#include "platform/net.hpp"
#include "platform/registry.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegType;
using platform::RegValue;

nlohmann::ordered_json to_json(const CleanupResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.success;
  j["total_cleaned"] = r.total_cleaned;
  j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
  return j;
}

namespace {

constexpr const char* kRule = "========================================";

std::vector<fs::path> sorted_entries(const fs::path& dir, bool& listed) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  listed = !ec;
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.string()); }

bool is_below(const fs::path& path, const fs::path& dir) {
  auto rel = path.lexically_normal().lexically_relative(dir);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// The recorded root a clean-up works in: opened once, and what a deployment put there.
struct ChosenRoot {
  fs::path path;
  UniqueFd fd;
  ChosenRootParts parts;
};

// Step 1: the gateway on its configured port, then the installation's own Node.js processes.
std::uint32_t stop_processes(EventSink& sink, const std::optional<fs::path>& home, const std::vector<fs::path>& runtimes) {
  if (!home && runtimes.empty()) return 0;
  std::uint32_t count = 0;
  if (auto port = home ? read_configured_gateway_port() : std::nullopt) {
    emit_log_line(sink, fmt::format("正在停止 Gateway 进程 (端口 {})...", *port));
    // Only a Node.js listener is ended; anything else on the port is named and left alone.
    if (kill_port_listener(*port, &sink)) {
      emit_log_line(sink, fmt::format("  ✗ 已终止 Gateway 进程 (端口 {})", *port));
      ++count;
    }
  }
  std::uint32_t killed = 0;
  for (int pid : installation_node_pids(home, runtimes))
    if (platform::terminate_process(pid)) ++killed;
  if (killed > 0) emit_log_line(sink, fmt::format("  ✗ 已终止 {} 个 Tidewell node 进程", killed));
  count += killed;
  if (count == 0) emit_log_line(sink, "  ✓ 未发现运行中的 Tidewell 进程");
  return count;
}

// Step 2: `npm uninstall -g tidewell` in every private runtime that holds the package.
std::uint32_t uninstall_global_package(EventSink& sink, const std::optional<fs::path>& home,
                                       const std::vector<fs::path>& runtimes) {
  if (!home && runtimes.empty()) return 0;
  std::error_code ec;
  bool any_listed = false;
  std::vector<fs::path> entries;
  auto list_tools = [&](const fs::path& tools) {
    bool listed = false;
    auto found = sorted_entries(tools, listed);
    any_listed = any_listed || listed;
    entries.insert(entries.end(), found.begin(), found.end());
  };
  // A linked folder on the way would make the shim removal below act outside the installation; a
  // root others can write to may hold a planted npm, which must not run.
  if (home && is_real_dir(*home / "kvztidewell") && is_real_dir(*home / "kvztidewell" / "tools") &&
      install_root_is_private(*home / "kvztidewell"))
    list_tools(*home / "kvztidewell" / "tools");
  // In a chosen root, only the runtimes a deployment put there (the root was found private).
  entries.insert(entries.end(), runtimes.begin(), runtimes.end());
  any_listed = any_listed || !runtimes.empty();
  if (!any_listed) {
    emit_log_line(sink, "  ✓ 未发现 npm 全局安装");
    return 0;
  }
  std::uint32_t count = 0;
  for (const auto& entry : entries) {
    std::string name = lossy_utf8(entry.filename().string());
    if (name.size() <= 4 || !name.starts_with("node-") || !is_real_dir(entry)) continue;
    // Unix layout first (lib/node_modules), then the flat layout.
    std::optional<fs::path> package;
    for (const auto& cand : {unix_global_modules(entry) / "tidewell", entry / "node_modules" / "tidewell"})
      if (!package && exists_nofollow(cand)) package = cand;
    if (!package) continue;
    emit_log_line(sink, fmt::format("  发现 npm 全局安装: {}", path_text(*package)));
    fs::path npm = entry / "bin" / "npm";
    if (fs::exists(npm, ec)) {
      ProcessSpec proc_spec;
      proc_spec.program = npm.string();
      proc_spec.args = {"uninstall", "-g", "tidewell"};
      // This runtime's own node and prefix, so only its global packages are touched.
      std::string inherited = current_path_env();
      std::string bin = (entry / "bin").string();
      proc_spec.env_set["PATH"] = inherited.empty() ? bin : bin + ":" + inherited;
      proc_spec.env_set["npm_config_prefix"] = entry.string();
      if (run_process(proc_spec)) {
        emit_log_line(sink, "  ✗ 已通过 npm uninstall -g 卸载");
        ++count;
      }
    }
    for (const auto& shim : {entry / "bin" / "tidewell", entry / "tidewell", entry / "tidewell.cmd", entry / "tidewell.ps1"}) {
      if (!is_real_dir(shim.parent_path())) continue;
      auto st = fs::symlink_status(shim, ec);
      if (fs::exists(st) && !fs::is_directory(st)) fs::remove(shim, ec);
    }
  }
  if (count == 0) emit_log_line(sink, "  ✓ 未发现 npm 全局安装");
  return count;
}

// A removal that failed is reported and kept for the answer instead of being counted.
std::uint32_t counted(EventSink& sink, const std::expected<void, std::string>& removed, std::vector<std::string>& failures) {
  if (removed) return 1;
  emit_log_line(sink, fmt::format("  ⚠️ 删除失败: {}", removed.error()));
  failures.push_back("删除失败: " + removed.error());
  return 0;
}

std::uint32_t remove_counted(EventSink& sink, const fs::path& path, std::vector<std::string>& failures) {
  return counted(sink, force_remove_dir(path), failures);
}

// Step 3: configuration and data.
std::uint32_t remove_config_dirs(EventSink& sink, const std::optional<fs::path>& home, std::vector<std::string>& failures) {
  if (!home) return 0;
  std::vector<fs::path> candidates = {*home / ".tidewell", *home / ".tidewellrc", *home / "tidewelltest"};
  if (auto appdata = env_var("APPDATA"); appdata && fs::path(*appdata).is_absolute())
    candidates.push_back(fs::path(*appdata) / "tidewell");
  std::uint32_t count = 0;
  for (const auto& c : candidates) {
    if (!exists_nofollow(c)) continue;
    emit_log_line(sink, fmt::format("  ✗ 删除配置目录: {}", path_text(c)));
    count += remove_counted(sink, c, failures);
  }
  if (count == 0) emit_log_line(sink, "  ✓ 未发现配置目录");
  return count;
}

// What stands at `path`, reached without links: from the open root `root_fd` when the path lies
// below `root`, else (the root itself, a folder above it) from "/".
struct Reached {
  UniqueFd parent;
  std::string name;
  std::optional<FileIdentity> identity;
};
std::optional<Reached> reach(int root_fd, const fs::path& root, const fs::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  auto parent = is_below(path, root) ? open_dir_nofollow_at(root_fd, path.lexically_relative(root).parent_path())
                                     : open_dir_nofollow(path.parent_path());
  if (!parent) return std::nullopt;
  std::string name = path.filename().string();
  auto id = identity_at(parent->get(), name.c_str());
  return Reached{std::move(*parent), std::move(name), id};
}

// What stands at a part now, when it is still what the scan found there.
std::optional<Reached> reach_part(const ChosenRoot& chosen, const ChosenPart& part) {
  auto r = reach(chosen.fd.get(), chosen.path, part.path);
  if (!r || !r->identity || !same_file(part.identity, *r->identity)) return std::nullopt;
  return r;
}

// Step 4: install directories.
std::uint32_t remove_install_dirs(EventSink& sink, const std::optional<fs::path>& home, const ChosenRoot* chosen,
                                  std::vector<std::string>& failures) {
  if (!home && !chosen) return 0;
  std::vector<fs::path> candidates;
  if (home) candidates.push_back(*home / "kvztidewell");
  if (auto root = system_install_root()) candidates.push_back(*root);
  std::uint32_t count = 0;
  for (const auto& c : candidates) {
    if (!exists_nofollow(c)) continue;
    double mib = double(dir_size_bytes(c)) / 1048576.0;
    emit_log_line(sink, fmt::format("  ✗ 删除安装目录: {} ({:.1f} MB)", path_text(c), mib));
    count += remove_counted(sink, c, failures);
  }
  if (chosen) {
    // The user's own folder: only what a deployment wrote there goes, each part named, and a folder
    // it made only when empty. Each is reached again from the root without links and taken only
    // while it still is what the scan found.
    for (const auto& part : chosen->parts.entries) {
      auto at = reach_part(*chosen, part);
      if (!at) continue;
      struct stat st {};
      const bool dir = ::fstatat(at->parent.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      const double mib = double(dir ? dir_size_bytes(part.path) : std::uint64_t(st.st_size)) / 1048576.0;
      emit_log_line(sink, fmt::format("  ✗ {}: {} ({:.1f} MB)", dir ? "删除安装目录" : "删除安装文件", path_text(part.path), mib));
      count += counted(sink, remove_tree_at(at->parent.get(), at->name, part.path), failures);
    }
    for (const auto& folder : chosen->parts.folders)
      if (auto at = reach_part(*chosen, folder)) ::unlinkat(at->parent.get(), at->name.c_str(), AT_REMOVEDIR);  // only when empty
  }
  if (count == 0) emit_log_line(sink, "  ✓ 未发现安装目录");
  return count;
}

// Step 5: scheduled tasks (schtasks exists only on Windows; elsewhere the query cannot start).
std::uint32_t remove_scheduled_tasks(EventSink& sink) {
  std::uint32_t count = 0;
  ProcessSpec query;
  query.program = "schtasks";
  query.args = {"/query", "/fo", "csv"};
  if (auto out = run_process(query)) {
    for (const auto& name : parse_schtasks_csv(lossy_utf8(out->out))) {
      if (unicode_lower(name).find("tidewell") == std::string::npos) continue;
      emit_log_line(sink, fmt::format("  ✗ 删除计划任务: {}", name));
      ProcessSpec del;
      del.program = "schtasks";
      del.args = {"/delete", "/tn", name, "/f"};
      (void)run_process(del);
      ++count;
    }
  }
  if (count == 0) emit_log_line(sink, "  ✓ 未发现相关计划任务");
  return count;
}

// Step 6: the user's registry Path (`runtimes`: those a deployment put into a chosen root).
std::uint32_t clean_user_path(EventSink& sink, const std::vector<fs::path>& runtimes) {
  std::optional<RegValue> value;
  // A store without the key yet holds no Path (on the real system the key always exists).
  if (platform::registry_key_exists(Hive::current_user, kUserEnvironmentKey)) {
    auto read = platform::read_registry_value(Hive::current_user, kUserEnvironmentKey, kUserPathValue);
    if (!read) {
      emit_log_line(sink, "  ✓ 无法读取 PATH 注册表");
      return 0;
    }
    value = *read;
  }
  std::string text;
  if (value && value->is_string_type()) {
    if (value->type == RegType::multi_sz) {
      for (std::size_t i = 0; i < value->multi.size(); ++i) text += (i ? ";" : "") + value->multi[i];
    } else {
      text = value->text;
    }
  }
  auto split = split_tidewell_path_entries(text, runtimes);
  if (split.removed.empty()) {
    emit_log_line(sink, "  ✓ PATH 中无 tidewell 相关条目");
    return 0;
  }
  for (const auto& piece : split.removed) emit_log_line(sink, fmt::format("  ✗ 移除 PATH 条目: {}", piece));
  std::string kept;
  for (std::size_t i = 0; i < split.kept.size(); ++i) kept += (i ? ";" : "") + split.kept[i];
  RegType type = value && value->type == RegType::expand_sz ? RegType::expand_sz : RegType::sz;
  (void)platform::write_registry_value(Hive::current_user, kUserEnvironmentKey, kUserPathValue,
                                       RegValue::string(kept, type));
  return std::uint32_t(split.removed.size());
}

}  // namespace

std::optional<fs::path> find_cleanup_home() {
  auto home = home_dir();
  if (!home || home->empty()) return std::nullopt;
  fs::path p(*home);
  std::error_code ec;
  if (!p.is_absolute() || !fs::is_directory(p, ec)) return std::nullopt;
  return p;
}

std::optional<fs::path> system_install_root() { return std::nullopt; }

std::optional<fs::path> chosen_cleanup_root(const std::optional<fs::path>& home) {
  auto root = recorded_install_root();
  // The default folder is removed whole by its own rule.
  if (root && home && *root == normal_root(*home / "kvztidewell")) return std::nullopt;
  return root;
}

std::vector<std::string> parse_schtasks_csv(std::string_view text) {
  std::vector<std::string> names;
  auto lines = split_output_lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view field = line.substr(0, line.find(','));
    while (!field.empty() && field.front() == '"') field.remove_prefix(1);
    while (!field.empty() && field.back() == '"') field.remove_suffix(1);
    if (!field.empty()) names.emplace_back(field);
  }
  return names;
}

PathCleanup split_tidewell_path_entries(std::string_view value, const std::vector<fs::path>& also_below) {
  PathCleanup out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = value.substr(start, end - start);
    start = end + 1;
    if (trim(piece).empty()) continue;
    const fs::path entry(std::string(trim(piece)));
    const bool ours = unicode_lower(piece).find("tidewell") != std::string::npos ||
                      std::any_of(also_below.begin(), also_below.end(), [&](const fs::path& d) { return is_below(entry, d); });
    if (ours) out.removed.emplace_back(piece);
    else out.kept.emplace_back(piece);
  }
  return out;
}

std::uint64_t dir_size_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) total += std::uint64_t(st.st_size);
  }
  return total;
}

std::expected<void, std::string> force_remove_dir(const fs::path& path) {
  // Links are removed as links, never followed; read-only folders of an old install are made
  // writable; any depth is removed without a descriptor per level.
  return remove_tree(path);
}

namespace {

bool matches(const std::string& name, const char* pattern) { return std::regex_match(name, std::regex(pattern)); }

// A runtime folder a deployment unpacked and installed Tidewell into.
bool holds_our_runtime(const fs::path& dir) {
  return is_real_dir(dir) && exists_nofollow(dir / "bin" / "node") &&
         (exists_nofollow(unix_global_modules(dir) / "tidewell") || exists_nofollow(dir / "node_modules" / "tidewell"));
}

// An installation from before the list: the exact names a deployment writes, and nothing else.
std::vector<fs::path> legacy_installation(const fs::path& root) {
  std::vector<fs::path> parts;
  bool listed = false;
  if (is_real_dir(root / "tools")) {
    for (const auto& e : sorted_entries(root / "tools", listed)) {
      std::string name = lossy_utf8(e.filename().string());
      if ((name == "tidewell" && is_real_dir(e)) ||
          (matches(name, R"(node-v[0-9]+(\.[0-9]+)*-[a-z0-9_]+-[a-z0-9_]+)") && holds_our_runtime(e)))
        parts.push_back(e);
    }
  }
  if (is_real_dir(root / "downloads")) {
    for (const auto& e : sorted_entries(root / "downloads", listed)) {
      std::string name = lossy_utf8(e.filename().string());
      if (!is_real_dir(e) && matches(name, R"((node-v|tidewell-|tidewell-deps-)[0-9]+(\.[0-9]+)*\.(tar\.gz|zip))"))
        parts.push_back(e);
    }
  }
  return parts;
}

// The folders a deployment makes in a root: a list line without an identity is taken for one of
// these only, or for a folder on the way to the root.
bool is_deployment_folder_name(const fs::path& root, const fs::path& dir) {
  return dir == root || dir == root / "tools" || dir == root / "downloads" || dir == root / "tools" / "tidewell" ||
         is_below(root, dir);
}

}  // namespace

ChosenRootParts chosen_root_parts(const fs::path& recorded, int root_fd) {
  ChosenRootParts parts;
  const fs::path root = normal_root(recorded);
  // Whether the list names, below the root, what can be proven ours, or lines from before identities.
  bool proven = false;
  bool unproven = false;
  auto found_at = [&](const fs::path& p) -> std::optional<FileIdentity> {
    auto r = reach(root_fd, root, p);
    return r ? r->identity : std::nullopt;
  };
  for (const auto& w : deployment_writes()) {
    const bool inside = w.path == root || is_below(w.path, root);
    // Folders a deployment made on the way to the root count too: they go when they are empty.
    const bool on_the_way = w.kind == DeploymentWrite::Kind::folder && is_below(root, w.path);
    if (!inside && !on_the_way) continue;
    if (inside) (w.identity ? proven : unproven) = true;
    if (!w.identity && !(w.kind == DeploymentWrite::Kind::folder && is_deployment_folder_name(root, w.path))) continue;
    auto now = found_at(w.path);
    // Gone, or something else stands there now: the user's, not ours.
    if (!now || (w.identity && !same_file(*w.identity, *now))) continue;
    if (w.kind == DeploymentWrite::Kind::folder) parts.folders.push_back({w.path, *now});
    else if (w.path != root) parts.entries.push_back({w.path, *now});
  }
  // Nothing provable listed here (an installation from before the list, or from before identities):
  // the exact names a deployment writes, and nothing else.
  if (!proven || unproven)
    for (const auto& p : legacy_installation(root))
      if (auto now = found_at(p)) parts.entries.push_back({p, *now});
  auto by_path = [](const ChosenPart& a, const ChosenPart& b) { return a.path < b.path; };
  auto same_path = [](const ChosenPart& a, const ChosenPart& b) { return a.path == b.path; };
  auto tidy = [&](std::vector<ChosenPart>& v) {
    std::sort(v.begin(), v.end(), by_path);
    v.erase(std::unique(v.begin(), v.end(), same_path), v.end());
  };
  tidy(parts.entries);
  // An entry inside another one goes with it.
  std::erase_if(parts.entries, [&](const ChosenPart& p) {
    return std::any_of(parts.entries.begin(), parts.entries.end(), [&](const ChosenPart& q) { return is_below(p.path, q.path); });
  });
  tidy(parts.folders);
  // Deepest first, so a folder is empty by the time its parent's turn comes.
  std::reverse(parts.folders.begin(), parts.folders.end());
  return parts;
}

std::vector<fs::path> chosen_root_runtimes(const fs::path& root, const ChosenRootParts& parts) {
  std::vector<fs::path> runtimes;
  for (const auto& p : parts.entries)
    if (p.path.parent_path() == normal_root(root) / "tools" && lossy_utf8(p.path.filename().string()).starts_with("node-"))
      runtimes.push_back(p.path);
  return runtimes;
}

std::vector<int> installation_node_pids(const std::optional<fs::path>& home, const std::vector<fs::path>& runtimes) {
  std::vector<int> pids;
  const int self = int(::getpid());
  const uid_t uid = ::geteuid();
  // The executable's path is the real one, so the home folder's must be too (a HOME reached through
  // a link); the install folder itself counts only as a real folder, never through a link.
  std::string prefix;
  if (home && is_real_dir(*home / "kvztidewell")) {
    std::error_code ec;
    fs::path real_home = fs::canonical(*home, ec);
    if (!ec) prefix = (real_home / "kvztidewell").string() + "/";
  }
  // The runtimes were proven to be what a deployment wrote, and lie in a root recorded resolved:
  // compared as they are, no link resolved.
  std::vector<std::string> runtime_prefixes;
  for (const auto& r : runtimes) runtime_prefixes.push_back(r.string() + "/");
  for (int pid : platform::process_ids()) {
    if (pid == self || platform::process_owner(pid) != uid) continue;
    auto exe = platform::process_executable(pid);
    if (!exe) continue;
    std::string exe_text = exe->string();
    if (exe_text.ends_with(" (deleted)")) exe_text.resize(exe_text.size() - 10);
    if (!platform::is_node_executable(fs::path(exe_text))) continue;
    const bool in_home = !prefix.empty() && exe_text.starts_with(prefix);
    const bool in_chosen = std::any_of(runtime_prefixes.begin(), runtime_prefixes.end(),
                                       [&](const std::string& r) { return exe_text.starts_with(r); });
    if (in_home || in_chosen) pids.push_back(pid);
  }
  return pids;
}

CleanupResult cleanup_tidewell(EventSink& sink) {
  emit_log_line(sink, kRule);
  emit_log_line(sink, "   开始清理旧的 Tidewell 环境");
  emit_log_line(sink, kRule);
  const auto home = find_cleanup_home();
  std::uint32_t total = 0;
  std::vector<std::string> failures;
  // The recorded root, opened once and checked before any step touches it: one that is not the
  // user's alone is left out of every step, and the answer says so.
  std::optional<ChosenRoot> chosen;
  std::optional<std::string> skipped;
  const auto recorded = chosen_cleanup_root(home);
  if (recorded) {
    if (auto opened = open_private_root(*recorded)) {
      ChosenRoot c{normal_root(*recorded), std::move(*opened), {}};
      c.parts = chosen_root_parts(c.path, c.fd.get());
      chosen = std::move(c);
    } else if (!opened.error().missing) {
      skipped = fmt::format("已跳过安装目录: {} ({})", path_text(*recorded), opened.error().cause);
    }
  }
  // Taken before step 4 removes them: step 6 still needs to know them.
  const std::vector<fs::path> runtimes = chosen ? chosen_root_runtimes(chosen->path, chosen->parts) : std::vector<fs::path>{};
  emit_log_line(sink, "[1/6] 停止 Tidewell 进程...");
  total += stop_processes(sink, home, runtimes);
  emit_log_line(sink, "[2/6] 卸载 npm 全局包...");
  total += uninstall_global_package(sink, home, runtimes);
  emit_log_line(sink, "[3/6] 清理配置和数据目录...");
  total += remove_config_dirs(sink, home, failures);
  emit_log_line(sink, "[4/6] 清理安装目录...");
  if (skipped) {
    emit_log_line(sink, "  ⚠️ " + *skipped);
    failures.push_back(*skipped);
  }
  total += remove_install_dirs(sink, home, chosen ? &*chosen : nullptr, failures);
  emit_log_line(sink, "[5/6] 清理计划任务...");
  total += remove_scheduled_tasks(sink);
  emit_log_line(sink, "[6/6] 清理 PATH 环境变量...");
  total += clean_user_path(sink, runtimes);
  // Once nothing of it is left, the record goes: the next lookups look at the default folder alone.
  // What is still there keeps it, and the answer is no success.
  if (chosen) {
    auto left = chosen_root_parts(chosen->path, chosen->fd.get()).entries;
    if (left.empty()) forget_install_root();
    else if (failures.empty()) failures.push_back("删除失败: " + path_text(left.front().path));
  } else if (!skipped) {
    forget_install_root();  // nothing recorded, or the recorded root is gone
  }
  prune_deployment_writes();
  emit_log_line(sink, kRule);
  if (!failures.empty()) {
    // What is still on disk is not "clean": the wizard shows its partial-failure text.
    emit_log_line(sink, fmt::format("⚠️ 部分清理失败: 共清理 {} 项，{} 项删除失败", total, failures.size()));
    emit_log_line(sink, "");
    return CleanupResult{false, total, failures.front()};
  }
  emit_log_line(sink, total > 0 ? fmt::format("✅ 清理完成！共清理 {} 项", total) : std::string("✅ 环境干净，无需清理"));
  emit_log_line(sink, "");
  return CleanupResult{true, total, std::nullopt};
}

}  // namespace tw
