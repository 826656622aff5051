/*
 * Declares the handler bodies that command_table.cpp wraps with command<handler>(name, mode).
 * Every handler takes an Args and a CommandEnv and returns an Answer. The declarations are grouped
 * by concern under short heading comments. Their order mostly follows the table's rows, and each
 * row decides whether its command runs sync or async. A few table rows, such as stop_agent_runs,
 * lock_deployment and cancel_downloads, name handlers declared outside this header. The table
 * reaches those through the concern headers that command_table.cpp includes.
 */
#pragma once
// Every command body, as the command table calls it. Each concern defines its own in
// src/commands/<concern>_handlers.cpp (the shell's own in src/lib/shell_commands.cpp).
#include "lib/command.hpp"

namespace tw {

// shell
Answer handle_greet(const Args& args, CommandEnv& env);
// The table runs every shell handler declared here in sync mode.
Answer handle_get_home_dir(const Args& args, CommandEnv& env);
Answer handle_open_directory(const Args& args, CommandEnv& env);
Answer handle_get_disk_info(const Args& args, CommandEnv& env);
Answer handle_set_autostart(const Args& args, CommandEnv& env);
Answer handle_get_autostart(const Args& args, CommandEnv& env);
// cli
Answer handle_run_doctor(const Args& args, CommandEnv& env);
// Each cli handler here currently returns not_built from cli_handlers.cpp, and the table runs all
// of them async.
Answer handle_run_onboard(const Args& args, CommandEnv& env);
Answer handle_start_gateway(const Args& args, CommandEnv& env);
Answer handle_stop_gateway(const Args& args, CommandEnv& env);
Answer handle_restart_gateway(const Args& args, CommandEnv& env);
Answer handle_check_gateway_status(const Args& args, CommandEnv& env);
Answer handle_get_config_gateway_port(const Args& args, CommandEnv& env);
Answer handle_update_gateway_port(const Args& args, CommandEnv& env);
Answer handle_get_gateway_token(const Args& args, CommandEnv& env);
Answer handle_get_configured_model(const Args& args, CommandEnv& env);
Answer handle_is_ai_auth_configured(const Args& args, CommandEnv& env);
Answer handle_open_dashboard(const Args& args, CommandEnv& env);
// install
Answer handle_detect_platform(const Args& args, CommandEnv& env);
Answer handle_check_dependency(const Args& args, CommandEnv& env);
Answer handle_check_port_available(const Args& args, CommandEnv& env);
// compare_versions is declared next under the shell heading, between install rows, which matches
// its place in the table.
Answer handle_is_tidewell_deployed(const Args& args, CommandEnv& env);
// shell
Answer handle_compare_versions(const Args& args, CommandEnv& env);
// install
Answer handle_run_install_script(const Args& args, CommandEnv& env);
Answer handle_silent_install_node(const Args& args, CommandEnv& env);
Answer handle_silent_install_tidewell(const Args& args, CommandEnv& env);
Answer handle_ensure_path_env(const Args& args, CommandEnv& env);
Answer handle_cleanup_tidewell(const Args& args, CommandEnv& env);
// Unlike the async handlers declared around it, record_install_root runs sync in the table. The
// table keeps it outside the agent's command set so that a deployment into a chosen folder stays
// findable.
Answer handle_record_install_root(const Args& args, CommandEnv& env);
Answer handle_get_tidewell_version(const Args& args, CommandEnv& env);
Answer handle_get_system_resources(const Args& args, CommandEnv& env);
// network
Answer handle_get_app_version(const Args& args, CommandEnv& env);
// The table runs get_app_version, get_platform_key, get_temp_dir and install_update sync; every
// other network handler is async.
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
// member
Answer handle_get_device_id(const Args& args, CommandEnv& env);
// The device id, vorsk, union id and login url handlers run sync; get_base_info and everything
// after it run async.
Answer handle_generate_vorsk(const Args& args, CommandEnv& env);
Answer handle_get_cached_vorsk(const Args& args, CommandEnv& env);
Answer handle_get_union_id_cmd(const Args& args, CommandEnv& env);
Answer handle_get_login_url(const Args& args, CommandEnv& env);
Answer handle_get_base_info(const Args& args, CommandEnv& env);
Answer handle_get_client_device_id(const Args& args, CommandEnv& env);
Answer handle_open_login_window(const Args& args, CommandEnv& env);
Answer handle_open_login_page(const Args& args, CommandEnv& env);
Answer handle_clear_login_session(const Args& args, CommandEnv& env);
Answer handle_send_event_report(const Args& args, CommandEnv& env);
// the page's private per-user store (sign-in token)
Answer handle_secure_store_get(const Args& args, CommandEnv& env);
// Set and delete, like get, run async and sit outside the agent's command set.
Answer handle_secure_store_set(const Args& args, CommandEnv& env);
Answer handle_secure_store_delete(const Args& args, CommandEnv& env);

}  // namespace tw
