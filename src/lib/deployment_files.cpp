#include "lib/deployment_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/fs.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

std::mutex& list_mutex() {
  static std::mutex m;
  return m;
}

fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  fs::path out = (ec ? p : abs).lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();  // "/a/b/" -> "/a/b"
  return out;
}

// A path with a NUL would reach the system calls cut short: such a writer fails on its own.
bool usable(const fs::path& p) { return !p.empty() && p.native().find('\0') == std::string::npos; }

std::string line_of(const DeploymentWrite& w) {
  return nlohmann::json{{"kind", w.kind == DeploymentWrite::Kind::folder ? "folder" : "entry"}, {"path", w.path.string()}}
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

void append_lines(const std::vector<DeploymentWrite>& writes) {
  if (writes.empty()) return;
  std::string text;
  for (const auto& w : writes) text += line_of(w);
  std::lock_guard lock(list_mutex());
  std::error_code ec;
  fs::create_directories(app_data_dir(), ec);
  int fd = ::open(deployment_list_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write, so that lines of two writers never interleave.
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// The folders down to `dir` that do not exist yet, outermost first: the writer will make them.
std::vector<DeploymentWrite> missing_folders(const fs::path& dir) {
  std::vector<DeploymentWrite> missing;
  for (fs::path p = dir; p.has_relative_path() && !exists_nofollow(p); p = p.parent_path())
    missing.insert(missing.begin(), {DeploymentWrite::Kind::folder, p});
  return missing;
}

// Makes them (never wider than 0755, whatever the umask).
std::vector<DeploymentWrite> make_folders(const fs::path& dir) {
  std::vector<DeploymentWrite> made;
  for (auto& w : missing_folders(dir)) {
    if (::mkdir(w.path.c_str(), 0755) != 0) break;
    made.push_back(std::move(w));
  }
  return made;
}

std::set<fs::path> entries_of(const fs::path& dir) {
  std::set<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.insert(it->path());
  return out;
}

}  // namespace

fs::path deployment_list_path() { return app_data_dir() / "deployment-files.jsonl"; }

void note_deployment_file(const fs::path& path) {
  if (!usable(path)) return;
  const fs::path target = absolute_normal(path);
  auto writes = missing_folders(target.parent_path());
  writes.push_back({DeploymentWrite::Kind::entry, target});
  append_lines(writes);
}

DeploymentFolderWrite::DeploymentFolderWrite(const fs::path& dir) : dir_(absolute_normal(dir)) {
  if (!usable(dir)) {
    dir_.clear();
    return;
  }
  append_lines(make_folders(dir_));
  before_ = entries_of(dir_);
}

DeploymentFolderWrite::~DeploymentFolderWrite() {
  if (dir_.empty()) return;
  std::vector<DeploymentWrite> added;
  for (const auto& e : entries_of(dir_))
    if (!before_.count(e)) added.push_back({DeploymentWrite::Kind::entry, e});
  append_lines(added);
}

std::vector<DeploymentWrite> deployment_writes() {
  std::vector<DeploymentWrite> out;
  std::string text;
  {
    std::lock_guard lock(list_mutex());
    auto read = read_file(deployment_list_path());
    if (!read) return out;
    text = std::move(*read);
  }
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("kind") || !j.contains("path") || !j["kind"].is_string() || !j["path"].is_string())
      continue;
    const std::string kind = j["kind"];
    fs::path p = j["path"].get<std::string>();
    if ((kind != "folder" && kind != "entry") || !p.is_absolute()) continue;
    out.push_back({kind == "folder" ? DeploymentWrite::Kind::folder : DeploymentWrite::Kind::entry, p.lexically_normal()});
  }
  return out;
}

void make_deployment_folders_private(const fs::path& root) {
  const fs::path base = absolute_normal(root);
  for (const auto& w : deployment_writes()) {
    if (w.kind != DeploymentWrite::Kind::folder) continue;
    auto rel = w.path.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") continue;
    struct stat st {};
    if (::lstat(w.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022))
      ::chmod(w.path.c_str(), st.st_mode & 07755);
  }
}

void prune_deployment_writes() {
  auto writes = deployment_writes();
  std::string kept;
  std::set<std::pair<int, fs::path>> seen;
  for (const auto& w : writes) {
    if (!exists_nofollow(w.path) || !seen.insert({int(w.kind), w.path}).second) continue;
    kept += line_of(w);
  }
  std::lock_guard lock(list_mutex());
  if (kept.empty()) {
    ::unlink(deployment_list_path().c_str());
    return;
  }
  (void)write_file_atomic(deployment_list_path(), kept, 0600);
}

}  // namespace tw
