// The agent's configuration file: the gateway-port rewrite and the readers of the same file. The
// first two bytes are the port, the rest is the file.
#include <algorithm>
#include <fstream>

#include "commands/agent/config.hpp"
#include "lib/settings.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

const fs::path& home() {
  static const fs::path h = [] {
    fs::path p = twfuzz::scratch_root() / "home";
    fs::create_directories(p / ".tidewell");
    ::setenv("HOME", p.c_str(), 1);
    ::unsetenv("USERPROFILE");
    return p;
  }();
  return h;
}

// Arrays and objects open at once at the deepest point.
std::size_t depth(const json& v) {
  std::size_t inner = 0;
  if (v.is_structured())
    for (const auto& e : v) inner = std::max(inner, depth(e));
  return v.is_structured() ? inner + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  twfuzz::Input input(data, size);
  std::uint16_t port = input.u16();
  if (port == 0) port = 1;
  const std::string original(input.rest());
  const fs::path dir = home() / ".tidewell";
  const fs::path file = dir / "tidewell.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(original.data(), std::streamsize(original.size()));

  // The readers never fail hard, whatever the file holds.
  (void)tw::read_configured_gateway_port();
  (void)tw::get_gateway_token();
  (void)tw::get_configured_model();
  (void)tw::is_ai_auth_configured();

  // A NUL byte is never JSON, although the parser takes it for the end of the text.
  json before(json::value_t::discarded);
  if (original.find('\0') == std::string::npos) before = json::parse(original, nullptr, false);
  const bool rewritable = !before.is_discarded() && depth(before) <= tw::outside_json_bounds().max_depth &&
                          (before.is_null() || before.is_object()) &&
                          (!before.is_object() || !before.contains("gateway") || before["gateway"].is_null() ||
                           before["gateway"].is_object());

  auto result = tw::update_gateway_port(port);
  // No temporary copy is left, whatever happened.
  FUZZ_CHECK(fs::exists(file));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path() == file ? 1 : 100;
  FUZZ_CHECK(entries == 1);

  if (!result) {
    // A refused rewrite leaves the file exactly as it was.
    FUZZ_CHECK(!rewritable);
    FUZZ_CHECK(!result.error().empty());
    FUZZ_CHECK(read_all(file) == original);
    return 0;
  }
  FUZZ_CHECK(rewritable);
  // The rewrite reads back, holds the new port and keeps everything else it does not own.
  json after = json::parse(read_all(file), nullptr, false);
  FUZZ_CHECK(!after.is_discarded());
  json expected = before.is_null() ? json::object() : before;
  expected["gateway"]["port"] = port;
  FUZZ_CHECK(after == expected);
  FUZZ_CHECK(tw::read_configured_gateway_port() == port);
  return 0;
}
