/*
 * Declares the argument records that the command table decodes for the network commands, and the
 * handlers it calls with them. Each record's static fields() pairs a payload key with the member
 * that key fills. The handlers pass those members to the download, digest, speed-test, manifest,
 * API-key and update functions, and turn their results into answers. remove_partial_downloads
 * clears the ".tw-…" temporary files at start and at close.
 */
#pragma once
// Downloads with progress and digest, the download-line speed test, the manifest fetch, the
// API-key test and the application's own update.
#include "lib/command_record.hpp"

namespace tw {

// Argument records: the payload's keys in table order.
struct InstallUpdateArgs {
  std::string file_path;
  // fields() is constexpr and returns a tuple of field descriptors, one for each payload key, each
  // naming the member that receives the key's value.
  static constexpr auto fields() {
    using R = InstallUpdateArgs;
    return std::tuple{field("filePath", &R::file_path)};
  }
};
// The three strings go unchanged to verify_api_key, which waits at most API_KEY_TIMEOUT (30 s)
// because the handler passes no limit.
struct VerifyApiKeyArgs {
  std::string base_url;
  std::string api_key;
  std::string model_id;
  static constexpr auto fields() {
    using R = VerifyApiKeyArgs;
    return std::tuple{field("baseUrl", &R::base_url),
                      field("apiKey", &R::api_key),
                      field("modelId", &R::model_id)};
  }
};
struct FetchCdnManifestArgs {
  std::string url;
  static constexpr auto fields() {
    using R = FetchCdnManifestArgs;
    return std::tuple{field("url", &R::url)};
  }
};
// file_name must match a SHASUMS256.txt line exactly. A name with no line, or with lines giving
// different digests, comes back as an error.
struct FetchNodeSha256Args {
  std::string url;
  std::string file_name;
  static constexpr auto fields() {
    using R = FetchNodeSha256Args;
    return std::tuple{field("url", &R::url), field("fileName", &R::file_name)};
  }
};
struct TestNetworkSpeedArgs {
  std::string url;
  // Both counts default to 0 and are passed on as they are. test_network_speed never fails, so
  // this command always answers with a speed-test record.
  std::uint64_t timeout_ms = 0;
  std::uint64_t sample_bytes = 0;
  std::optional<std::vector<std::string>> fallback_urls;
  static constexpr auto fields() {
    using R = TestNetworkSpeedArgs;
    // Only the three records whose handlers send events (speed test, download and update download)
    // list app_handle ahead of their keys.
    return std::tuple{app_handle,
                      field("url", &R::url),
                      field("timeoutMs", &R::timeout_ms),
                      field("sampleBytes", &R::sample_bytes),
                      field("fallbackUrls", &R::fallback_urls)};
  }
};
struct DownloadToFileArgs {
  std::string url;
  std::string dest_path;
  // When given, the digest is compared case-insensitively with the received file's lower-case hex.
  // A mismatch keeps the file from its final name and answers verified false rather than an error.
  std::optional<std::string> sha256;
  std::uint32_t step = 0;
  static constexpr auto fields() {
    using R = DownloadToFileArgs;
    return std::tuple{app_handle,
                      field("url", &R::url),
                      field("destPath", &R::dest_path),
                      field("sha256", &R::sha256),
                      field("step", &R::step)};
  }
};
struct VerifyLocalFileHashArgs {
  std::string file_path;
  std::string expected_sha256;
  static constexpr auto fields() {
    using R = VerifyLocalFileHashArgs;
    return std::tuple{field("filePath", &R::file_path),
                      field("expectedSha256", &R::expected_sha256)};
  }
};
struct DownloadUpdateArgs {
  std::string url;
  std::string save_path;
  std::string expected_sha256;
  static constexpr auto fields() {
    using R = DownloadUpdateArgs;
    return std::tuple{app_handle,
                      field("url", &R::url),
                      field("savePath", &R::save_path),
                      field("expectedSha256", &R::expected_sha256)};
  }
};

// Partial downloads (".tw-…" in each install folder's downloads and in the update folder), those of
// this run and those an earlier one left when it closed mid-way: removed at start and at close.
void remove_partial_downloads();

// Command bodies, as the command table calls them.
Answer handle_get_app_version(const NoArgs& args, CommandEnv& env);
Answer handle_get_platform_key(const NoArgs& args, CommandEnv& env);
Answer handle_get_temp_dir(const NoArgs& args, CommandEnv& env);
Answer handle_install_update(const InstallUpdateArgs& args, CommandEnv& env);
Answer handle_verify_api_key(const VerifyApiKeyArgs& args, CommandEnv& env);
Answer handle_fetch_cdn_manifest(const FetchCdnManifestArgs& args, CommandEnv& env);
Answer handle_fetch_node_sha256(const FetchNodeSha256Args& args, CommandEnv& env);
Answer handle_test_network_speed(const TestNetworkSpeedArgs& args, CommandEnv& env);
Answer handle_download_to_file(const DownloadToFileArgs& args, CommandEnv& env);
Answer handle_verify_local_file_hash(const VerifyLocalFileHashArgs& args, CommandEnv& env);
Answer handle_download_update(const DownloadUpdateArgs& args, CommandEnv& env);
// Every download running in the process, of either kind, fails with "下载已取消"; the command itself
// answers null.
Answer handle_cancel_downloads(const NoArgs& args, CommandEnv& env);

}  // namespace tw
