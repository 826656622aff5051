/*
 * Gives each gateway, setup and dashboard command a body that ignores its arguments and
 * environment and returns not_built with that command's own name. The command table registers all
 * twelve of these handlers in async mode, under the same names passed here.
 */
#include "commands/handlers.hpp"

namespace tw {

// The string handed to not_built matches the command's name in the table, so renaming a command
// means changing both places.
Answer handle_run_doctor(const Args&, CommandEnv&) { return not_built("run_doctor"); }
Answer handle_run_onboard(const Args&, CommandEnv&) { return not_built("run_onboard"); }
Answer handle_start_gateway(const Args&, CommandEnv&) { return not_built("start_gateway"); }
Answer handle_stop_gateway(const Args&, CommandEnv&) { return not_built("stop_gateway"); }
Answer handle_restart_gateway(const Args&, CommandEnv&) { return not_built("restart_gateway"); }
Answer handle_check_gateway_status(const Args&, CommandEnv&) { return not_built("check_gateway_status"); }
Answer handle_get_config_gateway_port(const Args&, CommandEnv&) { return not_built("get_config_gateway_port"); }
Answer handle_update_gateway_port(const Args&, CommandEnv&) { return not_built("update_gateway_port"); }
Answer handle_get_gateway_token(const Args&, CommandEnv&) { return not_built("get_gateway_token"); }
Answer handle_get_configured_model(const Args&, CommandEnv&) { return not_built("get_configured_model"); }
Answer handle_is_ai_auth_configured(const Args&, CommandEnv&) { return not_built("is_ai_auth_configured"); }
Answer handle_open_dashboard(const Args&, CommandEnv&) { return not_built("open_dashboard"); }

}  // namespace tw
