#pragma once
// What deployments wrote, listed as it is written, so that the clean-up of a folder the user chose
// removes exactly that and leaves the user's own files there alone. The list lies in this program's
// data folder, one JSON object a line, and outlives the record of the install root.
#include <filesystem>
#include <set>
#include <vector>

namespace tw {

struct DeploymentWrite {
  enum class Kind {
    folder,  // a folder a deployment created: removed when it is empty
    entry,   // a file or tree a deployment wrote: removed with everything in it
  } kind;
  std::filesystem::path path;  // absolute, lexically normal
};

// <app_data_dir()>/deployment-files.jsonl
std::filesystem::path deployment_list_path();

// Before a writer puts the file `path` in place (making the folders above it itself): lists the
// folders above it that are missing as made by a deployment, and lists `path`.
void note_deployment_file(const std::filesystem::path& path);

// Around a writer that fills the folder `dir` (an archive unpacked into it): makes it and the missing
// folders above it (never wider than 0755, whatever the umask) and lists them, and on leaving lists
// every entry of `dir` that was not there before (also after a failure, so that a half-written tree
// can be removed).
class DeploymentFolderWrite {
 public:
  explicit DeploymentFolderWrite(const std::filesystem::path& dir);
  ~DeploymentFolderWrite();
  DeploymentFolderWrite(const DeploymentFolderWrite&) = delete;
  DeploymentFolderWrite& operator=(const DeploymentFolderWrite&) = delete;

 private:
  std::filesystem::path dir_;
  std::set<std::filesystem::path> before_;
};

// Takes write access from group and others on the listed folders at or below `root` (folders a
// deployment made under a umask such as 002), so that the root can pass the install-root check.
void make_deployment_folders_private(const std::filesystem::path& root);
// The list as written; unreadable lines are skipped.
std::vector<DeploymentWrite> deployment_writes();
// Keeps only the listed paths that still exist (links not followed).
void prune_deployment_writes();

}  // namespace tw
