#include "commands/handlers.hpp"

namespace tw {

Answer handle_detect_platform(const Args&, CommandEnv&) { return not_built("detect_platform"); }
Answer handle_check_dependency(const Args&, CommandEnv&) { return not_built("check_dependency"); }
Answer handle_check_port_available(const Args&, CommandEnv&) { return not_built("check_port_available"); }
Answer handle_is_tidewell_deployed(const Args&, CommandEnv&) { return not_built("is_tidewell_deployed"); }
Answer handle_run_install_script(const Args&, CommandEnv&) { return not_built("run_install_script"); }
Answer handle_silent_install_node(const Args&, CommandEnv&) { return not_built("silent_install_node"); }
Answer handle_silent_install_tidewell(const Args&, CommandEnv&) { return not_built("silent_install_tidewell"); }
Answer handle_ensure_path_env(const Args&, CommandEnv&) { return not_built("ensure_path_env"); }
Answer handle_cleanup_tidewell(const Args&, CommandEnv&) { return not_built("cleanup_tidewell"); }
Answer handle_get_tidewell_version(const Args&, CommandEnv&) { return not_built("get_tidewell_version"); }
Answer handle_get_system_resources(const Args&, CommandEnv&) { return not_built("get_system_resources"); }

}  // namespace tw
