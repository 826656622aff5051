#pragma once
// Reaching folders and files without ever passing through a link, and knowing a file again by what
// it is rather than by its name: the tools a removal needs so that nothing swapped in between its
// check and its work can lead it elsewhere.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/unique_fd.hpp"

namespace tw {

// What a file is, whatever its name: its device and inode, and its birth time where the file system
// keeps one (an inode number freed by a removal is soon given to the next new file).
struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<std::int64_t> born_ns;  // nanoseconds since the epoch
  bool operator==(const FileIdentity&) const = default;
};
// The identity of what stands at `name` in the open folder `dir` (AT_FDCWD: `name` is a path), a
// link itself rather than what it leads to; none when nothing is there.
std::optional<FileIdentity> identity_at(int dir, const char* name);
// Whether `found` is the file `known` names: the same device and inode, and the same birth time
// when both carry one.
bool same_file(const FileIdentity& known, const FileIdentity& found);

// Sees each folder a walk opens, with its full path and its status, and stops the walk by answering
// an errno (0 goes on).
using FolderVisit = std::function<int(const std::filesystem::path& dir, const struct stat& st)>;
// Opens the folder at the absolute `dir` from "/" down, each folder relative to the one above it
// and never through a link. The descriptor is O_PATH (passing through a folder needs no right to
// read it): good for the *at calls. Error: the errno (ELOOP for a link on the way, ENOTDIR for
// anything else that is no folder, ENOENT for a part that is missing).
std::expected<UniqueFd, int> open_dir_nofollow(const std::filesystem::path& dir, const FolderVisit& visit = {});
// The same below the open folder `base`, along the relative path `rel` (an empty one reopens `base`).
std::expected<UniqueFd, int> open_dir_nofollow_at(int base, const std::filesystem::path& rel,
                                                  const FolderVisit& visit = {},
                                                  const std::filesystem::path& base_path = {});

}  // namespace tw
