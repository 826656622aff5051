#include "commands/agent/agent.hpp"
#include "commands/install/checks.hpp"
#include "commands/install/cleanup.hpp"
#include "commands/install/install.hpp"
#include "commands/install/package.hpp"
#include "commands/install/paths.hpp"
#include "commands/install/script.hpp"
#include "commands/install/system.hpp"
#include "lib/dispatcher.hpp"

namespace tw {

Answer handle_detect_platform(const Args&, CommandEnv&) { return to_json(detect_platform()); }

Answer handle_check_dependency(const Args& args, CommandEnv&) { return to_json(check_dependency(args.text(0))); }

Answer handle_check_port_available(const Args& args, CommandEnv&) {
  return to_json(check_port_available(args.u16(0)));
}

Answer handle_is_tidewell_deployed(const Args&, CommandEnv&) { return ojson(is_tidewell_deployed()); }

Answer handle_run_install_script(const Args& args, CommandEnv& env) {
  auto r = run_install_script(env.events, args.text(1), args.text_list(2));
  if (!r) return std::unexpected(r.error());
  return ojson(*r);
}

Answer handle_silent_install_node(const Args& args, CommandEnv& env) {
  auto r = silent_install_node(env.events, args.text(1), args.text(2));
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

Answer handle_silent_install_tidewell(const Args& args, CommandEnv& env) {
  TidewellInstallRequest req{args.text(1), args.text(2), args.text(3), args.opt_text(4)};
  auto r = silent_install_tidewell(env.events, req);
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

Answer handle_ensure_path_env(const Args& args, CommandEnv& env) {
  auto r = ensure_path_env(env.events, args.text(1));
  if (!r) return std::unexpected(r.error());
  return ojson(*r);
}

Answer handle_record_install_root(const Args& args, CommandEnv&) {
  if (auto r = record_install_root(args.text(0)); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

Answer handle_cleanup_tidewell(const Args&, CommandEnv& env) { return to_json(cleanup_tidewell(env.events)); }

Answer handle_get_tidewell_version(const Args& args, CommandEnv&) {
  auto r = get_tidewell_version(args.opt_text(0));
  if (!r) return std::unexpected(r.error());
  return ojson(*r);
}

Answer handle_get_system_resources(const Args&, CommandEnv&) { return to_json(get_system_resources(blocking_pool())); }

}  // namespace tw
