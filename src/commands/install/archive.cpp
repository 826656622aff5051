#include "commands/install/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fmt/format.h>
#include <memory>
#include <utility>
#include <set>
#include <unordered_map>

#include "commands/agent/agent.hpp"
#include "lib/settings.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string join_parts(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::vector<std::string> split_any_separator(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool has_drive_prefix(std::string_view s) {
  return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':';
}

// Names as the archive stores them: the UTF-8 form when libarchive has one, else the raw bytes.
std::string entry_text(const char* utf8, const char* raw) {
  if (utf8) return utf8;
  return raw ? lossy_utf8(raw) : std::string();
}
std::string entry_pathname(archive_entry* e) {
  return entry_text(archive_entry_pathname_utf8(e), archive_entry_pathname(e));
}

std::string archive_message(archive* a, std::string_view fallback) {
  const char* s = archive_error_string(a);
  return s && *s ? std::string(s) : std::string(fallback);
}

// What every archive is held to, in one place: an entry's depth and length (the platform's path
// limits and a setting) and what the whole archive expands to (a setting and the free space).
class ArchiveBounds {
 public:
  explicit ArchiveBounds(const fs::path& dest)
      : dest_len_(fs::absolute(dest).string().size()),
        max_depth_(std::size_t(numeric_setting("ARCHIVE_MAX_ENTRY_DEPTH"))),
        max_expanded_(numeric_setting("ARCHIVE_MAX_EXPANDED_BYTES")) {
    struct statvfs vfs {};
    if (::statvfs(dest.c_str(), &vfs) == 0) free_ = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;  // else: unknown
  }

  // An entry too deep or too long to create (or to remove again) is refused.
  std::optional<std::string> refuse_entry(const std::vector<std::string>& parts, std::string_view name) const {
    std::size_t length = dest_len_;
    for (const auto& p : parts) {
      if (p.size() > NAME_MAX) return fmt::format("条目名称过长 (超过 {} 字节): {}", NAME_MAX, lossy_utf8(name));
      length += 1 + p.size();
    }
    if (parts.size() > max_depth_) return fmt::format("条目路径过深 (超过 {} 层): {}", max_depth_, utf8_truncate(lossy_utf8(name), 200));
    if (length >= PATH_MAX) return fmt::format("条目路径过长 (超过 {} 字节): {}", PATH_MAX - 1, utf8_truncate(lossy_utf8(name), 200));
    return std::nullopt;
  }

  // Adds `bytes` to the running total; the error once the archive expands past a bound.
  std::optional<std::string> add_expanded(std::uint64_t bytes) {
    expanded_ += bytes;
    if (expanded_ > max_expanded_)
      return fmt::format("归档解压后超过 {} 字节的上限，拒绝解压", max_expanded_);
    if (expanded_ > free_) return fmt::format("磁盘空间不足: 归档解压需要超过 {} 字节，可用 {} 字节", expanded_, free_);
    return std::nullopt;
  }

 private:
  std::size_t dest_len_;
  std::size_t max_depth_;
  std::uint64_t max_expanded_;
  std::uint64_t free_ = UINT64_MAX;
  std::uint64_t expanded_ = 0;
};

// What became of one entry.
enum class EntryOutcome { written, refused };
struct EntryResult {
  EntryOutcome outcome = EntryOutcome::written;
  std::string reason;  // for refused
};

