/*
 * Adapts the install module's functions to the command table. Each handler unpacks its argument
 * record, calls one function and turns the result into JSON. A failure carried in std::expected
 * passes through unchanged as the answer's error text. Results that have their own to_json use it,
 * and plain values go through ojson.
 */
#include "commands/agent/agent.hpp"
#include "commands/install/checks.hpp"
#include "commands/install/cleanup.hpp"
#include "commands/install/deploy_lock.hpp"
#include "commands/install/install.hpp"
#include "commands/install/package.hpp"
#include "commands/install/paths.hpp"
#include "commands/install/script.hpp"
#include "commands/install/system.hpp"
#include "lib/dispatcher.hpp"
#include "support/fs.hpp"

namespace tw {

Answer handle_detect_platform(const NoArgs&, CommandEnv&) { return to_json(detect_platform()); }

Answer handle_check_dependency(const CheckDependencyArgs& args, CommandEnv&) {
  return to_json(check_dependency(args.name));
}

Answer handle_check_port_available(const CheckPortAvailableArgs& args, CommandEnv&) {
  return to_json(check_port_available(args.port));
}

Answer handle_is_tidewell_deployed(const NoArgs&, CommandEnv&) { return ojson(is_tidewell_deployed()); }

Answer handle_run_install_script(const RunInstallScriptArgs& args, CommandEnv& env) {
  auto r = run_install_script(env.events, args.script_type, args.flags);
  if (!r) return std::unexpected(r.error());
  return ojson(*r);
}

Answer handle_silent_install_node(const SilentInstallNodeArgs& args, CommandEnv& env) {
  auto r = silent_install_node(env.events, args.archive_path, args.install_dir);
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

Answer handle_silent_install_tidewell(const SilentInstallTidewellArgs& args, CommandEnv& env) {
  auto r = silent_install_tidewell(env.events, args);
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

Answer handle_ensure_path_env(const EnsurePathEnvArgs& args, CommandEnv& env) {
  auto r = ensure_path_env(env.events, args.dir);
  if (!r) return std::unexpected(r.error());
  return ojson(*r);
}

Answer handle_record_install_root(const RecordInstallRootArgs& args, CommandEnv&) {
  auto r = record_install_root(args.install_root);
  if (!r) return std::unexpected(r.error());
  // The path returned by the recording, not the argument as given, is sent back as text.
  return ojson(r->string());
}

Answer handle_check_install_root(const RecordInstallRootArgs& args, CommandEnv&) {
  auto r = check_install_root(args.install_root);
  if (!r) return std::unexpected(r.error());
  return ojson(r->string());
}

Answer handle_get_install_root(const NoArgs&, CommandEnv&) {
  auto root = recorded_install_root();
  // With no recorded root the answer is JSON null rather than an error.
  return root ? ojson(root->string()) : ojson(nullptr);
}

// cleanup_tidewell never fails, so its result record is always the answer, success flag and error
// included. Progress goes to the command's event sink.
Answer handle_cleanup_tidewell(const AppOnlyArgs&, CommandEnv& env) { return to_json(cleanup_tidewell(env.events)); }

Answer handle_lock_deployment(const NoArgs&, CommandEnv&) {
  // The lock file lives in the program's data folder. A lock held by another process comes back as
  // the busy-deployment error text.
  if (auto r = lock_deployment(app_data_dir()); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

Answer handle_unlock_deployment(const NoArgs&, CommandEnv&) {
  // Unlocking when nothing is held does nothing, so this always answers null.
  unlock_deployment();
  return ojson(nullptr);
}

Answer handle_get_tidewell_version(const GetTidewellVersionArgs& args, CommandEnv&) {
  auto r = get_tidewell_version(args.tidewell_bin);
  if (!r) return std::unexpected(r.error());
  return ojson(*r);
}

Answer handle_get_system_resources(const NoArgs&, CommandEnv&) {
  // The shared blocking pool is handed to the resource gathering.
  return to_json(get_system_resources(blocking_pool()));
}

}  // namespace tw
