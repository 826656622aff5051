#pragma once
// Helpers for the install tests: archives generated with libarchive's writer, a Node.js-like
// runtime whose bin/node wraps the system node, and an environment that keeps npm inside the
// test's own folder.
#include <archive.h>
#include <archive_entry.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "test_env.hpp"

namespace twinst {

using namespace twtest;
namespace fs = std::filesystem;

enum class ArchiveFormat { zip, tar_gz, tar };  // tar: uncompressed (fuzz seeds)

struct ArchiveItem {
  enum Kind { file, dir, symlink, hardlink, fifo } kind = file;
  std::string name;
  std::string content;  // file data; link target for symlink / hardlink
  unsigned mode = 0644;
  long mtime = 1600000000;
};

inline ArchiveItem file_item(std::string name, std::string content, unsigned mode = 0644) {
  return {ArchiveItem::file, std::move(name), std::move(content), mode};
}
inline ArchiveItem dir_item(std::string name, unsigned mode = 0755) {
  return {ArchiveItem::dir, std::move(name), "", mode};
}
inline ArchiveItem symlink_item(std::string name, std::string target) {
  return {ArchiveItem::symlink, std::move(name), std::move(target), 0777};
}
inline ArchiveItem hardlink_item(std::string name, std::string target) {
  return {ArchiveItem::hardlink, std::move(name), std::move(target), 0644};
}

inline void write_archive(const fs::path& path, ArchiveFormat format, const std::vector<ArchiveItem>& items,
                          bool zip_stored = false) {
  archive* a = archive_write_new();
  if (format == ArchiveFormat::zip) {
    archive_write_set_format_zip(a);
    if (zip_stored) archive_write_set_format_option(a, "zip", "compression", "store");
  } else {
    archive_write_set_format_pax_restricted(a);
    if (format == ArchiveFormat::tar_gz) archive_write_add_filter_gzip(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) std::abort();
  for (const auto& it : items) {
    archive_entry* e = archive_entry_new();
    // ZIP records UTF-8 names; tar takes the raw bytes (no conversion through the C locale).
    const bool zip = format == ArchiveFormat::zip;
    if (zip) archive_entry_set_pathname_utf8(e, it.name.c_str());
    else archive_entry_set_pathname(e, it.name.c_str());
    archive_entry_set_mtime(e, it.mtime, 0);
    switch (it.kind) {
      case ArchiveItem::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, la_int64_t(it.content.size()));
        break;
      case ArchiveItem::dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ArchiveItem::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        if (zip) archive_entry_set_symlink_utf8(e, it.content.c_str());
        else archive_entry_set_symlink(e, it.content.c_str());
        break;
      case ArchiveItem::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, it.content.c_str());
        archive_entry_set_size(e, 0);
        break;
      case ArchiveItem::fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    archive_entry_set_perm(e, it.mode);
    archive_write_header(a, e);
    if (it.kind == ArchiveItem::file && !it.content.empty()) archive_write_data(a, it.content.data(), it.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text, unsigned mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

// Every path below `dir` (links not followed), relative and sorted.
inline std::vector<std::string> tree_listing(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string system_node() {
  auto n = tw::find_program("node", tw::current_path_env());
  return n ? fs::canonical(*n).string() : std::string("/usr/bin/node");
}

// npm's own command-line script of the machine's npm.
inline std::optional<std::string> system_npm_cli() {
  auto npm = tw::find_program("npm", tw::current_path_env());
  if (!npm) return std::nullopt;
  std::error_code ec;
  auto real = fs::canonical(*npm, ec);
  if (ec || real.filename() != "npm-cli.js") return std::nullopt;
  return real.string();
}

inline std::string node_wrapper_script() { return "#!/bin/sh\nexec '" + system_node() + "' \"$@\"\n"; }

inline std::string npm_wrapper_script() {
  auto cli = system_npm_cli();
  return "#!/bin/sh\nexec \"$(dirname \"$0\")/node\" '" + cli.value_or("/usr/lib/node_modules/npm/bin/npm-cli.js") +
         "' \"$@\"\n";
}

// A Node.js-like distribution: <top>/bin/node wraps the system node, <top>/bin/npm runs the
// system npm with that node, plus a symlink like the real bin/npx.
inline void write_node_runtime_archive(const fs::path& path, ArchiveFormat format, const std::string& top) {
  write_archive(path, format,
                {dir_item(top + "/"), dir_item(top + "/bin/"), file_item(top + "/bin/node", node_wrapper_script(), 0755),
                 file_item(top + "/bin/npm", npm_wrapper_script(), 0755),
                 file_item(top + "/lib/node_modules/npm/bin/npx-cli.js", "// npx\n", 0644),
                 symlink_item(top + "/bin/npx", "../lib/node_modules/npm/bin/npx-cli.js"),
                 file_item(top + "/README.md", "Node.js-like runtime for tests\n")});
}

inline std::string fake_tidewell_source() {
  fs::path fake = fs::path(TW_SOURCE_DIR) / "tests/fixtures/tidewell-fake/tidewell.mjs";
  if (fs::exists(fake)) return read_text(fake);
  return "#!/usr/bin/env node\nif (process.argv.includes('--version')) console.log('2026.2.1');\n";
}

// The Tidewell package as an npm package archive: everything under "package/".
inline void write_tidewell_package_archive(const fs::path& path, ArchiveFormat format) {
  write_archive(path, format,
                {file_item("package/package.json",
                           R"({"name":"tidewell","version":"2026.2.1","type":"module","bin":{"tidewell":"tidewell.mjs"}})",
                           0644),
                 file_item("package/tidewell.mjs", fake_tidewell_source(), 0755),
                 file_item("package/README.md", "Tidewell test package\n")});
}

// A temporary home with its own registry and config directories; `name` may hold spaces and
// Chinese characters.
class TempHome {
 public:
  explicit TempHome(const std::string& name = "home") : root_("tw-install-") {
    home_ = root_.path() / name;
    fs::create_directories(home_);
    fs::create_directories(root_.path() / "xdg");
    fs::create_directories(root_.path() / "registry");
    fs::create_directories(root_.path() / "npm-cache");
  }
  const fs::path& home() const { return home_; }
  const fs::path& root() const { return root_.path(); }
  fs::path tools() const { return home_ / "kvztidewell" / "tools"; }
  fs::path registry_dir() const { return root_.path() / "registry"; }
  // Variables for a child harness run (or for ScopedEnv).
  std::map<std::string, std::string> env(const std::optional<fs::path>& npm_prefix = std::nullopt) const {
    std::map<std::string, std::string> e = {
        {"HOME", home_.string()},
        {"USERPROFILE", home_.string()},
        {"XDG_CONFIG_HOME", (root_.path() / "xdg").string()},
        {"TIDEWELLTOOL_REGISTRY_DIR", registry_dir().string()},
        {"TIDEWELLTOOL_TEST_TIME_SCALE", "0.05"},
        {"npm_config_cache", (root_.path() / "npm-cache").string()},
        {"npm_config_offline", "true"},
        {"npm_config_update_notifier", "false"},
        {"npm_config_audit", "false"},
        {"npm_config_fund", "false"},
        {"npm_config_userconfig", (root_.path() / "npmrc").string()},
        {"npm_config_globalconfig", (root_.path() / "npmrc-global").string()},
    };
    if (npm_prefix) e["npm_config_prefix"] = npm_prefix->string();
    return e;
  }

 private:
  TempDir root_;
  fs::path home_;
};

// A listening socket on 127.0.0.1 held by the test (port 0: the OS picks one).
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool held() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port that was free a moment ago (never 18789).
inline std::uint16_t free_port() {
  for (int i = 0; i < 20; ++i) {
    std::uint16_t p = HeldPort().port();
    if (p != 0 && p != 18789) return p;
  }
  std::abort();
}

inline bool process_alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Waits until the process is gone (reaped by spawn_detached's reaper) or the time is up.
inline bool wait_gone(int pid, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (!process_alive(pid)) return true;
    ::usleep(10000);
  }
  return !process_alive(pid);
}

// Ends a process this test started, if it is still there.
inline void end_process(int pid) {
  if (process_alive(pid)) ::kill(pid, SIGKILL);
}

// Starts the system node listening on 127.0.0.1:port (a stand-in for a gateway).
// A Node.js listener on 127.0.0.1:port. With `gateway_script` (a path ending in tidewell.mjs) it runs
// as a Tidewell gateway does (`node <script> gateway`), else as some other Node.js program (`node -e`).
inline int start_node_listener(std::uint16_t port, const fs::path& gateway_script = {}) {
  tw::ProcessSpec proc_spec;
  proc_spec.program = system_node();
  // Retries: the probe below briefly binds the same port while this starts.
  const std::string code = "const s = require('net').createServer(); const go = () => s.listen(" + std::to_string(port) +
                           ", '127.0.0.1'); s.on('error', () => setTimeout(go, 10)); go(); "
                           "setTimeout(() => process.exit(0), 60000);";
  if (gateway_script.empty()) {
    proc_spec.args = {"-e", code};
  } else {
    write_text(gateway_script, "import { createRequire } from 'node:module'; const require = createRequire(import.meta.url); " + code);
    proc_spec.args = {gateway_script.string(), "gateway", "--allow-unconfigured"};
  }
  auto pid = tw::spawn_detached(proc_spec);
  if (!pid) return -1;
  // Wait until it listens (node starts slowly on a busy machine).
  for (int i = 0; i < 3000; ++i) {
    if (!HeldPort(port).held()) break;
    ::usleep(10000);
  }
  return *pid;
}

}  // namespace twinst
