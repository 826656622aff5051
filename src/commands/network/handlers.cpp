#include "commands/network/fetch.hpp"
#include "commands/network/network.hpp"
#include "commands/network/upgrade.hpp"

namespace tw {

namespace {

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

Answer handle_get_app_version(const Args&, CommandEnv&) { return ojson(get_app_version()); }

Answer handle_get_platform_key(const Args&, CommandEnv&) { return ojson(get_platform_key()); }

Answer handle_get_temp_dir(const Args&, CommandEnv&) { return text_answer(get_temp_dir()); }

Answer handle_install_update(const Args& args, CommandEnv&) {
  auto r = install_update(args.text(0));
  if (!r) return std::unexpected(std::move(r.error()));
  return ojson(nullptr);
}

Answer handle_verify_api_key(const Args& args, CommandEnv&) {
  return text_answer(verify_api_key(args.text(0), args.text(1), args.text(2)));
}

Answer handle_fetch_cdn_manifest(const Args& args, CommandEnv&) { return text_answer(fetch_cdn_manifest(args.text(0))); }

Answer handle_fetch_node_sha256(const Args& args, CommandEnv&) {
  return text_answer(fetch_node_sha256(args.text(0), args.text(1)));
}

// Position 0 of the next three rows is the application handle.
Answer handle_test_network_speed(const Args& args, CommandEnv& env) {
  return to_json(test_network_speed(env.events, args.text(1), args.u64(2), args.u64(3), args.opt_text_list(4)));
}

Answer handle_download_to_file(const Args& args, CommandEnv& env) {
  return record_answer(download_to_file(env.events, args.text(1), args.text(2), args.opt_text(3), args.u32(4)));
}

Answer handle_verify_local_file_hash(const Args& args, CommandEnv&) {
  return record_answer(verify_local_file_hash(args.text(0), args.text(1)));
}

Answer handle_download_update(const Args& args, CommandEnv& env) {
  return text_answer(download_update(env.events, args.text(1), args.text(2), args.text(3)));
}

}  // namespace tw
