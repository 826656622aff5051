#pragma once
// The agent's command line: private runtime lookup, hidden runs, its configuration file, the
// gateway, onboarding and doctor. The install and clean-up commands reuse the lookups and the
// runner through this header.
#include "commands/agent/cli.hpp"
#include "commands/agent/install_root.hpp"
#include "lib/command.hpp"

namespace tw {

// Command bodies, as the command table calls them.
Answer handle_run_doctor(const Args& args, CommandEnv& env);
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

}  // namespace tw
