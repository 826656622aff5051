#pragma once
// The agent's command line: private runtime lookup, hidden runs, its configuration file, the
// gateway, onboarding and doctor, one header each. Other concerns (install, clean-up, network)
// reach them only through this header.
#include "commands/agent/config.hpp"
#include "commands/agent/doctor.hpp"
#include "commands/agent/gateway.hpp"
#include "commands/agent/install_root.hpp"
#include "commands/agent/onboard.hpp"
#include "commands/agent/runner.hpp"
#include "commands/agent/runtime.hpp"
#include "lib/command_record.hpp"

namespace tw {

// Argument records: the payload's keys in table order. Commands of the same shape share one record
// (a `using` line), so changing it changes each of them.
struct RunDoctorArgs {
  std::optional<std::string> tidewell_bin;
  static constexpr auto fields() {
    using R = RunDoctorArgs;
    return std::tuple{app_handle, field("tidewellBin", &R::tidewell_bin)};
  }
};
using StartGatewayArgs = RunDoctorArgs;
using StopGatewayArgs = RunDoctorArgs;
using RestartGatewayArgs = RunDoctorArgs;
using CheckGatewayStatusArgs = RunDoctorArgs;
// The onboarding request itself, keys and all (onboard.hpp).
using RunOnboardArgs = OnboardRequest;
struct UpdateGatewayPortArgs {
  std::uint16_t port = 0;
  static constexpr auto fields() {
    using R = UpdateGatewayPortArgs;
    return std::tuple{field("port", &R::port)};
  }
};
using OpenDashboardArgs = UpdateGatewayPortArgs;
using CheckGatewayPortUpdateArgs = UpdateGatewayPortArgs;

// Command bodies, as the command table calls them.
Answer handle_run_doctor(const RunDoctorArgs& args, CommandEnv& env);
Answer handle_run_onboard(const RunOnboardArgs& args, CommandEnv& env);
Answer handle_stop_agent_runs(const NoArgs& args, CommandEnv& env);
Answer handle_start_gateway(const StartGatewayArgs& args, CommandEnv& env);
Answer handle_stop_gateway(const StopGatewayArgs& args, CommandEnv& env);
Answer handle_restart_gateway(const RestartGatewayArgs& args, CommandEnv& env);
Answer handle_check_gateway_status(const CheckGatewayStatusArgs& args, CommandEnv& env);
Answer handle_get_config_gateway_port(const NoArgs& args, CommandEnv& env);
Answer handle_update_gateway_port(const UpdateGatewayPortArgs& args, CommandEnv& env);
Answer handle_check_gateway_port_update(const CheckGatewayPortUpdateArgs& args, CommandEnv& env);
Answer handle_get_gateway_token(const NoArgs& args, CommandEnv& env);
Answer handle_get_configured_model(const NoArgs& args, CommandEnv& env);
Answer handle_is_ai_auth_configured(const NoArgs& args, CommandEnv& env);
Answer handle_open_dashboard(const OpenDashboardArgs& args, CommandEnv& env);

}  // namespace tw
