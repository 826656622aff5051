#include "lib/deployment_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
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
bool usable(const fs::path& p) { return !p.empty() && is_path_text(p.native()); }

// Where `p` itself lies, the folders above it resolved through links (they exist: it was written).
fs::path real_location(const fs::path& p) {
  std::error_code ec;
  fs::path parent = fs::canonical(p.parent_path(), ec);
  return ec ? p : parent / p.filename();
}

std::optional<FileIdentity> identity_of(const fs::path& p) { return identity_at(AT_FDCWD, p.c_str()); }

std::string line_of(const DeploymentWrite& w) {
  nlohmann::json j{{"kind", w.kind == DeploymentWrite::Kind::folder ? "folder" : "entry"}, {"path", w.path.string()}};
  if (w.identity) {
    j["dev"] = w.identity->dev;
    j["ino"] = w.identity->ino;
    if (w.identity->born_ns) j["born_ns"] = *w.identity->born_ns;
  }
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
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

// Lists what stands at each of `paths` now, as `kind`, when it is a real folder (for folders) or
// anything but a link's target (for entries).
void list_now(DeploymentWrite::Kind kind, const std::vector<fs::path>& paths) {
  std::vector<DeploymentWrite> out;
  for (const auto& p : paths) {
    if (kind == DeploymentWrite::Kind::folder && !is_real_dir(p)) continue;
    auto id = identity_of(p);
    if (id) out.push_back({kind, real_location(p), id});
  }
  append_lines(out);
}

// The folders down to `dir` that do not exist yet, outermost first: the writer will make them.
std::vector<fs::path> missing_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; p.has_relative_path() && !exists_nofollow(p); p = p.parent_path())
    missing.insert(missing.begin(), p);
  return missing;
}

std::map<fs::path, std::optional<FileIdentity>> entries_of(const fs::path& dir) {
  std::map<fs::path, std::optional<FileIdentity>> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.emplace(it->path(), identity_of(it->path()));
  return out;
}

std::optional<DeploymentWrite> parse_line(const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("kind") || !j.contains("path") || !j["kind"].is_string() || !j["path"].is_string())
    return std::nullopt;
  const std::string kind = j["kind"];
  const std::string text = j["path"];
  // The writer never lists such a path: a hand-edited one would reach the system calls cut short.
  if ((kind != "folder" && kind != "entry") || !is_path_text(text) || !fs::path(text).is_absolute()) return std::nullopt;
  DeploymentWrite w{kind == "folder" ? DeploymentWrite::Kind::folder : DeploymentWrite::Kind::entry,
                    fs::path(text).lexically_normal(), std::nullopt};
  if (j.contains("dev") || j.contains("ino")) {
    if (!j["dev"].is_number_unsigned() || !j["ino"].is_number_unsigned()) return std::nullopt;
    w.identity = FileIdentity{j["dev"].get<std::uint64_t>(), j["ino"].get<std::uint64_t>(), std::nullopt};
    if (j.contains("born_ns")) {
      if (!j["born_ns"].is_number_integer()) return std::nullopt;
      w.identity->born_ns = j["born_ns"].get<std::int64_t>();
    }
  }
  return w;
}

// Whether what stands at `w.path` now is what the line names.
bool still_there(const DeploymentWrite& w) {
  if (!w.identity) return exists_nofollow(w.path);
  auto found = identity_of(w.path);
  return found && same_file(*w.identity, *found);
}

}  // namespace

fs::path deployment_list_path() { return app_data_dir() / "deployment-files.jsonl"; }

DeploymentFileWrite::DeploymentFileWrite(const fs::path& path) {
  if (!usable(path)) return;
  target_ = absolute_normal(path);
  missing_ = missing_folders(target_.parent_path());
}

DeploymentFileWrite::~DeploymentFileWrite() {
  if (target_.empty()) return;
  list_now(DeploymentWrite::Kind::folder, missing_);
  if (written_) list_now(DeploymentWrite::Kind::entry, {target_});
}

DeploymentFolderWrite::DeploymentFolderWrite(const fs::path& dir) {
  if (!usable(dir)) return;
  const fs::path target = absolute_normal(dir);
  std::vector<fs::path> made;
  for (const auto& p : missing_folders(target)) {
    if (::mkdir(p.c_str(), 0755) != 0) break;
    made.push_back(p);
  }
  list_now(DeploymentWrite::Kind::folder, made);
  dir_ = target;
  before_ = entries_of(dir_);
}

DeploymentFolderWrite::~DeploymentFolderWrite() {
  if (dir_.empty()) return;
  std::vector<fs::path> added;
  for (const auto& [entry, id] : entries_of(dir_)) {
    auto was = before_.find(entry);
    if (was == before_.end() || was->second != id) added.push_back(entry);
  }
  list_now(DeploymentWrite::Kind::entry, added);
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
  for (std::string line; std::getline(in, line);)
    if (auto w = parse_line(line)) out.push_back(std::move(*w));
  return out;
}

namespace {

// Whether `found`, standing at `dir`, is a folder the list names there.
bool listed_folder(const fs::path& dir, const FileIdentity& found) {
  const fs::path at = dir.lexically_normal();
  for (const auto& w : deployment_writes())
    if (w.kind == DeploymentWrite::Kind::folder && w.identity && w.path == at && same_file(*w.identity, found))
      return true;
  return false;
}

}  // namespace

bool is_deployment_folder(const fs::path& dir) {
  auto found = identity_of(dir);
  return found && is_real_dir(dir) && listed_folder(dir, *found);
}

void make_deployment_folders_private(const fs::path& root) {
  const fs::path base = absolute_normal(root);
  for (const fs::path& dir : {base, base / "tools", base / "downloads"}) {
    // Checked and changed through one descriptor of the folder itself, reached without links.
    auto parent = open_dir_nofollow(dir.parent_path());
    if (!parent) continue;
    UniqueFd fd(::openat(parent->get(), dir.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) continue;
    auto id = identity_at(fd.get(), "");
    struct stat st {};
    if (!id || !listed_folder(dir, *id) || ::fstat(fd.get(), &st) != 0) continue;
    if (st.st_uid == ::geteuid() && (st.st_mode & 022)) ::fchmod(fd.get(), st.st_mode & 07755);
  }
}

void prune_deployment_writes() {
  auto writes = deployment_writes();
  std::string kept;
  std::set<std::string> seen;
  for (const auto& w : writes) {
    if (!still_there(w)) continue;
    std::string line = line_of(w);
    if (seen.insert(line).second) kept += line;
  }
  std::lock_guard lock(list_mutex());
  if (kept.empty()) {
    ::unlink(deployment_list_path().c_str());
    return;
  }
  (void)write_file_atomic(deployment_list_path(), kept, 0600);
}

}  // namespace tw
