#pragma once
// A private Tidewell deployment in a temporary HOME, driven by the fake command line
// tests/fixtures/tidewell-fake/tidewell.mjs (see its header for the steering file and the log).
//
//   twtest::FakeTidewell fake;                    // HOME in a fresh temp dir (optionally a name
//                                                  // with spaces and Chinese characters)
//   fake.install();                                // node wrapper + tidewell.mjs + package.json
//   fake.write_config({{"gateway", {{"port", fake.port()}}}});
//   fake.control({{"doctor", {{"stdout", {"Config OK"}}, {"exit", 0}}}});
//   auto r = twtest::invoke("run_doctor", "{}", fake.env());
//   fake.runs();                                   // recorded runs of the fake
//
// The destructor ends every fake gateway this HOME started.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_env.hpp"

namespace twtest {

// A port the OS picked as free on 127.0.0.1 (closed again; never 18789).
inline std::uint16_t free_loopback_port() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    std::uint16_t port = ntohs(a.sin_port);
    if (port != 0 && port != 18789) return port;
  }
  std::abort();
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline fs::path fake_script_source() { return fs::path(TW_SOURCE_DIR) / "tests/fixtures/tidewell-fake/tidewell.mjs"; }

// The system's node, found on the test process's PATH.
inline std::string system_node() {
  auto p = tw::find_program("node", tw::current_path_env());
  return p ? *p : std::string("/usr/bin/node");
}

class FakeTidewell {
 public:
  // `odd_name`: the HOME path holds blanks and Chinese characters.
  explicit FakeTidewell(bool odd_name = false) : root_("tw-cli-") {
    home_ = odd_name ? root_.path() / "用户 目录 home" : root_.path() / "home";
    fs::create_directories(home_);
    fs::create_directories(root_.path() / "xdg");
    fs::create_directories(root_.path() / "registry");
    port_ = free_loopback_port();
    install_root_ = home_ / "kvztidewell";
  }
  ~FakeTidewell() { end_gateways(); }

  const fs::path& home() const { return home_; }
  // The temporary folder holding HOME and everything else of this fake.
  const fs::path& root() const { return root_.path(); }
  // Lays the deployment out under `root` (a folder the user chose) instead of HOME/kvztidewell.
  void set_install_root(const fs::path& root) { install_root_ = root; }
  const fs::path& install_root() const { return install_root_; }
  std::uint16_t port() const { return port_; }
  fs::path tools() const { return install_root_ / "tools"; }
  fs::path node_dir() const { return tools() / "node-v22.0.0-linux-x64"; }
  fs::path node() const { return node_dir() / "bin" / "node"; }
  fs::path entry() const { return tools() / "tidewell" / "package" / "tidewell.mjs"; }
  fs::path config_path() const { return home_ / ".tidewell" / "tidewell.json"; }
  fs::path log_path() const { return home_ / ".tidewell-fake.log"; }
  fs::path pid_path() const { return home_ / ".tidewell-fake-gateway.pid"; }

  // Lays out the private runtime (a wrapper around the system node) and the package.
  void install(bool with_node = true, bool with_package = true) {
    if (with_node) {
      write_text(node(), "#!/bin/sh\nexec '" + system_node() + "' \"$@\"\n");
      fs::permissions(node(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    if (with_package) {
      fs::create_directories(entry().parent_path());
      fs::copy_file(fake_script_source(), entry(), fs::copy_options::overwrite_existing);
      write_text(entry().parent_path() / "package.json",
                 R"({"name":"tidewell","version":"2026.2.1","type":"module","bin":{"tidewell":"tidewell.mjs"}})");
    }
  }

  void write_config(const nlohmann::json& doc) { write_text(config_path(), doc.dump(2)); }
  void write_config_port() { write_config({{"gateway", {{"port", port_}}}}); }
  void control(const nlohmann::json& doc) { write_text(home_ / ".tidewell-fake.json", doc.dump()); }

  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(log_path()));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The environment for a harness run: this HOME, private XDG and registry folders, short waits,
  // and a PATH with the system tools but no `tidewell` launcher.
  std::map<std::string, std::string> env(double time_scale = 0.1) const {
    return {{"HOME", home_.string()},
            {"USERPROFILE", home_.string()},
            {"XDG_CONFIG_HOME", (root_.path() / "xdg").string()},
            {"TIDEWELLTOOL_REGISTRY_DIR", (root_.path() / "registry").string()},
            {"TIDEWELLTOOL_TEST_TIME_SCALE", std::to_string(time_scale)},
            {"PATH", fs::path(system_node()).parent_path().string() + ":/usr/bin:/bin"}};
  }

  // The pid of the running fake gateway, when its pid file names a live fake of this HOME.
  std::optional<int> gateway_pid() const {
    std::string text = read_text(pid_path());
    if (text.empty()) return std::nullopt;
    int pid = std::atoi(text.c_str());
    if (pid <= 0 || !is_our_fake(pid)) return std::nullopt;
    return pid;
  }

  // The fake gateways of this fake that run now (a fault may leave more than one), ascending.
  std::vector<int> gateway_pids() const {
    std::vector<int> pids;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::atoi(name.c_str());
      if (pid > 0 && is_our_fake(pid)) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  // Ends every fake gateway this fake started (checked through its command line, so a reused pid
  // of another program is never signalled) and waits until they are gone.
  void end_gateways() {
    for (int pid : gateway_pids()) {
      ::kill(pid, SIGKILL);
      for (int i = 0; i < 200 && is_our_fake(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool is_our_fake(int pid) const {
    std::string cmdline = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // A zombie (state Z) has already ended.
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return false;
    // Its script lies under this fake's folder (the private package, or a launcher's copy).
    return cmdline.find(root_.path().string()) != std::string::npos && cmdline.find("gateway") != std::string::npos;
  }

 private:
  TempDir root_;
  fs::path home_;
  fs::path install_root_;
  std::uint16_t port_;
};

}  // namespace twtest
