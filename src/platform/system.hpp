#pragma once
// Small operating-system facilities with one Linux implementation each.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tw::platform {

struct FixedDrive {
  std::string mount_point;
  std::uint64_t free_bytes = 0;   // available to the calling user
  std::uint64_t total_bytes = 0;
};

// Mounted block-device file systems from a mount table (/proc/self/mounts format), one entry per
// device, in table order; mount points whose statvfs fails are left out.
std::vector<FixedDrive> list_fixed_drives(const std::string& mount_table_path = "/proc/self/mounts");

// The running executable's full path.
std::expected<std::string, std::string> executable_path();

// The desktop's start-at-login entry for this program: $XDG_CONFIG_HOME/autostart/TidewellTool.desktop
// (else ~/.config/autostart). On when it is a regular file that no `Hidden=true` or
// `X-GNOME-Autostart-enabled=false` turns off.
std::expected<void, std::string> write_login_entry(const std::string& executable);
void remove_login_entry();
bool login_entry_enabled();

// Opens an address or path with the desktop's default handler, detached, not waited for.
std::expected<void, std::string> open_with_default_handler(const std::string& target);

}  // namespace tw::platform
