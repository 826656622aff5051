/*
 * Stubs for the network commands: each of these ten bodies ignores its arguments and environment
 * and answers with the result of not_built, given its own command name.
 */
#include "commands/handlers.hpp"

namespace tw {

// The name passed to not_built is the command's own name, so any new stub added here should keep
// the two in step.
Answer handle_get_app_version(const Args&, CommandEnv&) { return not_built("get_app_version"); }
Answer handle_get_platform_key(const Args&, CommandEnv&) { return not_built("get_platform_key"); }
Answer handle_get_temp_dir(const Args&, CommandEnv&) { return not_built("get_temp_dir"); }
Answer handle_install_update(const Args&, CommandEnv&) { return not_built("install_update"); }
Answer handle_verify_api_key(const Args&, CommandEnv&) { return not_built("verify_api_key"); }
Answer handle_fetch_cdn_manifest(const Args&, CommandEnv&) { return not_built("fetch_cdn_manifest"); }
Answer handle_test_network_speed(const Args&, CommandEnv&) { return not_built("test_network_speed"); }
Answer handle_download_to_file(const Args&, CommandEnv&) { return not_built("download_to_file"); }
Answer handle_verify_local_file_hash(const Args&, CommandEnv&) { return not_built("verify_local_file_hash"); }
Answer handle_download_update(const Args&, CommandEnv&) { return not_built("download_update"); }

}  // namespace tw