// Writes entries below one destination directory through directory descriptors opened with
// O_NOFOLLOW, so no symbolic link is ever traversed while writing.
class SafeWriter {
 public:
  // Entries are written into `stage`, a fresh folder inside `dest`, and checked against what
  // `dest` already holds; merge() moves them into `dest` once the whole archive is in.
  static std::expected<SafeWriter, std::string> open(const fs::path& stage, const fs::path& dest) {
    int fd = ::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("无法打开目标目录 {}: {}", dest.string(), os_error_text(errno)));
    SafeWriter w;
    w.root_ = UniqueFd(fd);
    fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("无法打开目标目录 {}: {}", dest.string(), os_error_text(errno)));
    w.final_ = UniqueFd(fd);
    w.bounds_.emplace(dest);
    return w;
  }

  // Set when the archive as a whole must be refused (it expands past a bound), whatever the mode.
  const std::optional<std::string>& fatal() const { return fatal_; }

  // Moves everything staged into the destination: entries replace what is there, folders merge
  // with folders already there, and nothing else in the destination is touched.
  std::expected<void, std::string> merge() {
    close_cache();
    return merge_dir(root_.get(), final_.get(), "");
  }
  SafeWriter() = default;
  SafeWriter(SafeWriter&&) = default;
  SafeWriter& operator=(SafeWriter&&) = default;

  // Writes the entry (its data read from `a`). An error leaves nothing half-written for files.
  std::expected<EntryResult, std::string> write(archive* a, archive_entry* e, bool apply_times) {
    std::string name = entry_pathname(e);
    auto parts = safe_entry_parts(name);
    if (!parts) return EntryResult{EntryOutcome::refused, parts.error()};
    if (auto too = bounds_->refuse_entry(*parts, name)) return EntryResult{EntryOutcome::refused, *too};
    mode_t type = archive_entry_filetype(e);
    const char* hardlink = archive_entry_hardlink(e);
    if (parts->empty()) {
      // "./" and the like name the destination itself.
      if (type == AE_IFDIR) return EntryResult{};
      return EntryResult{EntryOutcome::refused, fmt::format("不安全的条目路径: {}", name)};
    }
    if (auto c = check_final(*parts, type == AE_IFDIR && !hardlink, name); !c) return std::unexpected(c.error());
    auto parent = parent_fd(*parts);
    if (!parent) return std::unexpected(parent.error());
    const std::string& leaf = parts->back();
    mode_t perm = archive_entry_perm(e) & 0777;  // no setuid, setgid or sticky bit

    if (hardlink) return write_hardlink(*parts, *parent, entry_text(archive_entry_hardlink_utf8(e), hardlink));
    switch (type) {
      case AE_IFDIR:
        return write_dir(*parts, *parent, perm, e, apply_times);
      case AE_IFREG:
        return write_file(a, e, name, *parent, leaf, perm ? perm : 0644, apply_times);
      case AE_IFLNK:
        return write_symlink(*parts, *parent, entry_text(archive_entry_symlink_utf8(e), archive_entry_symlink(e)),
                             e, apply_times);
      default:
        return EntryResult{EntryOutcome::refused, fmt::format("不支持的条目类型: {}", name)};
    }
  }

  // Directory times are set last: writing into a directory changes its time.
  // Directory times are set last, in the destination after the merge: writing into a directory
  // (or moving entries into it) changes its time.
  void finish() {
    for (const auto& [parts, ts] : dir_times_) {
      timespec times[2] = {ts, ts};
      ::utimensat(final_.get(), join_parts(parts, parts.size()).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    dir_times_.clear();
  }

  ~SafeWriter() { close_cache(); }

 private:
  void close_cache() {
    for (auto& [_, fd] : cache_) ::close(fd);
    cache_.clear();
  }

  // What the destination already holds on the entry's way: a link there is never gone through
  // (after the merge the entry would sit behind it), and a folder is not replaced by a file.
  std::expected<void, std::string> check_final(const std::vector<std::string>& parts, bool is_dir,
                                               const std::string& name) {
    for (std::size_t i = 1; i <= parts.size(); ++i) {
      std::string prefix = join_parts(parts, i);
      // A folder of the archive replaces the file or link there: below it all is new.
      if (replaced_.count(prefix)) return {};
      struct stat st {};
      if (::fstatat(final_.get(), prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
      if (i == parts.size()) {
        if (S_ISDIR(st.st_mode) && !is_dir) return std::unexpected(fmt::format("{} 已是目录, 无法覆盖", name));
        if (!S_ISDIR(st.st_mode) && is_dir) replaced_.insert(prefix);
        return {};
      }
      if (S_ISLNK(st.st_mode)) return std::unexpected(fmt::format("路径经过符号链接, 拒绝写入: {}", prefix));
      if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("路径中的 {} 不是目录", prefix));
    }
    return {};
  }

  std::expected<void, std::string> merge_dir(int from, int to, const std::string& shown_prefix) {
    std::vector<std::string> names;
    {
      int listing = ::dup(from);
      DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
      if (!d) {
        if (listing >= 0) ::close(listing);
        return std::unexpected(fmt::format("读取解压目录失败: {}", os_error_text(errno)));
      }
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
      }
      ::closedir(d);
    }
    for (const auto& name : names) {
      std::string shown = shown_prefix + name;
      struct stat src {}, dst {};
      if (::fstatat(from, name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(fmt::format("{}: {}", shown, os_error_text(errno)));
      bool there = ::fstatat(to, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
      if (there && S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
        UniqueFd sub_from(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd sub_to(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub_from.get() < 0 || sub_to.get() < 0)
          return std::unexpected(fmt::format("打开目录失败 {}: {}", shown, os_error_text(errno)));
        if (auto m = merge_dir(sub_from.get(), sub_to.get(), shown + "/"); !m) return m;
        ::unlinkat(from, name.c_str(), AT_REMOVEDIR);
        continue;
      }
      if (there && S_ISDIR(dst.st_mode)) return std::unexpected(fmt::format("{} 已是目录, 无法覆盖", shown));
      // A file or link where the archive has a folder goes; a file or link is replaced by the rename.
      if (there && S_ISDIR(src.st_mode) && ::unlinkat(to, name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("无法替换 {}: {}", shown, os_error_text(errno)));
      if (::renameat(from, name.c_str(), to, name.c_str()) != 0)
        return std::unexpected(fmt::format("无法替换 {}: {}", shown, os_error_text(errno)));
    }
    return {};
  }

  // The descriptor of the directory holding the last part, creating missing directories.
  std::expected<int, std::string> parent_fd(const std::vector<std::string>& parts) {
    std::size_t depth = parts.size() - 1;
    if (depth == 0) return root_.get();
    std::string key = join_parts(parts, depth);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    // Start from the deepest cached ancestor.
    int fd = root_.get();
    std::size_t i = 0;
    for (std::size_t d = depth - 1; d >= 1; --d) {
      if (auto it = cache_.find(join_parts(parts, d)); it != cache_.end()) {
        fd = it->second;
        i = d;
        break;
      }
    }
    for (; i < depth; ++i) {
      auto next = open_or_make_dir(fd, parts[i], join_parts(parts, i + 1));
      if (!next) return std::unexpected(next.error());
      // `fd` is no longer needed once `next` is open, so the cache may be dropped here.
      if (cache_.size() >= 512) close_cache();
      cache_.emplace(join_parts(parts, i + 1), *next);
      fd = *next;
    }
    return fd;
  }

  std::expected<int, std::string> open_or_make_dir(int parent, const std::string& name, const std::string& shown) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) return fd;
      int err = errno;
      if (err == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
          return std::unexpected(fmt::format("创建目录失败 {}: {}", shown, os_error_text(errno)));
        continue;
      }
      struct stat st {};
      if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return std::unexpected(fmt::format("路径经过符号链接, 拒绝写入: {}", shown));
        if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("路径中的 {} 不是目录", shown));
      }
      return std::unexpected(fmt::format("打开目录失败 {}: {}", shown, os_error_text(err)));
    }
    return std::unexpected(fmt::format("创建目录失败 {}", shown));
  }

  // Removes a non-directory in the way of a new entry. A directory stays (and is an error).
  std::expected<void, std::string> clear_place(int parent, const std::string& leaf, const std::string& shown) {
    struct stat st {};
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected(fmt::format("{}: {}", shown, os_error_text(errno)));
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} 已是目录, 无法覆盖", shown));
    if (::unlinkat(parent, leaf.c_str(), 0) != 0 && errno != ENOENT)
      return std::unexpected(fmt::format("无法替换 {}: {}", shown, os_error_text(errno)));
    return {};
  }

  static timespec entry_mtime(archive_entry* e) {
    return timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
  }

  std::expected<EntryResult, std::string> write_dir(const std::vector<std::string>& parts, int parent, mode_t perm,
                                                    archive_entry* e, bool apply_times) {
    const std::string& leaf = parts.back();
    std::string shown = join_parts(parts, parts.size());
    mode_t mode = (perm ? perm : 0755) | 0700;  // we must be able to write into it
    struct stat st {};
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        // A file or a link (never followed) where the archive has a directory: replace it.
        if (::unlinkat(parent, leaf.c_str(), 0) != 0)
          return std::unexpected(fmt::format("无法替换 {}: {}", shown, os_error_text(errno)));
        if (::mkdirat(parent, leaf.c_str(), mode) != 0)
          return std::unexpected(fmt::format("创建目录失败 {}: {}", shown, os_error_text(errno)));
      }
    } else if (::mkdirat(parent, leaf.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("创建目录失败 {}: {}", shown, os_error_text(errno)));
    }
    if (apply_times && archive_entry_mtime_is_set(e)) dir_times_.emplace_back(parts, entry_mtime(e));
    return EntryResult{};
  }

  std::expected<EntryResult, std::string> write_file(archive* a, archive_entry* e, const std::string& shown, int parent,
                                                     const std::string& leaf, mode_t perm, bool apply_times) {
    if (auto c = clear_place(parent, leaf, shown); !c) return std::unexpected(c.error());
    // O_EXCL with O_NOFOLLOW: a link planted in the meantime is never written through.
    UniqueFd fd(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (fd.get() < 0) return std::unexpected(fmt::format("无法创建文件 {}: {}", shown, os_error_text(errno)));
    auto fail = [&](std::string msg) -> std::expected<EntryResult, std::string> {
      fd.reset();
      ::unlinkat(parent, leaf.c_str(), 0);  // no half-written file is left behind
      return std::unexpected(std::move(msg));
    };
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t end = 0;
    while (true) {
      int r = archive_read_data_block(a, &buf, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A warning here is a content check that failed (a ZIP entry's CRC): the file is not kept.
      if (r != ARCHIVE_OK) return fail(fmt::format("{}: {}", shown, archive_message(a, "读取数据失败")));
      // Headers may understate what follows: the bound holds for what is really written.
      if (auto over = bounds_->add_expanded(size)) {
        fatal_ = *over;
        return fail(fmt::format("{}: {}", shown, *over));
      }
      // Blocks come in order; a jump in the offset is a hole the seek leaves unwritten.
      if (::lseek(fd.get(), offset, SEEK_SET) < 0)
        return fail(fmt::format("写入文件失败 {}: {}", shown, os_error_text(errno)));
      if (auto written = write_all(fd.get(), std::string_view(static_cast<const char*>(buf), size)); !written)
        return fail(fmt::format("写入文件失败 {}: {}", shown, os_error_text(written.error())));
      end = std::max<la_int64_t>(end, offset + la_int64_t(size));
    }
    // Sparse entries may end in a hole.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > end)
      if (::ftruncate(fd.get(), archive_entry_size(e)) != 0)
        return fail(fmt::format("写入文件失败 {}: {}", shown, os_error_text(errno)));
    if (apply_times && archive_entry_mtime_is_set(e)) {
      timespec times[2] = {entry_mtime(e), entry_mtime(e)};
      ::futimens(fd.get(), times);
    }
    return EntryResult{};
  }

  // A link target must stay inside the destination: relative, any ".." only at its start and no
  // deeper than the link's own folder, and not through a link that was on disk before.
  std::expected<EntryResult, std::string> write_symlink(const std::vector<std::string>& parts, int parent,
                                                        const std::string& target, archive_entry* e, bool apply_times) {
    std::string shown = join_parts(parts, parts.size());
    auto refuse = [&] {
      return EntryResult{EntryOutcome::refused, fmt::format("链接指向目标目录之外: {} -> {}", shown, target)};
    };
    if (target.empty() || target.front() == '/' || target.front() == '\\' || has_drive_prefix(target)) return refuse();
    std::vector<std::string> resolved(parts.begin(), parts.end() - 1);
    bool forward = false;
    std::vector<std::string> walked;
    for (const auto& p : split_any_separator(target)) {
      if (p.empty() || p == ".") continue;
      if (p == "..") {
        if (forward || resolved.empty()) return refuse();
        resolved.pop_back();
        continue;
      }
      forward = true;
      resolved.push_back(p);
      walked.push_back(p);
    }
    // Links already on disk along the way are foreign: following them could leave the destination.
    for (std::size_t i = resolved.size() - walked.size() + 1; i <= resolved.size() && !walked.empty(); ++i) {
      std::string prefix = join_parts(resolved, i);
      if (created_links_.count(prefix)) break;  // ours, checked when written
      // The tree as it will be after the merge: what is staged, else what the destination holds.
      struct stat st {};
      if (::fstatat(root_.get(), prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          ::fstatat(final_.get(), prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        break;
      if (S_ISLNK(st.st_mode)) return refuse();
      if (!S_ISDIR(st.st_mode)) break;
    }
    const std::string& leaf = parts.back();
    if (auto c = clear_place(parent, leaf, shown); !c) return std::unexpected(c.error());
    if (::symlinkat(target.c_str(), parent, leaf.c_str()) != 0)
      return std::unexpected(fmt::format("创建链接失败 {}: {}", shown, os_error_text(errno)));
    created_links_.insert(shown);
    if (apply_times && archive_entry_mtime_is_set(e)) {
      timespec times[2] = {entry_mtime(e), entry_mtime(e)};
      ::utimensat(parent, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return EntryResult{};
  }

  // A hard link may only name a regular file already extracted inside the destination.
  std::expected<EntryResult, std::string> write_hardlink(const std::vector<std::string>& parts, int parent,
                                                         const std::string& target) {
    std::string shown = join_parts(parts, parts.size());
    auto tparts = safe_entry_parts(target);
    if (!tparts || tparts->empty())
      return EntryResult{EntryOutcome::refused, fmt::format("硬链接目标不安全: {} -> {}", shown, target)};
    if (*tparts == parts) return EntryResult{};
    auto tparent_cached = parent_fd(*tparts);
    if (!tparent_cached) return std::unexpected(tparent_cached.error());
    // Our own copy: the next lookup may drop the cache the first descriptor lives in.
    UniqueFd tparent(::dup(*tparent_cached));
    if (tparent.get() < 0) return std::unexpected(os_error_text(errno));
    struct stat st {};
    if (::fstatat(tparent.get(), tparts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return EntryResult{EntryOutcome::refused, fmt::format("硬链接目标不存在: {} -> {}", shown, target)};
    auto lparent = parent_fd(parts);
    if (!lparent) return std::unexpected(lparent.error());
    (void)parent;
    if (auto c = clear_place(*lparent, parts.back(), shown); !c) return std::unexpected(c.error());
    if (::linkat(tparent.get(), tparts->back().c_str(), *lparent, parts.back().c_str(), 0) != 0)
      return std::unexpected(fmt::format("创建硬链接失败 {}: {}", shown, os_error_text(errno)));
    return EntryResult{};
  }

  UniqueFd root_;   // the staging folder
  UniqueFd final_;  // the destination
  std::optional<ArchiveBounds> bounds_;
  std::optional<std::string> fatal_;
  std::set<std::string> replaced_;  // destination entries an archive folder takes the place of
  std::unordered_map<std::string, int> cache_;
  std::set<std::string> created_links_;
  std::vector<std::pair<std::vector<std::string>, timespec>> dir_times_;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

enum class Format { zip, tar_gz };

// Opens the file ourselves (so "cannot open" is told apart), then hands it to libarchive.
std::expected<std::pair<ArchivePtr, UniqueFd>, ExtractError> open_archive(const fs::path& path, Format format) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(ExtractError{ExtractError::Stage::open, os_error_text(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
    return std::unexpected(ExtractError{ExtractError::Stage::open, os_error_text(EISDIR)});
  ArchivePtr a(archive_read_new());
  if (!a) return std::unexpected(ExtractError{ExtractError::Stage::read, "out of memory"});
  if (format == Format::zip) {
    archive_read_support_format_zip_seekable(a.get());  // read through the central directory
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_fd(a.get(), fd.get(), 1 << 20) != ARCHIVE_OK)
    return std::unexpected(ExtractError{ExtractError::Stage::read, archive_message(a.get(), "无法读取归档")});
  return std::pair{std::move(a), std::move(fd)};
}

// A failure while entries are written, the stage most failures belong to.
std::unexpected<ExtractError> extract_failure(std::string message) {
  return std::unexpected(ExtractError{ExtractError::Stage::extract, std::move(message)});
}

// Reads every header once before anything is written, so an archive that would expand past a bound
// is refused whole and leaves nothing half-written behind. An unreadable listing is left to the
// extraction itself, which reports it in its own words.
std::expected<void, ExtractError> survey_expanded_size(const fs::path& path, Format format, const fs::path& dest) {
  auto opened = open_archive(path, format);
  if (!opened) return std::unexpected(opened.error());
  archive* a = opened->first.get();
  ArchiveBounds bounds(dest);
  while (true) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return {};
    if (archive_entry_filetype(e) == AE_IFREG && archive_entry_size_is_set(e) && archive_entry_size(e) > 0)
      if (auto over = bounds.add_expanded(std::uint64_t(archive_entry_size(e))))
        return extract_failure(*over);
  }
}

// The archive opened for extraction after its survey.
std::expected<std::pair<ArchivePtr, UniqueFd>, ExtractError> open_surveyed(const fs::path& path, Format format,
                                                                     const fs::path& dest) {
  if (auto s = survey_expanded_size(path, format, dest); !s) return std::unexpected(s.error());
  return open_archive(path, format);
}

// A fresh folder inside the destination that entries are unpacked into, and its writer: whatever is
// still in the folder when it goes (all of it after a refusal, nothing after the merge) is removed.
struct StagedWriter {
  TempFolder staging;
  SafeWriter writer;
};
std::expected<StagedWriter, std::string> open_staged_writer(const fs::path& dest) {
  auto staging = TempFolder::create(dest, ".tw-unpack-");
  if (!staging) return std::unexpected(fmt::format("无法创建解压目录 {}: {}", dest.string(), os_error_text(staging.error())));
  auto writer = SafeWriter::open(staging->path(), dest);
  if (!writer) return std::unexpected(writer.error());
  return StagedWriter{std::move(*staging), std::move(*writer)};
}

// One extraction under way: the surveyed archive, and the staging folder with its writer.
struct Extraction {
  ArchivePtr archive;
  UniqueFd fd;
  StagedWriter staged;
};
// `staging_stage`: what a staging folder that cannot be made counts as for the caller.
std::expected<Extraction, ExtractError> open_extraction(const fs::path& archive_path, Format format,
                                                        const fs::path& dest, ExtractError::Stage staging_stage) {
  auto opened = open_surveyed(archive_path, format, dest);
  if (!opened) return std::unexpected(opened.error());
  auto staged = open_staged_writer(dest);
  if (!staged) return std::unexpected(ExtractError{staging_stage, staged.error()});
  return Extraction{std::move(opened->first), std::move(opened->second), std::move(*staged)};
}

}  // namespace

ArchiveKind archive_kind(std::string_view path) {
  if (path.size() >= 7 && ends_with(path, ".tar.gz")) return ArchiveKind::tar_gz;
  if (path.size() >= 4 && ends_with(path, ".tgz")) return ArchiveKind::tar_gz;
  if (path.size() >= 4 && ends_with(path, ".zip")) return ArchiveKind::zip;
  return ArchiveKind::none;
}

std::expected<std::vector<std::string>, std::string> safe_entry_parts(std::string_view name) {
  auto refuse = [&] { return std::unexpected(fmt::format("不安全的条目路径: {}", lossy_utf8(name))); };
  if (name.find('\0') != std::string_view::npos) return refuse();
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return refuse();
  if (has_drive_prefix(name)) return refuse();
  std::vector<std::string> out;
  for (auto& p : split_any_separator(name)) {
    if (p.empty() || p == ".") continue;
    if (p == "..") return refuse();
    out.push_back(std::move(p));
  }
  return out;
}

std::string join_text(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/' || base.back() == '\\') return std::string(base) + std::string(name);
  return std::string(base) + "/" + std::string(name);
}

// Every routine unpacks into a staging folder and moves the result into place only when the whole
// archive is in: a refused or broken archive leaves nothing in the destination.

std::expected<void, ExtractError> extract_zip(const fs::path& archive_path, const fs::path& dest) {
  auto opened = open_extraction(archive_path, Format::zip, dest, ExtractError::Stage::extract);
  if (!opened) return std::unexpected(opened.error());
  archive* a = opened->archive.get();
  SafeWriter& writer = opened->staged.writer;
  bool first = true;
  while (true) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      // A directory that cannot be read at all is a reading failure; later ones stop the extraction.
      auto stage = first ? ExtractError::Stage::read : ExtractError::Stage::extract;
      return std::unexpected(ExtractError{stage, archive_message(a, "无法读取条目")});
    }
    first = false;
    auto w = writer.write(a, e, false);
    if (writer.fatal()) return extract_failure(*writer.fatal());
    if (!w) return extract_failure(w.error());
    if (w->outcome == EntryOutcome::refused)
      return extract_failure(w->reason);
  }
  if (auto m = writer.merge(); !m) return extract_failure(m.error());
  return {};
}

std::expected<void, ExtractError> unpack_tar_gz(const fs::path& archive_path, const fs::path& dest) {
  auto opened = open_extraction(archive_path, Format::tar_gz, dest, ExtractError::Stage::extract);
  if (!opened) return std::unexpected(opened.error());
  archive* a = opened->archive.get();
  SafeWriter& writer = opened->staged.writer;
  while (true) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return extract_failure(archive_message(a, "无法读取条目"));
    auto w = writer.write(a, e, true);
    if (writer.fatal()) return extract_failure(*writer.fatal());
    if (!w) return extract_failure(w.error());
    // A refused entry (unsafe name or link) is simply not written.
  }
  if (auto m = writer.merge(); !m) return extract_failure(m.error());
  writer.finish();
  return {};
}

std::expected<ExtractCounts, ExtractError> unpack_tar_gz_counted(const fs::path& archive_path, const fs::path& dest,
                                                                 EventSink* report) {
  auto opened = open_extraction(archive_path, Format::tar_gz, dest, ExtractError::Stage::read);
  if (!opened) return std::unexpected(opened.error());
  archive* a = opened->archive.get();
  SafeWriter& writer = opened->staged.writer;
  ExtractCounts counts;
  while (true) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      ++counts.skipped;
      if (report && counts.skipped <= 5)
        emit_log_line(*report, fmt::format("⚠️ 读取条目失败: {}", archive_message(a, "无法读取条目")));
      break;
    }
    auto w = writer.write(a, e, false);
    // Past the expansion bound the whole archive is refused, not one entry skipped.
    if (writer.fatal()) return extract_failure(*writer.fatal());
    if (w && w->outcome == EntryOutcome::written) {
      ++counts.extracted;
      continue;
    }
    // A refused entry counts as skipped, so the done line never claims it was written.
    ++counts.skipped;
    if (report && counts.skipped <= 5) {
      std::string shown = entry_pathname(e);
      if (shown.empty()) shown = "<unknown>";
      emit_log_line(*report, fmt::format("⚠️ 跳过条目 {}: {}", shown, w ? w->reason : w.error()));
    }
  }
  if (auto m = writer.merge(); !m) return extract_failure(m.error());
  return counts;
}

std::optional<std::string> find_node_program(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : node_runtime_folders(fs::path(dir))) {
    for (const char* rel : {"bin/node", "node.exe"}) {
      std::string cand = join_text(join_text(dir, lossy_utf8(entry.filename().string())), rel);
      if (fs::exists(cand, ec)) return cand;
    }
  }
  return std::nullopt;
}

}  // namespace tw
