#include "support/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include "support/text.hpp"

namespace tw {

std::expected<void, int> write_all(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    off += std::size_t(n);
  }
  return {};
}

namespace {

constexpr char kTempDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempRandomChars = 8;
// The atomic writer's own temporaries: a prefix no other writer uses, so its clean-up can never
// take another's file (a download in progress, say).
constexpr std::string_view kAtomicPrefix = ".twa-";
constexpr std::string_view kDownloadPrefix = ".tw-";

// A short name of fixed length beside the target, whatever the target's own name.
std::string temp_name(const std::filesystem::path& dir, std::string_view prefix = kDownloadPrefix) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name(prefix);
  for (std::size_t i = 0; i < kTempRandomChars; ++i) name += kTempDigits[rng() % (sizeof kTempDigits - 1)];
  return (dir / name).string();
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempRandomChars) return false;
  for (char c : name.substr(prefix.size()))
    if (std::string_view(kTempDigits).find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& lock_path) {
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ >= 0)
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<FileLock>, int> FileLock::try_acquire(const std::filesystem::path& lock_path) {
  std::unique_ptr<FileLock> lock(new FileLock());
  lock->fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock->fd_ < 0) return std::unexpected(errno);
  int r;
  while ((r = ::flock(lock->fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) return std::unexpected(errno);
  return lock;
}

std::expected<TempFile, int> create_temp_file(const std::filesystem::path& dir, unsigned mode, TempKind kind) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temp_name(dir, kind == TempKind::atomic_write ? kAtomicPrefix : kDownloadPrefix);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd >= 0) {
      // Held until the file is closed: the mark of a temporary still being written.
      ::flock(fd, LOCK_EX | LOCK_NB);
      return TempFile{fd, std::move(name)};
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::size_t remove_stale_temp_files(const std::filesystem::path& dir, TempKind kind) {
  const std::string_view prefix = kind == TempKind::atomic_write ? kAtomicPrefix : kDownloadPrefix;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = ::fdopendir(::dup(dfd));
  if (!d) {
    ::close(dfd);
    return 0;
  }
  std::size_t removed = 0;
  const uid_t me = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!is_temp_name(name, prefix)) continue;
    int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A writer holds its file's lock from creation to the end: a lock we get means nobody writes it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dfd, e->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(d);
  ::close(dfd);
  return removed;
}

std::expected<TempFolder, int> TempFolder::create(const std::filesystem::path& parent, std::string_view prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(errno);
  return TempFolder(std::filesystem::path(tmpl));
}

TempFolder::TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, std::filesystem::path())) {}

TempFolder::~TempFolder() {
  if (!path_.empty()) (void)remove_tree(path_);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                                   unsigned new_mode) {
  mode_t mode = new_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::filesystem::path dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // A copy left by a writer killed between naming its file and the rename goes first.
  remove_stale_temp_files(dir, TempKind::atomic_write);
  // The data is written into a file without a name, which gets one only when complete: a process
  // killed half-way leaves no copy behind (of a configuration holding a token, say). It stays 0600
  // under its temporary name and locked, so a later clean-up knows it is still being written.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  bool unnamed = fd >= 0;
  std::string tmp;
  if (!unnamed) {
    // A file system without unnamed files: a named temporary, removed on every failure.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(os_error_text(errno));
    auto named = create_temp_file(dir, 0600, TempKind::atomic_write);
    if (!named) return std::unexpected(os_error_text(named.error()));
    fd = named->fd;
    tmp = std::move(named->path);
  }
  auto fail = [&](int err) {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    ::close(fd);
    return std::unexpected(os_error_text(err));
  };
  if (::flock(fd, LOCK_EX) != 0) return fail(errno);
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  if (auto written = write_all(fd, data); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(errno);
  if (unnamed) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
      tmp = temp_name(dir, kAtomicPrefix);
      err = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (err) {
      tmp.clear();
      return fail(err);
    }
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  // Only under the target's name does the file take its own mode.
  int err = mode != 0600 && ::fchmod(fd, mode) != 0 ? errno : 0;
  ::close(fd);
  if (err) return std::unexpected(os_error_text(err));
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(os_error_text(errno ? errno : EIO));
  return ss.str();
}

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_utf8(s)) return std::nullopt;
  return s;
}

namespace {

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

std::optional<DirId> dir_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

int open_dir_at(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // A folder without read or search rights for us: give them back, then retry.
    ::fchmodat(parent, name, 0700, 0);
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

// Removes one entry of the open folder `dir`; a read-only folder is made writable and tried again.
int unlink_in(int dir, const char* name, int flags) {
  if (::unlinkat(dir, name, flags) == 0) return 0;
  if (errno != EACCES && errno != EPERM) return errno;
  struct stat st {};
  if (::fstat(dir, &st) != 0 || ::fchmod(dir, (st.st_mode & 07777) | 0700) != 0) return EACCES;
  return ::unlinkat(dir, name, flags) == 0 ? 0 : errno;
}

}  // namespace

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(lossy_utf8(path.string()) + ": " + os_error_text(errno));
  }
  fs::path parent_path = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int top = ::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return std::unexpected(lossy_utf8(parent_path.string()) + ": " + os_error_text(errno));
  auto removed = remove_tree_at(top, path.filename().string(), path);
  ::close(top);
  return removed;
}

