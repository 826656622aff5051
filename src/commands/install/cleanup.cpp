#include "commands/install/cleanup.hpp"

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

bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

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

std::uint64_t file_size_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

bool is_below(const fs::path& path, const fs::path& dir) {
  auto rel = path.lexically_normal().lexically_relative(dir);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Step 1: the gateway on its configured port, then the installation's own Node.js processes.
std::uint32_t stop_processes(EventSink& sink, const std::optional<fs::path>& home,
                             const std::optional<fs::path>& chosen) {
  if (!home && !chosen) return 0;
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
  for (int pid : installation_node_pids(home, chosen))
    if (platform::terminate_process(pid)) ++killed;
  if (killed > 0) emit_log_line(sink, fmt::format("  ✗ 已终止 {} 个 Tidewell node 进程", killed));
  count += killed;
  if (count == 0) emit_log_line(sink, "  ✓ 未发现运行中的 Tidewell 进程");
  return count;
}

// Step 2: `npm uninstall -g tidewell` in every private runtime that holds the package.
std::uint32_t uninstall_global_package(EventSink& sink, const std::optional<fs::path>& home,
                                       const std::optional<fs::path>& chosen) {
  if (!home && !chosen) return 0;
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
  if (chosen && is_real_dir(*chosen / "tools") && install_root_is_private(*chosen)) list_tools(*chosen / "tools");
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

// Removes one candidate; a failure is reported and kept for the answer instead of being counted.
std::uint32_t remove_counted(EventSink& sink, const fs::path& path, std::vector<std::string>& failures) {
  auto removed = force_remove_dir(path);
  if (removed) return 1;
  emit_log_line(sink, fmt::format("  ⚠️ 删除失败: {}", removed.error()));
  failures.push_back(removed.error());
  return 0;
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

// Step 4: install directories.
std::uint32_t remove_install_dirs(EventSink& sink, const std::optional<fs::path>& home,
                                  const std::optional<fs::path>& chosen, std::vector<std::string>& failures) {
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
    // The user's own folder: only what a deployment wrote there goes, a folder it made only if empty.
    auto parts = chosen_root_parts(*chosen);
    if (!parts.entries.empty()) {
      std::uint64_t bytes = 0;
      for (const auto& p : parts.entries) bytes += is_real_dir(p) ? dir_size_bytes(p) : file_size_nofollow(p);
      emit_log_line(sink, fmt::format("  ✗ 删除安装目录: {} ({:.1f} MB)", path_text(*chosen), double(bytes) / 1048576.0));
      std::uint32_t removed = 0;
      for (const auto& p : parts.entries) removed += remove_counted(sink, p, failures);
      if (removed == parts.entries.size()) ++count;
    }
    std::error_code ec;
    for (const auto& dir : parts.folders) fs::remove(dir, ec);  // only when empty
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

// Every folder from `root` down to the one holding `path` is a real folder, not a link: a removal
// must never reach outside the root through one.
bool reached_without_links(const fs::path& root, const fs::path& path) {
  fs::path p = root;
  if (!is_real_dir(p)) return false;
  auto rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return false;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    if (std::next(it) == rel.end()) break;
    p /= *it;
    if (!is_real_dir(p)) return false;
  }
  return true;
}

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

}  // namespace

ChosenRootParts chosen_root_parts(const fs::path& root) {
  ChosenRootParts parts;
  const fs::path base = normal_root(root);
  bool listed = false;
  for (const auto& w : deployment_writes()) {
    // Folders a deployment made on the way to the root count too: they go when they are empty.
    if (w.kind == DeploymentWrite::Kind::folder && is_below(base, w.path) && is_real_dir(w.path)) {
      parts.folders.push_back(w.path);
      continue;
    }
    if (w.path != base && !is_below(w.path, base)) continue;
    listed = true;
    if (!exists_nofollow(w.path)) continue;
    if (w.kind == DeploymentWrite::Kind::folder) {
      if (is_real_dir(w.path) && (w.path == base || reached_without_links(base, w.path))) parts.folders.push_back(w.path);
    } else if (w.path != base && reached_without_links(base, w.path)) {
      parts.entries.push_back(w.path);
    }
  }
  if (!listed) parts.entries = legacy_installation(base);
  auto tidy = [](std::vector<fs::path>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  tidy(parts.entries);
  // An entry inside another one goes with it.
  std::erase_if(parts.entries, [&](const fs::path& p) {
    return std::any_of(parts.entries.begin(), parts.entries.end(), [&](const fs::path& q) { return is_below(p, q); });
  });
  tidy(parts.folders);
  // Deepest first, so a folder is empty by the time its parent's turn comes.
  std::reverse(parts.folders.begin(), parts.folders.end());
  return parts;
}

std::vector<fs::path> chosen_root_installation(const fs::path& root) { return chosen_root_parts(root).entries; }

std::vector<int> installation_node_pids(const std::optional<fs::path>& home, const std::optional<fs::path>& chosen_root) {
  std::vector<int> pids;
  const int self = int(::getpid());
  const uid_t uid = ::geteuid();
  // The executable's path is resolved, so the folders must be too (a HOME reached through a link).
  auto resolved_with_slash = [](const fs::path& p) {
    std::error_code canon_ec;
    fs::path real = fs::canonical(p, canon_ec);
    if (canon_ec) real = p;
    return real.string() + (real.string().ends_with('/') ? "" : "/");
  };
  // The default folder is ours as a whole; in a chosen one only the runtimes a deployment put there.
  const std::string prefix = home ? resolved_with_slash(*home / "kvztidewell") : std::string();
  std::vector<std::string> runtimes;
  if (chosen_root)
    for (const auto& p : chosen_root_installation(*chosen_root))
      if (is_below(p, *chosen_root / "tools") && lossy_utf8(p.filename().string()).starts_with("node-"))
        runtimes.push_back(resolved_with_slash(p));
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    int pid = std::atoi(name.c_str());
    if (pid == self) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    auto exe = platform::process_executable(pid);
    if (!exe) continue;
    std::string exe_text = exe->string();
    if (exe_text.ends_with(" (deleted)")) exe_text.resize(exe_text.size() - 10);
    if (!platform::is_node_executable(fs::path(exe_text))) continue;
    const bool in_home = home && exe_text.starts_with(prefix);
    const bool in_chosen = std::any_of(runtimes.begin(), runtimes.end(), [&](const std::string& r) { return exe_text.starts_with(r); });
    if (in_home || in_chosen) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

CleanupResult cleanup_tidewell(EventSink& sink) {
  emit_log_line(sink, kRule);
  emit_log_line(sink, "   开始清理旧的 Tidewell 环境");
  emit_log_line(sink, kRule);
  const auto home = find_cleanup_home();
  const auto chosen = chosen_cleanup_root(home);
  std::uint32_t total = 0;
  std::vector<std::string> failures;
  // Taken before step 4 removes them: step 6 still needs to know them.
  std::vector<fs::path> runtimes;
  if (chosen)
    for (const auto& p : chosen_root_installation(*chosen))
      if (is_below(p, *chosen / "tools")) runtimes.push_back(p);
  emit_log_line(sink, "[1/6] 停止 Tidewell 进程...");
  total += stop_processes(sink, home, chosen);
  emit_log_line(sink, "[2/6] 卸载 npm 全局包...");
  total += uninstall_global_package(sink, home, chosen);
  emit_log_line(sink, "[3/6] 清理配置和数据目录...");
  total += remove_config_dirs(sink, home, failures);
  emit_log_line(sink, "[4/6] 清理安装目录...");
  total += remove_install_dirs(sink, home, chosen, failures);
  emit_log_line(sink, "[5/6] 清理计划任务...");
  total += remove_scheduled_tasks(sink);
  emit_log_line(sink, "[6/6] 清理 PATH 环境变量...");
  total += clean_user_path(sink, runtimes);
  // Once nothing of it is left, the record goes: the next lookups look at the default folder alone.
  if (!chosen || chosen_root_installation(*chosen).empty()) forget_install_root();
  prune_deployment_writes();
  emit_log_line(sink, kRule);
  if (!failures.empty()) {
    // What is still on disk is not "clean": the wizard shows its partial-failure text.
    emit_log_line(sink, fmt::format("⚠️ 部分清理失败: 共清理 {} 项，{} 项删除失败", total, failures.size()));
    emit_log_line(sink, "");
    return CleanupResult{false, total, "删除失败: " + failures.front()};
  }
  emit_log_line(sink, total > 0 ? fmt::format("✅ 清理完成！共清理 {} 项", total) : std::string("✅ 环境干净，无需清理"));
  emit_log_line(sink, "");
  return CleanupResult{true, total, std::nullopt};
}

}  // namespace tw
