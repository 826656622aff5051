#pragma once
// What the network tests share: a private world (HOME, TMPDIR, ...) for harness children, a
// served root with a few files, and small JSON helpers.
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "fixtures/network/fake_download_server.hpp"
#include "support/hash.hpp"
#include "loopback_server.hpp"
#include "test_env.hpp"

namespace nettest {

namespace fs = std::filesystem;

inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng() & 0xff);
  return s;
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

using twtest::closed_port;

// Names of entries in a directory (to prove no temporary file is left behind).
inline std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A temporary world with a served root holding a few files.
struct World {
  twtest::TempDir dir{"tw-net-"};
  fs::path served = dir / "served";
  fs::path home = dir / "home";
  fs::path tmp = dir / "tmp";
  std::string small = "hello tidewell\n";
  std::string big = random_bytes(3 * 65536 + 1234);  // several pieces, the last one short
  std::unique_ptr<twtest::FakeDownloadServer> server;

  World() {
    fs::create_directories(served);
    fs::create_directories(home);
    fs::create_directories(tmp);
    server = std::make_unique<twtest::FakeDownloadServer>(served);
    server->put_file("pkg/small.txt", small);
    server->put_file("pkg/big.bin", big);
    server->put_file("pkg/empty.bin", "");
  }

  std::string url(const std::string& path) const { return server->url(path); }

  // The environment of a harness child: nothing of the real user's.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = {{"HOME", home.string()},
                                            {"USERPROFILE", home.string()},
                                            {"XDG_CONFIG_HOME", (home / ".config").string()},
                                            {"TIDEWELLTOOL_REGISTRY_DIR", (home / "registry").string()},
                                            {"TMPDIR", tmp.string()},
                                            {"TIDEWELLTOOL_TEST_TIME_SCALE", "0.1"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  twtest::InvokeResult invoke(const std::string& command, const nlohmann::json& args,
                              std::map<std::string, std::string> extra = {}) const {
    return twtest::invoke(command, args.dump(), env(std::move(extra)));
  }
};

inline std::vector<nlohmann::json> payloads_of(const twtest::InvokeResult& r, const std::string& event) {
  std::vector<nlohmann::json> out;
  for (const auto& e : r.events)
    if (e.value("event", "") == event) out.push_back(e["payload"]);
  return out;
}

}  // namespace nettest
