#include "commands/agent/agent.hpp"
#include "commands/agent/cli.hpp"

namespace tw {

// Argument positions follow the command table (the app handle is position 0 where present).

namespace {
template <class T>
Answer answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return ojson(*r);
}
}  // namespace

Answer handle_run_doctor(const Args& a, CommandEnv& env) {
  auto r = run_doctor(env.events, a.opt_text(1));
  if (!r) return std::unexpected(r.error());
  ojson list = ojson::array();
  for (const auto& c : *r) list.push_back(to_json(c));
  return list;
}

Answer handle_run_onboard(const Args& a, CommandEnv& env) {
  OnboardRequest req;
  req.auth_choice = a.text(1);
  req.api_key = a.opt_text(2);
  req.base_url = a.opt_text(3);
  req.model_id = a.opt_text(4);
  req.compatibility = a.opt_text(5);
  req.port = a.u16(6);
  req.install_daemon = a.boolean(7);
  req.tidewell_bin = a.opt_text(8);
  return answer(run_onboard_body(env.events, req));
}

Answer handle_start_gateway(const Args& a, CommandEnv& env) { return answer(start_gateway(env.events, a.opt_text(1))); }
Answer handle_stop_gateway(const Args& a, CommandEnv& env) { return answer(stop_gateway(env.events, a.opt_text(1))); }
Answer handle_restart_gateway(const Args& a, CommandEnv& env) {
  return answer(restart_gateway(env.events, a.opt_text(1)));
}
Answer handle_check_gateway_status(const Args&, CommandEnv& env) { return to_json(check_gateway_status(env.events)); }
Answer handle_get_config_gateway_port(const Args&, CommandEnv&) { return ojson(get_config_gateway_port()); }

Answer handle_update_gateway_port(const Args& a, CommandEnv&) {
  auto r = update_gateway_port(a.u16(0));
  if (!r) return std::unexpected(r.error());
  return ojson(nullptr);
}

Answer handle_get_gateway_token(const Args&, CommandEnv&) { return answer(get_gateway_token()); }

Answer handle_get_configured_model(const Args&, CommandEnv&) {
  auto r = get_configured_model();
  if (!r) return std::unexpected(r.error());
  if (!*r) return ojson(nullptr);
  return to_json(**r);
}

Answer handle_is_ai_auth_configured(const Args&, CommandEnv&) { return answer(is_ai_auth_configured()); }

Answer handle_open_dashboard(const Args& a, CommandEnv&) {
  auto r = open_dashboard(a.u16(0));
  if (!r) return std::unexpected(r.error());
  return ojson(nullptr);
}

}  // namespace tw
