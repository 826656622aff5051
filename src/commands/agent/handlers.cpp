/*
 * Routes each agent command to its body and turns the result into an Answer: an error text becomes
 * the unexpected answer, and a value becomes JSON. Handlers that report progress pass env.events
 * as the sink, so log lines stream while the body runs. Results with no value or nested optionals
 * are unwrapped by hand.
 */
#include "commands/agent/agent.hpp"

namespace tw {

namespace {
// Passes the error text through unchanged and converts the value with ojson, so T must be
// convertible to JSON.
template <class T>
Answer answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return ojson(*r);
}
}  // namespace

// Each finding becomes one object through to_json(DoctorCheck); no findings give an empty array.
Answer handle_run_doctor(const RunDoctorArgs& a, CommandEnv& env) {
  auto r = run_doctor(env.events, a.tidewell_bin);
  if (!r) return std::unexpected(r.error());
  ojson list = ojson::array();
  for (const auto& c : *r) list.push_back(to_json(c));
  return list;
}

Answer handle_run_onboard(const RunOnboardArgs& a, CommandEnv& env) { return answer(run_onboard_body(env.events, a)); }

// The number of runs that were ended (0 when none ran).
Answer handle_stop_agent_runs(const NoArgs&, CommandEnv&) { return ojson(stop_agent_runs()); }

Answer handle_start_gateway(const StartGatewayArgs& a, CommandEnv& env) {
  return answer(start_gateway(env.events, a.tidewell_bin));
}
Answer handle_stop_gateway(const StopGatewayArgs& a, CommandEnv& env) {
  return answer(stop_gateway(env.events, a.tidewell_bin));
}
// Answers only the start's outcome: a failed stop shows up only in its own log lines.
Answer handle_restart_gateway(const RestartGatewayArgs& a, CommandEnv& env) {
  return answer(restart_gateway(env.events, a.tidewell_bin));
}
// Never an error: port, pid and config_error answer null when absent.
Answer handle_check_gateway_status(const CheckGatewayStatusArgs&, CommandEnv& env) {
  return to_json(check_gateway_status(env.events));
}
Answer handle_get_config_gateway_port(const NoArgs&, CommandEnv&) { return ojson(get_config_gateway_port()); }

// Success carries no value, so it answers JSON null.
Answer handle_update_gateway_port(const UpdateGatewayPortArgs& a, CommandEnv&) {
  auto r = update_gateway_port(a.port);
  if (!r) return std::unexpected(r.error());
  return ojson(nullptr);
}

Answer handle_check_gateway_port_update(const CheckGatewayPortUpdateArgs& a, CommandEnv&) {
  auto r = check_gateway_port_update(a.port);
  if (!r) return std::unexpected(r.error());
  return ojson(nullptr);
}

Answer handle_get_gateway_token(const NoArgs&, CommandEnv&) { return answer(get_gateway_token()); }

// Two layers: a failed read is an error, no configured model answers null, otherwise the model's
// JSON.
Answer handle_get_configured_model(const NoArgs&, CommandEnv&) {
  auto r = get_configured_model();
  if (!r) return std::unexpected(r.error());
  if (!*r) return ojson(nullptr);
  return to_json(**r);
}

Answer handle_is_ai_auth_configured(const NoArgs&, CommandEnv&) { return answer(is_ai_auth_configured()); }

Answer handle_open_dashboard(const OpenDashboardArgs& a, CommandEnv&) {
  auto r = open_dashboard(a.port);
  if (!r) return std::unexpected(r.error());
  return ojson(nullptr);
}

}  // namespace tw
