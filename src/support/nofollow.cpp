/*
 * Identifies files by device, inode and, where available, birth time, and opens folder paths one
 * component at a time without following links. open_dir_nofollow starts at "/", reports it to the
 * visitor, and hands the relative remainder to open_dir_nofollow_at. That function walks from a
 * reopened base, checking each step is a real folder before the visitor sees it.
 */
#include "support/nofollow.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tw {

namespace fs = std::filesystem;

std::optional<FileIdentity> identity_at(int dir, const char* name) {
  struct statx sx {};
  // An empty name uses AT_EMPTY_PATH, so the status is that of `dir` itself.
  const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
  if (::statx(dir, name, flags, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
  // Major and minor are packed into one number, major in the high 32 bits.
  FileIdentity id{(std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor, sx.stx_ino, std::nullopt};
  if (sx.stx_mask & STATX_BTIME) id.born_ns = std::int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  return id;
}

bool same_file(const FileIdentity& known, const FileIdentity& found) {
  if (known.dev != found.dev || known.ino != found.ino) return false;
  // A birth time missing on either side does not prevent a match; only two differing times do.
  return !known.born_ns || !found.born_ns || *known.born_ns == *found.born_ns;
}

std::expected<UniqueFd, int> open_dir_nofollow_at(int base, const fs::path& rel, const FolderVisit& visit,
                                                  const fs::path& base_path) {
  // Reopening "." gives a descriptor independent of `base`, so an empty `rel` still returns a
  // descriptor of its own.
  UniqueFd cur(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return std::unexpected(errno);
  fs::path at = base_path;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    // ".." or an absolute part could leave the tree below `base`, so either is refused before any
    // open.
    if (part == ".." || part.has_root_directory()) return std::unexpected(EINVAL);
    UniqueFd next(::openat(cur.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (next.get() < 0) {
      int err = errno;
      // A link answers ENOTDIR as a file does: tell them apart.
      if (err == ENOTDIR && ::fstatat(cur.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
      return std::unexpected(err);
    }
    if (::fstat(next.get(), &st) != 0) return std::unexpected(errno);
    // Re-checks the opened object's type, answering ELOOP for a link and ENOTDIR for any other
    // non-folder.
    if (!S_ISDIR(st.st_mode)) return std::unexpected(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
    // With base_path "/" and rel "srv/app", the visitor sees "/srv" and then "/srv/app".
    at /= part;
    if (visit)
      if (int refused = visit(at, st)) return std::unexpected(refused);
    // The previous descriptor is released only after the next folder passed every check.
    cur = std::move(next);
  }
  return cur;
}

std::expected<UniqueFd, int> open_dir_nofollow(const fs::path& dir, const FolderVisit& visit) {
  if (!dir.is_absolute()) return std::unexpected(EINVAL);
  UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return std::unexpected(errno);
  if (visit) {
    struct stat st {};
    if (::fstat(top.get(), &st) != 0) return std::unexpected(errno);
    if (int refused = visit(fs::path("/"), st)) return std::unexpected(refused);
  }
  return open_dir_nofollow_at(top.get(), dir.relative_path(), visit, fs::path("/"));
}

}  // namespace tw
