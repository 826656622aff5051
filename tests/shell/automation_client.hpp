#pragma once
// Drives tidewell-app-under-test from a test: starts it as a child with a private HOME, XDG
// directories and registry directory, talks to its automation socket (docs/automation.md), and
// ends it when the test is done. Header-only so any test program can include it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_env.hpp"

extern char** environ;

namespace tw::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private directory (mode 0700) removed with everything below it.
using ::twtest::TempDir;

inline fs::path artifacts_dir() {
  const char* env = std::getenv("TIDEWELL_TEST_ARTIFACTS");
  fs::path dir = env && *env ? fs::path(env) : fs::path(TW_SOURCE_DIR) / "test-artifacts";
  fs::create_directories(dir);
  return dir;
}

inline bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Under CI (and make test, through scripts/run-tests.sh) the window must be tested: a missing
// display is a failure there, not a skip that passes.
inline bool window_tests_required() {
  for (const char* name : {"CI", "TIDEWELL_REQUIRE_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v && std::string_view(v) != "0" && std::string_view(v) != "false") return true;
  }
  return false;
}

inline constexpr const char* NO_DISPLAY_TEXT =
    "no DISPLAY: the window tests need one (run under xvfb-run, as scripts/run-tests.sh does)";

// Skips a window test without a display, or fails it where the window must be tested.
#define REQUIRE_DISPLAY()                                                                              \
  do {                                                                                                 \
    if (!::tw::test::have_display()) {                                                                 \
      if (::tw::test::window_tests_required())                                                         \
        FAIL() << ::tw::test::NO_DISPLAY_TEXT << "; CI or TIDEWELL_REQUIRE_DISPLAY is set, so this fails"; \
      GTEST_SKIP() << ::tw::test::NO_DISPLAY_TEXT;                                                     \
    }                                                                                                  \
  } while (0)

struct AppOptions {
  fs::path home;  // empty: a fresh temporary HOME owned by the app object
  std::map<std::string, std::string> env;  // extra or replaced variables
  std::vector<std::string> unset_env;
  std::string executable = TW_BINARY_DIR "/tidewell-app-under-test";
  bool automation = true;
  // Runs the app inside its own D-Bus session (dbus-run-session), so the bus and the services it
  // starts (accessibility bus, dconf) end with the app instead of lingering after the test.
  bool private_bus = true;
};

class AppUnderTest {
 public:
  using Options = AppOptions;

  explicit AppUnderTest(Options o = Options()) : options_(std::move(o)) {
    if (options_.home.empty()) {
      own_home_.emplace("tidewell-home-");
      options_.home = own_home_->path();
    }
    fs::path home = options_.home;
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".local/share");
    fs::create_directories(home / ".cache");
    runtime_ = run_dir_.path() / "xdg-runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    socket_path_ = (run_dir_.path() / "automation.sock").string();

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["HOME"] = home.string();
    env["USERPROFILE"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["XDG_RUNTIME_DIR"] = runtime_.string();
    env["TIDEWELLTOOL_REGISTRY_DIR"] = (home / ".config/TidewellTool/registry").string();
    env["NO_AT_BRIDGE"] = "1";
    env["GDK_BACKEND"] = "x11";
    if (options_.automation) env["TIDEWELLTOOL_AUTOMATION_SOCKET"] = socket_path_;
    for (const auto& [k, v] : options_.env) env[k] = v;
    for (const auto& k : options_.unset_env) env.erase(k);

    std::string exe = options_.executable;
    std::vector<std::string> args = {exe};
    if (options_.private_bus && ::access("/usr/bin/dbus-run-session", X_OK) == 0) {
      args = {"/usr/bin/dbus-run-session", "--", exe};
    } else if (options_.private_bus) {
      // No bus at all rather than one auto-launched for the X display that outlives the test.
      env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    stdout_path_ = run_dir_.path() / "stdout.txt";
    stderr_path_ = run_dir_.path() / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so the web processes it starts end with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawn(&pid_, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
  }

  ~AppUnderTest() {
    if (fd_ >= 0) ::close(fd_);
    if (!exit_code_ && pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    } else if (pid_ > 0) {
      // The app's web processes (its process group) end shortly after it; wait for them so they
      // write nothing into the temporary HOME once it is removed. A group that still exists
      // still has members, so its id is still ours.
      auto until = std::chrono::steady_clock::now() + 3s;
      while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
      ::kill(-pid_, SIGKILL);
    }
  }
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;

  pid_t pid() const { return pid_; }
  const fs::path& home() const { return options_.home; }

  // The exit code once the process has ended (waits at most `timeout`); nothing if still running.
  // A process killed by a signal reports 128 + the signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s) {
    if (exit_code_) return exit_code_;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }
  bool running() { return !wait_exit(0ms); }

  std::string stderr_text() const { return read_text(stderr_path_); }
  std::string stdout_text() const { return read_text(stdout_path_); }

  // Sends one request; answers the response object ({"ok":…} or {"error":…}).
  nlohmann::json request(const nlohmann::json& op, std::chrono::milliseconds timeout = 60s) {
    connect(timeout);
    std::string line = op.dump() + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
      throw std::runtime_error("automation socket closed while sending");
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return nlohmann::json::parse(answer);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no automation answer within the time limit for " + op.dump());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("automation socket closed; stderr: " + stderr_text());
      buffer_.append(chunk, std::size_t(n));
    }
  }

  // Runs `js` as the body of an async function in the window's page; answers its value as JSON.
  // Throws with the evaluation's error text.
  nlohmann::json eval(const std::string& js, const std::string& label = "main",
                      std::chrono::milliseconds timeout = 60s) {
    auto r = request({{"op", "eval"}, {"label", label}, {"js", js}}, timeout);
    if (r.contains("error")) throw std::runtime_error("eval failed: " + r["error"].get<std::string>());
    return r["ok"];
  }

  // Polls `predicate_js` (an async function body answering a boolean) until it answers true.
  bool wait_for(const std::string& predicate_js, const std::string& label = "main",
                std::chrono::milliseconds timeout = 30s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (!running()) return false;
      try {
        auto r = request({{"op", "eval"}, {"label", label}, {"js", predicate_js}}, 10s);
        if (r.contains("ok") && r["ok"] == true) return true;
      } catch (const std::exception&) {
        if (!running()) return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits until the window shows the app page with its bridge.
  bool wait_ready(const std::string& label = "main", std::chrono::milliseconds timeout = 30s) {
    return wait_for("return location.protocol === 'tidewell:' && document.readyState === 'complete' && "
                    "typeof window.__TIDEWELL__ === 'object'",
                    label, timeout);
  }

  // Calls a command from the page: {"ok": value} or {"error": text} exactly as the page saw it.
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                        const std::string& label = "main") {
    return eval("try { return { ok: await window.__TIDEWELL__.invoke(" + nlohmann::json(cmd).dump() + ", " +
                    args.dump() + ") }; } catch (e) { return { error: e }; }",
                label);
  }

  // Waits until the window's rules have refused navigations to `url` at least `count` times.
  bool wait_refused(const std::string& label, const std::string& url, std::size_t count = 1,
                    std::chrono::milliseconds timeout = 30s) {
    return poll_while_running(
        [&] {
          std::size_t seen = 0;
          for (const auto& r : request({{"op", "refused"}}).value("ok", nlohmann::json::array()))
            if (r["label"] == label && r["url"] == url) ++seen;
          return seen >= count;
        },
        timeout);
  }

  // Waits until GTK reports the window at exactly this size (the last configure it saw).
  bool wait_size(const std::string& label, int width, int height, std::chrono::milliseconds timeout = 30s) {
    return poll_while_running(
        [&] {
          auto w = window(label);
          return w && (*w)["width"] == width && (*w)["height"] == height;
        },
        timeout);
  }

  nlohmann::json windows() {
    auto r = request({{"op", "windows"}});
    return r.value("ok", nlohmann::json::array());
  }
  std::optional<nlohmann::json> window(const std::string& label) {
    for (auto& w : windows())
      if (w["label"] == label) return w;
    return std::nullopt;
  }

 private:
  // Asks `done` until it answers true, the app ends or `timeout` passes.
  template <class Done>
  bool poll_while_running(Done done, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void connect(std::chrono::milliseconds timeout) {
    if (fd_ >= 0) return;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        return;
      }
      ::close(fd);
      if (!running()) throw std::runtime_error("the app ended before its automation socket opened; stderr: " + stderr_text());
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("the automation socket did not open");
      std::this_thread::sleep_for(50ms);
    }
  }

  static std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Options options_;
  std::optional<TempDir> own_home_;
  TempDir run_dir_{"tidewell-run-"};
  fs::path runtime_;
  std::string socket_path_;
  fs::path stdout_path_, stderr_path_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

}  // namespace tw::test
