#pragma once
// Machine and dependency checks: platform, Node.js / Git / Tidewell presence, a free loopback
// port, whether a private deployment is on disk.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct PlatformInfo {
  std::string os;
  std::string arch;
};
struct DependencyStatus {
  bool installed = false;
  std::optional<std::string> version;
  bool meets_requirement = false;
};
struct PortCheckResult {
  bool available = false;
  std::uint16_t suggested_port = 0;
};

nlohmann::ordered_json to_json(const PlatformInfo& p);
nlohmann::ordered_json to_json(const DependencyStatus& d);
nlohmann::ordered_json to_json(const PortCheckResult& r);

PlatformInfo detect_platform();

// "node", "git" or "tidewell" (exact); anything else is not installed and runs nothing.
DependencyStatus check_dependency(std::string_view name);
// Pure parts: the Node.js major version rule and Git's last word.
bool node_version_meets_requirement(std::string_view version_text);
std::optional<std::string> last_word(std::string_view text);

// Binds 127.0.0.1:port and closes at once; when taken, tries port+1 … port+100 (never beyond
// 65535, never port 0).
PortCheckResult check_port_available(std::uint16_t port);
// One bind attempt (no socket options), closed at once.
bool can_bind_loopback(std::uint16_t port);

bool is_tidewell_deployed();

}  // namespace tw
