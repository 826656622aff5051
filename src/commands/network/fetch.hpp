#pragma once
// Downloads with progress and SHA-256, the local hash check, the download-line speed test, the
// manifest fetch and the API-key test.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"
#include "lib/events.hpp"

namespace tw {

struct DownloadResult {
  bool success = true;
  std::string path;
  bool verified = true;
};

struct FileHashCheck {
  bool exists = false;
  bool hash_match = false;
  std::optional<std::string> local_hash;
};

struct SpeedTestResult {
  bool reachable = false;
  double speed_kbps = 0;
  std::uint64_t latency_ms = 0;
};

ojson to_json(const DownloadResult& r);
ojson to_json(const FileHashCheck& r);
ojson to_json(const SpeedTestResult& r);

// The base of a download's total limit, which grows with the size (see StreamOptions).
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{600'000};
inline constexpr std::chrono::milliseconds MANIFEST_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds API_KEY_TIMEOUT{30'000};

// How long a download waits with no byte arriving before the attempt ends: the setting
// DOWNLOAD_STALL_TIMEOUT_MS (30 s).
std::chrono::milliseconds download_stall_timeout();

struct DownloadLimits {
  std::chrono::milliseconds stall = download_stall_timeout();
  std::chrono::milliseconds total = DOWNLOAD_TIMEOUT;
  // The clock for limits, progress and speed; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Asked while the transfer runs; true stops it.
  std::function<bool()> cancelled;
};

// Stops every download running in this process (both kinds): each fails with "下载已取消".
void cancel_downloads();
// A check for downloads starting now: true once cancel_downloads() was called after it was made.
std::function<bool()> cancel_check(const DownloadLimits& limits);

struct StreamOptions;
struct StreamFailure;
struct PublishFailure;
// What both downloads stream with: the address, the digest, the limits, the clock and the cancel check.
StreamOptions download_stream_options(const std::string& url, std::optional<std::string> expected_sha256,
                                      const DownloadLimits& limits);
// A destination no download writes to (text with a NUL, this program's data folder): the refusal,
// "创建文件失败: {}".
std::optional<std::string> refuse_download_target(const std::string& path);
// What both downloads answer for a failed transfer, each with its prefix: "连接失败: ", "HTTP 错误: ",
// "创建目录失败: ", "创建文件失败: ", "写入文件失败: ", "下载中断: "; a cancel is "下载已取消".
std::string download_failure_text(const StreamFailure& f);
// A finished file that could not take its name: "创建文件失败: {}" (a digest mismatch is the caller's).
std::string download_failure_text(const PublishFailure& f);

// Streams `url` into `dest_path` (through a temporary name beside it), sending "deploy:progress"
// (with the bytes received, for a page that knows the size when the server declares none) and
// "deploy:log". A digest mismatch answers verified false; every other problem is the error.
std::expected<DownloadResult, std::string> download_to_file(EventSink& events, const std::string& url,
                                                            const std::string& dest_path,
                                                            const std::optional<std::string>& sha256,
                                                            std::uint32_t step, const DownloadLimits& limits = {});

std::expected<FileHashCheck, std::string> verify_local_file_hash(const std::string& file_path,
                                                                 const std::string& expected_sha256);

// Never fails: an unreachable line is an ordinary answer.
SpeedTestResult test_network_speed(EventSink& events, const std::string& url, std::uint64_t timeout_ms,
                                   std::uint64_t sample_bytes,
                                   const std::optional<std::vector<std::string>>& fallback_urls);

std::expected<std::string, std::string> fetch_cdn_manifest(const std::string& url,
                                                           std::chrono::milliseconds total_timeout = MANIFEST_TIMEOUT);

// The SHA-256 (64 lower-case hex digits) that a SHASUMS256.txt at `url` gives for exactly
// `file_name`. Errors: "获取校验文件失败: {cause}", "校验文件中没有 {file_name} 的校验值",
// "校验文件中 {file_name} 有多个不同的校验值，无法校验".
std::expected<std::string, std::string> fetch_node_sha256(const std::string& url, const std::string& file_name,
                                                          std::chrono::milliseconds total_timeout = MANIFEST_TIMEOUT);
// The digest of the lines naming exactly `file_name` ("<hex>  <name>" or "<hex> *<name>"), lower-cased;
// none when no line names it. Lines naming it with different digests are refused.
std::expected<std::optional<std::string>, std::string> digest_for_file(std::string_view shasums,
                                                                      std::string_view file_name);

std::expected<std::string, std::string> verify_api_key(const std::string& base_url, const std::string& api_key,
                                                       const std::string& model_id,
                                                       std::chrono::milliseconds total_timeout = API_KEY_TIMEOUT);

// Decodes a response body by the charset of its Content-Type (UTF-8 when none); a byte-order mark
// wins and is removed; invalid sequences become U+FFFD.
std::string decode_http_text(std::string_view body, std::string_view content_type);

}  // namespace tw
