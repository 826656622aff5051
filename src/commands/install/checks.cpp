/*
 * Answers the install wizard's questions about this machine: the platform, whether Node.js, Git
 * and Tidewell answer a version query, whether a loopback port is free, and whether a deployment
 * is on disk. Each dependency check runs its program through `run_for_output`, which applies the
 * configured timeout and turns any failure into "not installed". Results are plain structs that
 * the `to_json` overloads turn into ordered JSON.
 */
#include "commands/install/checks.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "commands/agent/agent.hpp"
#include "lib/settings.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const PlatformInfo& p) { return {{"os", p.os}, {"arch", p.arch}}; }

nlohmann::ordered_json to_json(const DependencyStatus& d) {
  nlohmann::ordered_json j;
  j["installed"] = d.installed;
  // An absent version becomes JSON null rather than an empty string.
  j["version"] = d.version ? nlohmann::ordered_json(*d.version) : nlohmann::ordered_json(nullptr);
  j["meets_requirement"] = d.meets_requirement;
  return j;
}

nlohmann::ordered_json to_json(const PortCheckResult& r) {
  return {{"available", r.available}, {"suggested_port", r.suggested_port}};
}

// Fixed values; nothing is probed.
PlatformInfo detect_platform() { return {"linux", "x64"}; }

// Leading 'v's and one '+' are dropped, the major is the text before the first '.', and it must be
// all digits: "v22.3.0" gives 22 and passes, "v21.9.1" gives 21 and fails, "" fails.
bool node_version_meets_requirement(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::string_view major = text.substr(0, text.find('.'));
  if (major.starts_with('+')) major.remove_prefix(1);
  if (major.empty()) return false;
  for (char c : major)
    if (c < '0' || c > '9') return false;
  std::uint32_t n = 0;
  auto r = std::from_chars(major.data(), major.data() + major.size(), n);
  // A major too large for uint32 fails here rather than wrapping.
  if (r.ec != std::errc() || r.ptr != major.data() + major.size()) return false;
  return n > 21;
}

std::optional<std::string> last_word(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  // "git version 2.43.0\n" is trimmed, then cut after the last whitespace, giving "2.43.0".
  std::size_t pos = t.find_last_of(" \t\r\n\f\v");
  return std::string(pos == std::string_view::npos ? t : t.substr(pos + 1));
}

namespace {

// A program that does not answer in time counts as not there.
std::optional<std::string> run_for_output(ProcessSpec proc_spec) {
  proc_spec.timeout = std::chrono::milliseconds(numeric_setting("VERSION_CHECK_TIMEOUT_MS"));
  auto out = run_process(proc_spec);
  // A timeout, a program that cannot start and a non-zero exit all count as missing.
  if (out && out->timed_out) return std::nullopt;
  if (!out || out->exit_code != 0) return std::nullopt;
  return std::string(trim(lossy_utf8(out->out)));
}

}  // namespace

DependencyStatus check_dependency(std::string_view name) {
  DependencyStatus none;
  ProcessSpec proc_spec;
  if (name == "node") {
    proc_spec.env_set["PATH"] = path_with_private_node();
    proc_spec.program = "node";
    if (auto dir = find_private_node_dir()) {
      std::error_code ec;
      // The private runtime's executable is preferred when present; otherwise "node" is looked up
      // on a PATH with the private runtime's folder added.
      if (fs::exists(*dir / kNodeExecutableName, ec)) proc_spec.program = (*dir / kNodeExecutableName).string();
    }
    proc_spec.args = {"-v"};
    auto text = run_for_output(proc_spec);
    if (!text) return none;
    return {true, *text, node_version_meets_requirement(*text)};
  }
  if (name == "git") {
    proc_spec.program = "git";
    proc_spec.args = {"--version"};
    auto text = run_for_output(proc_spec);
    if (!text) return none;
    // Any Git version meets the requirement.
    return {true, last_word(*text), true};
  }
  if (name == "tidewell") {
    proc_spec.env_set["PATH"] = path_with_private_node();
    // A private deployment is run as its own node with its entry script.
    if (auto dep = locate_private_deployment()) {
      proc_spec.program = dep->node.string();
      proc_spec.args = {kNodeWarningFlag, dep->entry.string(), "--version"};
    } else {
      proc_spec.program = "tidewell";
      proc_spec.args = {"--version"};
    }
    auto text = run_for_output(proc_spec);
    if (!text) return none;
    return {true, *text, true};
  }
  return none;
}

bool can_bind_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both bind and listen must succeed; the socket is closed either way, so the port is free again
  // afterwards.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

PortCheckResult check_port_available(std::uint16_t port) {
  // Port 0 would always bind (the system picks one), which says nothing about port 0.
  if (port != 0 && can_bind_loopback(port)) return {true, port};
  // Counting in uint32 keeps port+100 from wrapping: for 65500 only 65501 to 65535 are tried. Port
  // 0 tries 1 to 100.
  for (std::uint32_t cand = std::uint32_t(port) + 1; cand <= std::uint32_t(port) + 100 && cand <= 65535; ++cand)
    if (can_bind_loopback(std::uint16_t(cand))) return {false, std::uint16_t(cand)};
  // Nothing free: the asked port comes back, marked unavailable.
  return {false, port};
}

bool is_tidewell_deployed() {
  // Without a home directory or a recorded root nothing counts: the current directory must not
  // stand in for either.
  for (const auto& root : install_roots()) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    fs::path package = root / "tools" / "tidewell" / "package";
    if (fs::exists(package / "tidewell.mjs", ec) || fs::exists(package / "package.json", ec)) return true;
    // A private Node.js runtime under tools with a global entry script also counts.
    if (auto dir = private_node_dir_in(root / "tools"); dir && global_entry_script(*dir)) return true;
  }
  return false;
}

}  // namespace tw