std::expected<void, std::string> remove_tree_at(int parent, const std::string& name, const std::filesystem::path& shown) {
  namespace fs = std::filesystem;
  const fs::path& path = shown;
  auto failure = [](const fs::path& at, int err) {
    return std::unexpected(lossy_utf8(at.string()) + ": " + os_error_text(err));
  };
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::expected<void, std::string>{} : failure(path, errno);
  // A descriptor of the parent that can also change its mode (the one given may be O_PATH).
  int top = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) top = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
  if (top < 0) return failure(path, errno);
  const std::string& root_name = name;
  if (!S_ISDIR(st.st_mode)) {
    int err = unlink_in(top, root_name.c_str(), 0);
    ::close(top);
    if (err) return failure(path, err);
    return {};
  }

  // One descriptor for the folder being emptied (besides the parent's): the way back up is "..",
  // checked against the identity noted on the way down, so a folder moved meanwhile stops the walk
  // instead of leading it elsewhere. Only names and identities are kept per level, never descriptors.
  struct Level {
    std::string name;  // within its parent
    DirId id;
    std::vector<std::string> failed;  // entries that could not be removed
  };
  std::vector<Level> levels;
  std::optional<std::string> first_error;
  auto note = [&](const fs::path& at, int err) {
    if (!first_error) first_error = lossy_utf8(at.string()) + ": " + os_error_text(err);
  };
  // The full path of `leaf` inside the current folder (the tree itself when no folder is open).
  auto rel_path = [&](std::string_view leaf) {
    if (levels.empty()) return path;
    fs::path r = path;
    for (std::size_t i = 1; i < levels.size(); ++i) r /= levels[i].name;
    return leaf.empty() ? r : r / leaf;
  };

  int fd = open_dir_at(top, root_name.c_str());
  if (fd < 0) {
    int err = errno;
    ::close(top);
    return failure(path, err);
  }
  auto id = dir_id(fd);
  if (!id) {
    ::close(fd);
    ::close(top);
    return failure(path, ENOTDIR);
  }
  levels.push_back({root_name, *id, {}});

  while (true) {
    // Empty this folder of everything but sub-folders; stop at the first sub-folder to descend into.
    std::optional<std::string> child;
    int listing = ::dup(fd);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!d) {
      if (listing >= 0) ::close(listing);
      note(rel_path(""), errno);
    } else {
      auto& failed = levels.back().failed;
      while (dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == ".." || std::find(failed.begin(), failed.end(), entry) != failed.end()) continue;
        struct stat est {};
        if (::fstatat(fd, entry.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(est.st_mode)) {
          child = entry;
          break;
        }
        if (int err = unlink_in(fd, entry.c_str(), 0)) {
          note(rel_path(entry), err);
          failed.push_back(entry);
        }
      }
      ::closedir(d);
    }
    if (child) {
      int next = open_dir_at(fd, child->c_str());
      auto next_id = next >= 0 ? dir_id(next) : std::nullopt;
      if (!next_id) {
        // Perhaps an empty folder we may not enter: try it directly.
        int err = next >= 0 ? ENOTDIR : errno;
        if (next >= 0) ::close(next);
        if (unlink_in(fd, child->c_str(), AT_REMOVEDIR) != 0) {
          note(rel_path(*child), err);
          levels.back().failed.push_back(*child);
        }
        continue;
      }
      ::close(fd);
      fd = next;
      levels.push_back({*child, *next_id, {}});
      continue;
    }
    // This folder is as empty as it gets: go up and remove it there.
    Level done = std::move(levels.back());
    levels.pop_back();
    int up = levels.empty() ? ::fcntl(top, F_DUPFD_CLOEXEC, 0)
                            : ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = -1;
    if (up < 0) {
      note(rel_path(done.name), errno);
      break;
    }
    if (!levels.empty() && dir_id(up) != std::optional<DirId>(levels.back().id)) {
      ::close(up);
      note(rel_path(done.name), ESTALE);  // moved while we were inside: do not follow it
      break;
    }
    fd = up;
    if (done.failed.empty()) {
      if (int err = unlink_in(fd, done.name.c_str(), AT_REMOVEDIR)) {
        note(rel_path(done.name), err);
        if (!levels.empty()) levels.back().failed.push_back(done.name);
      }
    } else if (!levels.empty()) {
      levels.back().failed.push_back(done.name);
    }
    if (levels.empty()) break;
  }
  if (fd >= 0) ::close(fd);
  ::close(top);
  if (first_error) return std::unexpected(*first_error);
  return {};
}

std::filesystem::path app_data_dir() {
  std::filesystem::path base;
  if (auto x = env_var("XDG_DATA_HOME"); x && !x->empty()) base = *x;
  else base = std::filesystem::path(home_dir().value_or(".")) / ".local" / "share";
  return base / "TidewellTool";
}

bool exists_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_real_dir(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return false;
  auto d = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty() && std::next(di) == d.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

std::optional<std::string> refuse_own_data_dir(const std::filesystem::path& dest, bool whole_tree) {
  const auto data = app_data_dir();
  if (path_is_within(dest, data) || (whole_tree && path_is_within(data, dest)))
    return "不允许写入本程序的数据目录 " + lossy_utf8(dest.string());
  return std::nullopt;
}

std::optional<std::string> home_dir() {
  if (auto h = env_var("HOME")) return h;
  return env_var("USERPROFILE");
}

std::optional<std::string> profile_dir() {
  if (auto h = env_var("USERPROFILE")) return h;
  return env_var("HOME");
}

}  // namespace tw
