#pragma once
// Downloads with progress and digest, the download-line speed test, the manifest fetch, the
// API-key test and the application's own update.
#include "lib/command.hpp"

namespace tw {

// Command bodies, as the command table calls them.
Answer handle_get_app_version(const Args& args, CommandEnv& env);
Answer handle_get_platform_key(const Args& args, CommandEnv& env);
Answer handle_get_temp_dir(const Args& args, CommandEnv& env);
Answer handle_install_update(const Args& args, CommandEnv& env);
Answer handle_verify_api_key(const Args& args, CommandEnv& env);
Answer handle_fetch_cdn_manifest(const Args& args, CommandEnv& env);
Answer handle_fetch_node_sha256(const Args& args, CommandEnv& env);
Answer handle_test_network_speed(const Args& args, CommandEnv& env);
Answer handle_download_to_file(const Args& args, CommandEnv& env);
Answer handle_verify_local_file_hash(const Args& args, CommandEnv& env);
Answer handle_download_update(const Args& args, CommandEnv& env);

}  // namespace tw
