#include "commands/command_table.hpp"

#include "commands/account/account.hpp"
#include "commands/agent/agent.hpp"
#include "commands/app/app.hpp"
#include "commands/install/install.hpp"
#include "commands/network/network.hpp"
#include "lib/dispatcher.hpp"

namespace tw {

namespace {
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> t = {
      command<handle_greet>("greet", Mode::sync),
      command<handle_get_home_dir>("get_home_dir", Mode::sync),
      command<handle_open_directory>("open_directory", Mode::sync),
      command<handle_get_disk_info>("get_disk_info", Mode::sync),
      command<handle_set_autostart>("set_autostart", Mode::sync),
      command<handle_get_autostart>("get_autostart", Mode::sync),
      command<handle_run_doctor>("run_doctor", Mode::async),
      command<handle_run_onboard>("run_onboard", Mode::async),
      command<handle_stop_agent_runs>("stop_agent_runs", Mode::async),
      command<handle_start_gateway>("start_gateway", Mode::async),
      command<handle_stop_gateway>("stop_gateway", Mode::async),
      command<handle_restart_gateway>("restart_gateway", Mode::async),
      command<handle_check_gateway_status>("check_gateway_status", Mode::async),
      command<handle_get_config_gateway_port>("get_config_gateway_port", Mode::async),
      command<handle_update_gateway_port>("update_gateway_port", Mode::async),
      // Not part of the agent's command set: a port change is checked before anything is stopped.
      command<handle_check_gateway_port_update>("check_gateway_port_update", Mode::async),
      command<handle_get_gateway_token>("get_gateway_token", Mode::async),
      command<handle_get_configured_model>("get_configured_model", Mode::async),
      command<handle_is_ai_auth_configured>("is_ai_auth_configured", Mode::async),
      command<handle_open_dashboard>("open_dashboard", Mode::async),
      command<handle_detect_platform>("detect_platform", Mode::sync),
      command<handle_check_dependency>("check_dependency", Mode::async),
      command<handle_check_port_available>("check_port_available", Mode::sync),
      command<handle_is_tidewell_deployed>("is_tidewell_deployed", Mode::sync),
      command<handle_compare_versions>("compare_versions", Mode::sync),
      command<handle_run_install_script>("run_install_script", Mode::async),
      command<handle_silent_install_node>("silent_install_node", Mode::async),
      command<handle_silent_install_tidewell>("silent_install_tidewell", Mode::async),
      command<handle_ensure_path_env>("ensure_path_env", Mode::async),
      command<handle_cleanup_tidewell>("cleanup_tidewell", Mode::async),
      // Not part of the agent's command set: a deployment into a folder the user chose stays findable.
      command<handle_record_install_root>("record_install_root", Mode::sync),
      // Not part of the agent's command set: one deployment at a time, across program instances.
      command<handle_lock_deployment>("lock_deployment", Mode::sync),
      command<handle_unlock_deployment>("unlock_deployment", Mode::sync),
      // The wizard's test of a path before anything is written, and the recorded root read back.
      command<handle_check_install_root>("check_install_root", Mode::sync),
      command<handle_get_install_root>("get_install_root", Mode::sync),
      command<handle_get_tidewell_version>("get_tidewell_version", Mode::async),
      command<handle_get_system_resources>("get_system_resources", Mode::async),
      command<handle_get_app_version>("get_app_version", Mode::sync),
      command<handle_get_platform_key>("get_platform_key", Mode::sync),
      command<handle_get_temp_dir>("get_temp_dir", Mode::sync),
      command<handle_install_update>("install_update", Mode::sync),
      command<handle_verify_api_key>("verify_api_key", Mode::async),
      command<handle_fetch_cdn_manifest>("fetch_cdn_manifest", Mode::async),
      // Not part of the agent's command set: the official line's digests, so its downloads are verified.
      command<handle_fetch_node_sha256>("fetch_node_sha256", Mode::async),
      command<handle_test_network_speed>("test_network_speed", Mode::async),
      command<handle_download_to_file>("download_to_file", Mode::async),
      command<handle_verify_local_file_hash>("verify_local_file_hash", Mode::async),
      command<handle_download_update>("download_update", Mode::async),
      // A cancelled run or dialog stops its transfer instead of letting it finish unseen.
      command<handle_cancel_downloads>("cancel_downloads", Mode::sync),
      command<handle_get_device_id>("get_device_id", Mode::sync),
      command<handle_generate_vorsk>("generate_vorsk", Mode::sync),
      command<handle_get_cached_vorsk>("get_cached_vorsk", Mode::sync),
      command<handle_get_union_id_cmd>("get_union_id_cmd", Mode::sync),
      command<handle_get_login_url>("get_login_url", Mode::sync),
      command<handle_get_base_info>("get_base_info", Mode::async),
      command<handle_get_client_device_id>("get_client_device_id", Mode::async),
      command<handle_open_login_window>("open_login_window", Mode::async),
      command<handle_open_login_page>("open_login_page", Mode::async),
      command<handle_clear_login_session>("clear_login_session", Mode::async),
      command<handle_send_event_report>("send_event_report", Mode::async),
      // Not part of the agent's command set: the page's private store for its sign-in token.
      command<handle_secure_store_get>("secure_store_get", Mode::async),
      command<handle_secure_store_set>("secure_store_set", Mode::async),
      command<handle_secure_store_delete>("secure_store_delete", Mode::async),
  };
  return t;
}
}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

}  // namespace tw
