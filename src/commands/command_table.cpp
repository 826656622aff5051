#include "commands/command_table.hpp"

#include "commands/account/account.hpp"
#include "commands/agent/agent.hpp"
#include "commands/app/app.hpp"
#include "commands/install/install.hpp"
#include "commands/network/network.hpp"
#include "lib/dispatcher.hpp"

namespace tw {

namespace {
using K = ArgKind;

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> t = {
      {"greet", Mode::sync, {{"name", K::borrowed_text}}, handle_greet},
      {"get_home_dir", Mode::sync, {}, handle_get_home_dir},
      {"open_directory", Mode::sync, {{"path", K::text}}, handle_open_directory},
      {"get_disk_info", Mode::sync, {}, handle_get_disk_info},
      {"set_autostart", Mode::sync, {{"enabled", K::boolean}}, handle_set_autostart},
      {"get_autostart", Mode::sync, {}, handle_get_autostart},
      {"run_doctor", Mode::async, {{nullptr, K::app_handle}, {"tidewellBin", K::opt_text}}, handle_run_doctor},
      {"run_onboard", Mode::async, {{nullptr, K::app_handle}, {"authChoice", K::text}, {"apiKey", K::opt_text}, {"baseUrl", K::opt_text}, {"modelId", K::opt_text}, {"compatibility", K::opt_text}, {"port", K::u16}, {"installDaemon", K::boolean}, {"tidewellBin", K::opt_text}}, handle_run_onboard},
      {"start_gateway", Mode::async, {{nullptr, K::app_handle}, {"tidewellBin", K::opt_text}}, handle_start_gateway},
      {"stop_gateway", Mode::async, {{nullptr, K::app_handle}, {"tidewellBin", K::opt_text}}, handle_stop_gateway},
      {"restart_gateway", Mode::async, {{nullptr, K::app_handle}, {"tidewellBin", K::opt_text}}, handle_restart_gateway},
      {"check_gateway_status", Mode::async, {{nullptr, K::app_handle}, {"tidewellBin", K::opt_text}}, handle_check_gateway_status},
      {"get_config_gateway_port", Mode::async, {}, handle_get_config_gateway_port},
      {"update_gateway_port", Mode::async, {{"port", K::u16}}, handle_update_gateway_port},
      {"get_gateway_token", Mode::async, {}, handle_get_gateway_token},
      {"get_configured_model", Mode::async, {}, handle_get_configured_model},
      {"is_ai_auth_configured", Mode::async, {}, handle_is_ai_auth_configured},
      {"open_dashboard", Mode::async, {{"port", K::u16}}, handle_open_dashboard},
      {"detect_platform", Mode::sync, {}, handle_detect_platform},
      {"check_dependency", Mode::sync, {{"name", K::text}}, handle_check_dependency},
      {"check_port_available", Mode::sync, {{"port", K::u16}}, handle_check_port_available},
      {"is_tidewell_deployed", Mode::sync, {}, handle_is_tidewell_deployed},
      {"compare_versions", Mode::sync, {{"a", K::text}, {"b", K::text}}, handle_compare_versions},
      {"run_install_script", Mode::async, {{nullptr, K::app_handle}, {"scriptType", K::text}, {"flags", K::text_list}}, handle_run_install_script},
      {"silent_install_node", Mode::async, {{nullptr, K::app_handle}, {"archivePath", K::text}, {"installDir", K::text}}, handle_silent_install_node},
      {"silent_install_tidewell", Mode::async, {{nullptr, K::app_handle}, {"archivePath", K::text}, {"installDir", K::text}, {"nodePath", K::text}, {"depsArchivePath", K::opt_text}}, handle_silent_install_tidewell},
      {"ensure_path_env", Mode::async, {{nullptr, K::app_handle}, {"dir", K::text}}, handle_ensure_path_env},
      {"cleanup_tidewell", Mode::async, {{nullptr, K::app_handle}}, handle_cleanup_tidewell},
      // Not part of the agent's command set: a deployment into a folder the user chose stays findable.
      {"record_install_root", Mode::sync, {{"installRoot", K::text}}, handle_record_install_root},
      {"get_tidewell_version", Mode::async, {{"tidewellBin", K::opt_text}}, handle_get_tidewell_version},
      {"get_system_resources", Mode::async, {}, handle_get_system_resources},
      {"get_app_version", Mode::sync, {}, handle_get_app_version},
      {"get_platform_key", Mode::sync, {}, handle_get_platform_key},
      {"get_temp_dir", Mode::sync, {}, handle_get_temp_dir},
      {"install_update", Mode::sync, {{"filePath", K::text}}, handle_install_update},
      {"verify_api_key", Mode::async, {{"baseUrl", K::text}, {"apiKey", K::text}, {"modelId", K::text}}, handle_verify_api_key},
      {"fetch_cdn_manifest", Mode::async, {{"url", K::text}}, handle_fetch_cdn_manifest},
      // Not part of the agent's command set: the official line's digests, so its downloads are verified.
      {"fetch_node_sha256", Mode::async, {{"url", K::text}, {"fileName", K::text}}, handle_fetch_node_sha256},
      {"test_network_speed", Mode::async, {{nullptr, K::app_handle}, {"url", K::text}, {"timeoutMs", K::u64}, {"sampleBytes", K::u64}, {"fallbackUrls", K::opt_text_list}}, handle_test_network_speed},
      {"download_to_file", Mode::async, {{nullptr, K::app_handle}, {"url", K::text}, {"destPath", K::text}, {"sha256", K::opt_text}, {"step", K::u32}}, handle_download_to_file},
      {"verify_local_file_hash", Mode::async, {{"filePath", K::text}, {"expectedSha256", K::text}}, handle_verify_local_file_hash},
      {"download_update", Mode::async, {{nullptr, K::app_handle}, {"url", K::text}, {"savePath", K::text}, {"expectedSha256", K::text}}, handle_download_update},
      {"get_device_id", Mode::sync, {}, handle_get_device_id},
      {"generate_vorsk", Mode::sync, {}, handle_generate_vorsk},
      {"get_cached_vorsk", Mode::sync, {}, handle_get_cached_vorsk},
      {"get_union_id_cmd", Mode::sync, {}, handle_get_union_id_cmd},
      {"get_login_url", Mode::sync, {}, handle_get_login_url},
      {"get_base_info", Mode::async, {{"vorsk", K::text}, {"userToken", K::text}}, handle_get_base_info},
      {"get_client_device_id", Mode::async, {{"vorsk", K::text}, {"userToken", K::opt_text}}, handle_get_client_device_id},
      {"open_login_window", Mode::async, {{nullptr, K::app_handle}}, handle_open_login_window},
      {"open_login_page", Mode::async, {}, handle_open_login_page},
      {"clear_login_session", Mode::async, {{nullptr, K::app_handle}}, handle_clear_login_session},
      {"send_event_report", Mode::async, {{"endpoint", K::text}, {"v", K::text}, {"a", K::i32}, {"u", K::i32}, {"p", K::text}, {"m", K::i32}}, handle_send_event_report},
      // Not part of the agent's command set: the page's private store for its sign-in token.
      {"secure_store_get", Mode::sync, {{"key", K::text}}, handle_secure_store_get},
      {"secure_store_set", Mode::sync, {{"key", K::text}, {"value", K::text}}, handle_secure_store_set},
      {"secure_store_delete", Mode::sync, {{"key", K::text}}, handle_secure_store_delete},
  };
  return t;
}
}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

}  // namespace tw
