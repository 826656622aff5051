/*
 * Starts external programs without a shell and keeps track of the ones it is waiting on. prepare
 * builds each child's environment from environment_snapshot(), which is the process environment
 * with PATH replaced by the folders added here followed by the inherited PATH, all read under
 * environment_mutex(). It then resolves the program on that PATH and lays out argv and envp for
 * posix_spawn. run_process starts the child in its own process group and drains both output pipes
 * with poll. It enforces the time limit and the grace period after exit, and lists the child in
 * running_children() until just before reaping it, so stop_children can signal its group.
 * spawn_detached starts a child in a new session and leaves the reaping to a background thread.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "support/failure_text.hpp"
#include "support/text.hpp"

// The process's own environment, walked entry by entry by environment_snapshot while it holds
// environment_mutex().
extern char** environ;

namespace tw {

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation. It guards both the reading of environ and path_additions().
std::mutex& environment_mutex() {
  static std::mutex m;
  return m;
}

namespace {

// Folders added to PATH while the program runs, newest first; guarded by environment_mutex().
std::vector<std::string>& path_additions() {
  static std::vector<std::string> added;
  return added;
}

// Called with environment_mutex() held.
std::string path_locked() {
  // Example: additions {"/a", "/b"} and PATH "/usr/bin" give "/a:/b:/usr/bin". With PATH unset
  // they give "/a:/b". With no additions and no PATH the result is "".
  const char* p = std::getenv("PATH");
  std::string out;
  for (const auto& dir : path_additions()) out += dir + ":";
  // An empty inherited PATH gets no trailing separator: an empty piece would mean the working directory.
  if (p && *p) out += p;
  else if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

// Entries without '=' are skipped, and emplace keeps the first of two entries with the same name.
// PATH is overwritten only when something was added, so otherwise the inherited value passes
// through unchanged, including when it is absent.
std::map<std::string, std::string> environment_snapshot() {
  std::lock_guard lock(environment_mutex());
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  if (!path_additions().empty()) env["PATH"] = path_locked();
  return env;
}

std::string current_path_env() {
  std::lock_guard lock(environment_mutex());
  return path_locked();
}

// `present` runs while environment_mutex() is held. It therefore must not call current_path_env or
// any other function here that takes that std::mutex, because the mutex is not recursive.
bool add_to_path_env(const std::string& dir, const std::function<bool(const std::string& current)>& present) {
  std::lock_guard lock(environment_mutex());
  if (present(path_locked())) return false;
  auto& added = path_additions();
  // Inserting at the front keeps the newest addition first, and path_locked places it ahead of
  // every earlier one.
  added.insert(added.begin(), dir);
  return true;
}

void clear_path_additions() {
  std::lock_guard lock(environment_mutex());
  path_additions().clear();
}

// A name containing '/' is returned without any check, and a start failure then surfaces from
// posix_spawn. A bare name needs a regular file that this process may execute. Empty pieces are
// skipped rather than read as the working directory. Example: "/bin::/usr/bin" tries "/bin", skips
// "", then tries "/usr/bin". An empty path_value yields a single empty piece, so only names
// containing '/' are found.
std::optional<std::string> find_program(const std::string& name, const std::string& path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  // `<=` lets the final piece, after the last ':', be tried as well. start moves past size() only
  // after that piece.
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    std::string dir = path_value.substr(start, end - start);
    if (!dir.empty()) {
      std::string cand = dir + "/" + name;
      struct stat st {};
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// argv and envp hold pointers into the strings of argv_store and env_store, and each list ends
// with the nullptr that posix_spawn expects.
struct Prepared {
  std::string program;
  std::vector<std::string> argv_store;
  std::vector<std::string> env_store;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Unsets are applied before sets, so a name in both lists ends up set. The program is looked up on
// the child's PATH after these changes, not on this process's own PATH.
std::expected<Prepared, std::string> prepare(const ProcessSpec& proc_spec) {
  auto env = environment_snapshot();
  for (const auto& k : proc_spec.env_unset) env.erase(k);
  for (const auto& [k, v] : proc_spec.env_set) env[k] = v;
  Prepared p;
  // When the child would have no PATH, the lookup gets "" and only names containing '/' resolve.
  std::string path_value = env.count("PATH") ? env["PATH"] : "";
  auto resolved = find_program(proc_spec.program, path_value);
  if (!resolved) return std::unexpected(explained_cause(FailureKind::no_program, "program not found"));
  p.program = *resolved;
  // argv[0] is the name as the caller gave it, not the resolved path stored in program.
  p.argv_store.push_back(proc_spec.program);
  for (const auto& a : proc_spec.args) p.argv_store.push_back(a);
  for (const auto& [k, v] : env) p.env_store.push_back(k + "=" + v);
  for (auto& s : p.argv_store) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  for (auto& s : p.env_store) p.envp.push_back(s.data());
  p.envp.push_back(nullptr);
  return p;
}

// Initialises both posix_spawn objects on construction and destroys them when the function that
// made them returns, on every path.
struct SpawnTools {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnTools() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnTools() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

// The child starts with no signals blocked and every signal at its default action, so signals this
// process blocks or ignores do not carry over. extra_flags adds POSIX_SPAWN_SETPGROUP or
// POSIX_SPAWN_SETSID.
void reset_signals(posix_spawnattr_t* attr, short extra_flags) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

}  // namespace

namespace {

// A child of run_process while it runs. It leaves the list before it is reaped, so a signal sent
// under the list's lock never reaches a process that took over its id.
struct Tracked {
  pid_t pid;
  std::string group;
  // Atomic because stop_children sets it on one thread while run_process reads it on another,
  // including outside children_mutex().
  std::atomic<bool> stopped{false};
};

std::mutex& children_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::shared_ptr<Tracked>>& running_children() {
  static std::vector<std::shared_ptr<Tracked>> list;
  return list;
}

// Callers hold children_mutex(). Being listed means the child has not yet been reaped by
// run_process.
bool still_running(const std::shared_ptr<Tracked>& t) {
  return std::ranges::find(running_children(), t) != running_children().end();
}

// Whether the child has exited, leaving it unreaped (its id stays taken until waitpid).
bool has_exited(pid_t pid, bool block) {
  while (true) {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so waitpid can still reap it later. With WNOHANG and no
    // exit yet, waitid returns 0 with si_pid 0, which reads as false.
    int rc = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (rc == 0) return info.si_pid == pid;
    // An error other than EINTR counts as exited, so that every waiting loop ends.
    if (errno != EINTR) return true;  // not ours to wait for any more
  }
}

}  // namespace

// Signals go to -pid, which is the child's whole process group because run_process makes the child
// a group leader. The function then polls every 20 ms until each signalled child has left the
// list, meaning its run_process is about to reap it. Children still listed at the deadline get
// SIGKILL, and the function returns without waiting further. The count is the number signalled.
std::size_t stop_children(std::string_view group, std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<Tracked>> hit;
  {
    std::lock_guard lock(children_mutex());
    for (const auto& t : running_children()) {
      if (!group.empty() && t->group != group) continue;
      // Set before the signal, so the run_process that sees the child end already finds stopped
      // true.
      t->stopped = true;
      ::kill(-t->pid, SIGTERM);
      hit.push_back(t);
    }
  }
  if (hit.empty()) return 0;
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    {
      std::lock_guard lock(children_mutex());
      bool any = std::ranges::any_of(hit, still_running);
      if (!any) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        for (const auto& t : hit)
          if (still_running(t)) ::kill(-t->pid, SIGKILL);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return hit.size();
}

// The flow is: prepare, make the pipes, spawn and list the child, read both pipes until end of
// file, a time-out, a stop or the end of the grace period, then wait for the exit, unlist the
// child and reap it. Failures before the spawn succeeds return the error text. After that the
// result always comes back as a ProcessOutput.
std::expected<ProcessOutput, std::string> run_process(const ProcessSpec& proc_spec) {
  auto prep = prepare(proc_spec);
  if (!prep) return std::unexpected(prep.error());
  int out_pipe[2], err_pipe[2];
  // CLOEXEC on every end: only the dup2'd copies reach this child, and no other child inherits them.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(os_error_text(e));
  }
  SpawnTools t;
  // Standard input is /dev/null, so a child that reads input sees end of file at once instead of
  // waiting.
  posix_spawn_file_actions_addopen(&t.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&t.fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&t.fa, err_pipe[1], 2);
  if (proc_spec.cwd) posix_spawn_file_actions_addchdir_np(&t.fa, proc_spec.cwd->c_str());
  // Own process group so a time-out or a stop ends the child and what it started.
  posix_spawnattr_setpgroup(&t.attr, 0);
  reset_signals(&t.attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  auto tracked = std::make_shared<Tracked>();
  tracked->group = proc_spec.stop_group;
  int rc;
  {
    // Listed as it starts, so a stop that comes at once still finds it.
    std::lock_guard lock(children_mutex());
    rc = ::posix_spawn(&pid, prep->program.c_str(), &t.fa, &t.attr, prep->argv.data(), prep->envp.data());
    if (rc == 0) {
      // pid is recorded, and the child listed, only when the spawn succeeds. A Tracked whose spawn
      // failed is never seen by stop_children.
      tracked->pid = pid;
      running_children().push_back(tracked);
    }
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Both write ends were closed above on either path. If this process kept them open, the read
  // ends could never reach end of file.
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::unexpected(os_error_text(rc));
  }
  ProcessOutput result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // The number of pipes not yet at end of file or failed. The loop ends when both are closed,
  // unless it breaks out earlier.
  int open_count = 2;
  auto deadline = proc_spec.timeout ? std::optional(std::chrono::steady_clock::now() + *proc_spec.timeout) : std::nullopt;
  // One 64 KiB read per ready pipe per round. A larger burst is picked up in later rounds.
  char buf[65536];
  // The child stays unreaped until the end, so its id (and group) cannot pass to another process.
  bool exited = false;
  std::chrono::steady_clock::time_point exited_at{};
  while (open_count > 0) {
    // Look for the child's own exit and for a stop every so often.
    int wait_ms = 100;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // On time-out the whole group is killed and reading stops. The child is reaped later, after
      // the blocking has_exited call.
      if (left.count() <= 0) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
        break;
      }
      // Example: with 30 ms left, poll waits 30 ms instead of 100, so the time-out is noticed on
      // time.
      wait_ms = std::min<int>(wait_ms, int(left.count()));
    }
    if (exited) {
      // A stopped child's leftovers are not waited for.
      if (tracked->stopped) break;
      // Example: with a 500 ms grace period and an exit 200 ms ago, 300 ms remain, so poll still
      // waits at most 100 ms.
      if (proc_spec.output_grace_after_exit) {
        // After the child's exit, read only for the grace period.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *proc_spec.output_grace_after_exit - (std::chrono::steady_clock::now() - exited_at));
        if (left.count() <= 0) break;
        wait_ms = std::min<int>(wait_ms, int(left.count()));
      }
    }
    // A return of 0 only means nothing arrived in wait_ms. The round still checks whether the
    // child has exited.
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Closed entries are skipped. POLLHUP and POLLERR lead to a read, which returns 0 or fails
      // and so closes the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, std::size_t(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        // A pipe closes on end of file or on a read error other than EINTR or EAGAIN.
        --open_count;
      }
    }
    // Checked after each round without blocking. The exit time starts the grace period and enables
    // the stop check above.
    if (!exited && has_exited(pid, false)) {
      exited = true;
      exited_at = std::chrono::steady_clock::now();
    }
  }
  // Closes pipes left open when the loop ended by time-out, stop, grace period or a poll failure.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // A child that closed both outputs and runs on is still held to its time limit.
  while (deadline && !exited && !result.timed_out) {
    if (has_exited(pid, false)) {
      exited = true;
    } else if (std::chrono::steady_clock::now() >= *deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // After a kill, a stop or a break, this blocks until the child has actually ended, still without
  // reaping it.
  if (!exited) has_exited(pid, true);
  {
    std::lock_guard lock(children_mutex());
    // Unlisted before waitpid, so stop_children can never signal an id that has passed to another
    // process.
    std::erase(running_children(), tracked);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.stopped = tracked->stopped;
  // A child ended by a signal, including a time-out kill, reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Standard input, output and error all go to /dev/null. POSIX_SPAWN_SETSID puts the child in a new
// session. The child is never listed, so stop_children does not reach it.
std::expected<int, std::string> spawn_detached(const ProcessSpec& proc_spec) {
  auto prep = prepare(proc_spec);
  if (!prep) return std::unexpected(prep.error());
  SpawnTools t;
  posix_spawn_file_actions_addopen(&t.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&t.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&t.fa, 2, "/dev/null", O_WRONLY, 0);
  if (proc_spec.cwd) posix_spawn_file_actions_addchdir_np(&t.fa, proc_spec.cwd->c_str());
  reset_signals(&t.attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prep->program.c_str(), &t.fa, &t.attr, prep->argv.data(), prep->envp.data());
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // Reap it whenever it ends, so it never lingers as a zombie.
  std::thread([pid] {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return int(pid);
}

// When the soft limit already equals the hard one, nothing is changed and that value is returned.
std::expected<std::uint64_t, std::string> raise_open_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::unexpected(std::string("getrlimit: ") + std::strerror(errno));
  if (lim.rlim_cur == lim.rlim_max) return std::uint64_t(lim.rlim_cur);
  lim.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::unexpected(std::string("setrlimit: ") + std::strerror(errno));
  return std::uint64_t(lim.rlim_cur);
}

}  // namespace tw
