#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// One child process: never through a shell, arguments passed as they are.
struct ProcessSpec {
  std::string program;  // a path, or a bare name looked up on the child's PATH
  std::vector<std::string> args;
  std::map<std::string, std::string> env_set;  // applied on top of the current environment
  std::vector<std::string> env_unset;
  std::optional<std::filesystem::path> cwd;
  // Ends the child (SIGKILL to its process group) when it runs longer; none means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Once the child itself has exited, keep reading its output at most this long: a background
  // process it left behind may hold the pipes open. None: read until every writer is gone.
  std::optional<std::chrono::milliseconds> output_grace_after_exit;
  // Names the kind of run, so that stop_children can end the runs of one kind.
  std::string stop_group;
};

struct ProcessOutput {
  int exit_code = -1;   // exit status, or -1 when ended by a signal
  bool timed_out = false;
  bool stopped = false;  // ended by stop_children
  std::string out;      // raw bytes of standard output
  std::string err;      // raw bytes of standard error
  bool success() const { return exit_code == 0 && !timed_out && !stopped; }
};

// Runs the child with stdin from /dev/null, collects both outputs (drained together, no deadlock)
// and waits for it. The error is the cause when the child cannot be started.
std::expected<ProcessOutput, std::string> run_process(const ProcessSpec& proc_spec);

// Ends the children of run_process that run now, those of `group` or (empty) every one: SIGTERM to
// each one's process group, SIGKILL to those still running after `grace`. Their run_process calls
// answer with `stopped` set once each child has ended. Answers how many there were.
std::size_t stop_children(std::string_view group, std::chrono::milliseconds grace);

// Starts the child detached in its own session with stdio on /dev/null; it is reaped in the
// background so no zombie is left. Answers the pid.
std::expected<int, std::string> spawn_detached(const ProcessSpec& proc_spec);

// Resolves a bare program name against a PATH value (':' separated); a name with '/' is returned as is.
std::optional<std::string> find_program(const std::string& name, const std::string& path_value);

// The process environment is changed only before threads start (tests under this lock); other
// threads read it freely. Children get an environment built here, never a changed process one.
std::mutex& environment_mutex();
// The environment children start from: the process's own, with PATH as current_path_env().
std::map<std::string, std::string> environment_snapshot();
// PATH as this program uses it: the folders added while it runs (newest first), then the PATH it
// started with. The additions are kept here, never written to the process environment.
std::string current_path_env();
// Puts `dir` first on that PATH unless `present(current PATH)` says it is there; one step under
// the lock, so two callers cannot lose each other's change. Answers whether it was added.
bool add_to_path_env(const std::string& dir, const std::function<bool(const std::string& current)>& present);
// Forgets the additions (tests, which start each case from the inherited PATH).
void clear_path_additions();

// Lifts the soft limit on open files to the hard one: many calls may wait on sockets at once,
// and a desktop's default soft limit (often 1024) would make the excess fail. Answers the new limit.
std::expected<std::uint64_t, std::string> raise_open_file_limit();

}  // namespace tw
