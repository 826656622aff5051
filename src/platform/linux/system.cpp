#include "platform/system.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "support/fs.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tw::platform {

namespace {
// /proc/mounts escapes blanks and the like as \ooo.
std::string unescape_mount_field(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(char(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
}  // namespace

std::vector<FixedDrive> list_fixed_drives(const std::string& mount_table_path) {
  std::vector<FixedDrive> drives;
  std::ifstream in(mount_table_path);
  std::set<std::string> seen_devices;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string dev, dir, type;
    if (!(ls >> dev >> dir >> type)) continue;
    // Only real block devices count as fixed drives; loop devices are images, not disks.
    if (!dev.starts_with("/dev/") || dev.starts_with("/dev/loop")) continue;
    if (!seen_devices.insert(dev).second) continue;
    dir = unescape_mount_field(dir);
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) continue;
    drives.push_back({dir, std::uint64_t(st.f_bavail) * st.f_frsize, std::uint64_t(st.f_blocks) * st.f_frsize});
  }
  return drives;
}

std::expected<std::string, std::string> executable_path() {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (std::size_t(n) < buf.size()) {
      buf.resize(std::size_t(n));
      return lossy_utf8(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::expected<void, std::string> open_with_default_handler(const std::string& target) {
  ProcessSpec proc_spec;
  proc_spec.program = "xdg-open";
  proc_spec.args = {target};
  auto pid = spawn_detached(proc_spec);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

namespace {

std::filesystem::path login_entry_path() {
  std::string base;
  if (auto x = env_var("XDG_CONFIG_HOME"); x && !x->empty() && x->starts_with('/')) base = *x;
  else base = home_dir().value_or(".") + "/.config";
  return std::filesystem::path(base) / "autostart" / "TidewellTool.desktop";
}

// Exec takes a quoted argument whose ", `, $ and \ are escaped and whose % is doubled; the key
// file format then escapes every backslash once more. The desktop looks the program up before it
// turns %% back into %, so a path holding "%" cannot stand first: env starts it instead (not when
// the path also holds "=", which env would read as a variable).
std::string desktop_exec_value(const std::string& program) {
  bool via_env = program.find('%') != std::string::npos && program.find('=') == std::string::npos;
  std::string arg = via_env ? "env \"" : "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  arg += '"';
  std::string value;
  for (char c : arg) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else if (c == '\r') value += "\\r";
    else value += c;
  }
  return value;
}

}  // namespace

std::expected<void, std::string> write_login_entry(const std::string& executable) {
  auto path = login_entry_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::string text = "[Desktop Entry]\nType=Application\nName=TidewellTool\nExec=" + desktop_exec_value(executable) +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return write_file_atomic(path, text, 0644);
}

void remove_login_entry() { ::unlink(login_entry_path().c_str()); }

bool login_entry_enabled() {
  auto path = login_entry_path();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) in_entry = line == "[Desktop Entry]";
    else if (in_entry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) return false;
  }
  return true;
}

}  // namespace tw::platform
