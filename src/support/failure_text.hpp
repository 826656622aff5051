#pragma once
// The causes of common failures in the user's language, with the system's own wording after it for
// support. Error texts are made in one place per source: os_error_text for system calls, the
// HTTP layer for libcurl and the process layer for a program it cannot find; all come here.
#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class FailureKind {
  timed_out,
  refused,
  name_not_resolved,
  cut_off,
  disk_full,
  no_permission,
  read_only,      // a read-only file system
  not_a_folder,   // a part of the path is a file
  is_a_folder,    // a file was expected
  no_program,     // the program to run is nowhere on the search path
};

// "磁盘空间不足（No space left on device (os error 28)）".
std::string explained_cause(FailureKind kind, std::string_view original);

// The kind of a system error number, when it is one of the common ones.
std::optional<FailureKind> failure_kind_of_errno(int err);

}  // namespace tw
