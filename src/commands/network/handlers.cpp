/*
 * Turns each network command's decoded arguments into a call of its operation, and turns the
 * result into an Answer. An error string passes through unchanged as the unexpected value. A
 * success becomes JSON: a record goes through its to_json, a string becomes a JSON string, and a
 * command with no value answers null. Handlers that report progress take the event sink from
 * CommandEnv.
 */
#include "commands/network/fetch.hpp"
#include "commands/network/network.hpp"
#include "commands/network/upgrade.hpp"

namespace tw {

namespace {

// Works for any T that has a to_json overload, such as DownloadResult or FileHashCheck.
template <class T>
Answer record_answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return to_json(*r);
}

Answer text_answer(std::expected<std::string, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return ojson(std::move(*r));
}

}  // namespace

Answer handle_get_app_version(const NoArgs&, CommandEnv&) { return ojson(get_app_version()); }

Answer handle_get_platform_key(const NoArgs&, CommandEnv&) { return ojson(get_platform_key()); }

Answer handle_get_temp_dir(const NoArgs&, CommandEnv&) { return text_answer(get_temp_dir()); }

// The value of install_update's success is dropped: only a failure carries text, and a success
// answers null.
Answer handle_install_update(const InstallUpdateArgs& args, CommandEnv&) {
  auto r = install_update(args.file_path);
  if (!r) return std::unexpected(std::move(r.error()));
  return ojson(nullptr);
}

Answer handle_verify_api_key(const VerifyApiKeyArgs& args, CommandEnv&) {
  return text_answer(verify_api_key(args.base_url, args.api_key, args.model_id));
}

Answer handle_fetch_cdn_manifest(const FetchCdnManifestArgs& args, CommandEnv&) {
  return text_answer(fetch_cdn_manifest(args.url));
}

Answer handle_fetch_node_sha256(const FetchNodeSha256Args& args, CommandEnv&) {
  return text_answer(fetch_node_sha256(args.url, args.file_name));
}

Answer handle_test_network_speed(const TestNetworkSpeedArgs& args, CommandEnv& env) {
  // There is no error branch, because test_network_speed reports an unreachable line inside its
  // own record.
  return to_json(test_network_speed(env.events, args.url, args.timeout_ms, args.sample_bytes, args.fallback_urls));
}

Answer handle_download_to_file(const DownloadToFileArgs& args, CommandEnv& env) {
  // No limits are passed, so the defaults apply: the configured stall timeout, and
  // DOWNLOAD_TIMEOUT plus one second per 8 KiB of size.
  return record_answer(download_to_file(env.events, args.url, args.dest_path, args.sha256, args.step));
}

Answer handle_verify_local_file_hash(const VerifyLocalFileHashArgs& args, CommandEnv&) {
  return record_answer(verify_local_file_hash(args.file_path, args.expected_sha256));
}

Answer handle_download_update(const DownloadUpdateArgs& args, CommandEnv& env) {
  return text_answer(download_update(env.events, args.url, args.save_path, args.expected_sha256));
}

Answer handle_cancel_downloads(const NoArgs&, CommandEnv&) {
  cancel_downloads();
  return ojson(nullptr);
}

}  // namespace tw
