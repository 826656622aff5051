#pragma once
// What deployments wrote, listed as it is written, so that the clean-up of a folder the user chose
// removes exactly that and leaves the user's own files there alone. The list lies in this program's
// data folder, one JSON object a line, and outlives the record of the install root. Each line names
// what was written by its path and by its identity, so that something the user put at the same
// place later is never taken for it.
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "support/nofollow.hpp"

namespace tw {

struct DeploymentWrite {
  enum class Kind {
    folder,  // a folder a deployment created: removed when it is empty
    entry,   // a file or tree a deployment wrote: removed with everything in it
  } kind;
  // Absolute and lexically normal, the folders above it resolved through links as they were when
  // it was written.
  std::filesystem::path path;
  // Of what was written (a folder's own); none on a line from before identities were kept, which
  // therefore cannot prove that what stands there is ours.
  std::optional<FileIdentity> identity;
};

// <app_data_dir()>/deployment-files.jsonl
std::filesystem::path deployment_list_path();

// Around a writer that puts the file `path` in place and makes the missing folders above it itself
// (a download): on leaving, lists the folders that were missing and now are there, and the file
// once `written()` said that it was put in place.
class DeploymentFileWrite {
 public:
  explicit DeploymentFileWrite(const std::filesystem::path& path);
  ~DeploymentFileWrite();
  DeploymentFileWrite(const DeploymentFileWrite&) = delete;
  DeploymentFileWrite& operator=(const DeploymentFileWrite&) = delete;
  void written() { written_ = true; }

 private:
  std::filesystem::path target_;
  std::vector<std::filesystem::path> missing_;  // outermost first
  bool written_ = false;
};

// Around a writer that fills the folder `dir` (an archive unpacked into it): makes it and the missing
// folders above it (never wider than 0755, whatever the umask) and lists them, and on leaving lists
// every entry of `dir` that was not there before or is no longer what was there (also after a
// failure, so that a half-written tree can be removed). Asked only after every refusal of the
// writer: it writes.
class DeploymentFolderWrite {
 public:
  explicit DeploymentFolderWrite(const std::filesystem::path& dir);
  ~DeploymentFolderWrite();
  DeploymentFolderWrite(const DeploymentFolderWrite&) = delete;
  DeploymentFolderWrite& operator=(const DeploymentFolderWrite&) = delete;

 private:
  std::filesystem::path dir_;
  std::map<std::filesystem::path, std::optional<FileIdentity>> before_;
};

// The list as written; unreadable lines, and lines whose path the writer would refuse (relative,
// holding a NUL), are skipped.
std::vector<DeploymentWrite> deployment_writes();
// Whether the folder at `dir` (itself, not through a link) is one a deployment made and still is it.
bool is_deployment_folder(const std::filesystem::path& dir);
// Takes write access from group and others on those of `root`, `root`/tools and `root`/downloads
// that is_deployment_folder (made under a umask such as 002), so that an accepted root is the user's
// alone. Asked only once the root was accepted.
void make_deployment_folders_private(const std::filesystem::path& root);
// Keeps the lines whose path still holds what they name: with an identity, the same file; without
// one, anything at all (links not followed). Repeated lines go too.
void prune_deployment_writes();

}  // namespace tw
