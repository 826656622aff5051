// bench-network download URL DEST SHA256 | bench-network hash FILE SHA256
// Runs one download (download_to_file) or one local hash check (verify_local_file_hash) in this
// process and prints one JSON line: wall seconds, bytes, MiB/s, peak RSS and progress events.
// scripts/bench-download.sh drives it against the loopback server and compares with curl,
// sha256sum and openssl.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/network/fetch.hpp"

namespace {

class CountingSink final : public tw::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json&) override {
    if (event == "deploy:progress") ++progress;
  }
  std::atomic<long> progress{0};
};

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "download" && argc == 5) || (mode == "hash" && argc == 4))) {
    std::fprintf(stderr, "usage: %s download URL DEST SHA256 | %s hash FILE SHA256\n", argv[0], argv[0]);
    return 2;
  }
  CountingSink sink;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = false;
  std::string detail;
  std::uintmax_t bytes = 0;
  if (mode == "download") {
    auto r = tw::download_to_file(sink, argv[2], argv[3], std::string(argv[4]), 2);
    ok = r && r->verified;
    detail = r ? (r->verified ? "verified" : "digest mismatch") : r.error();
    std::error_code ec;
    bytes = std::filesystem::file_size(argv[3], ec);
  } else {
    auto r = tw::verify_local_file_hash(argv[2], argv[3]);
    ok = r && r->hash_match;
    detail = r ? (r->hash_match ? "match" : "mismatch") : r.error();
    std::error_code ec;
    bytes = std::filesystem::file_size(argv[2], ec);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "{\"mode\":\"%s\",\"ok\":%s,\"detail\":\"%s\",\"bytes\":%ju,\"seconds\":%.3f,\"mib_per_s\":%.1f,"
      "\"peak_rss_kib\":%ld,\"progress_events\":%ld}\n",
      mode.c_str(), ok ? "true" : "false", detail.c_str(), bytes, secs, double(bytes) / 1048576.0 / secs,
      peak_rss_kib(), sink.progress.load());
  return ok ? 0 : 1;
}
