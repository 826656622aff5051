#include "platform/system.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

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

}  // namespace tw::platform
