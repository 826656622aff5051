/*
 * Checks folder ownership and modes so nothing placed in a folder can be altered by another user.
 */
#include "support/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace fs = std::filesystem;

bool only_we_can_write(const fs::path& dir) {
  struct stat st {};
  // Mode 022 is group or other write permission.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
    return false;
  return dir.parent_path().empty() || dir.parent_path() == dir || only_we_can_create_in(dir.parent_path());
}

bool only_we_can_create_in(const fs::path& dir) {
  const uid_t me = ::geteuid();
  struct stat st {};
  // For "/a/b" this checks /a/b, /a and /. The loop ends at the root, which is its own parent.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != me && st.st_uid != 0) return false;
    // A world-writable but sticky folder such as /tmp passes.
    if ((st.st_mode & 022) && !(st.st_mode & S_ISVTX)) return false;
    if (p == p.parent_path()) break;
  }
  return true;
}

}  // namespace tw
