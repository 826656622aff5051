#pragma once
// Installing: system checks, the install script, the runtime and agent packages from local
// archives, the user's PATH and the clean-up of an old installation.
#include "lib/command.hpp"

namespace tw {

// Command bodies, as the command table calls them.
Answer handle_detect_platform(const Args& args, CommandEnv& env);
Answer handle_check_dependency(const Args& args, CommandEnv& env);
Answer handle_check_port_available(const Args& args, CommandEnv& env);
Answer handle_is_tidewell_deployed(const Args& args, CommandEnv& env);
Answer handle_run_install_script(const Args& args, CommandEnv& env);
Answer handle_silent_install_node(const Args& args, CommandEnv& env);
Answer handle_silent_install_tidewell(const Args& args, CommandEnv& env);
Answer handle_ensure_path_env(const Args& args, CommandEnv& env);
Answer handle_cleanup_tidewell(const Args& args, CommandEnv& env);
Answer handle_record_install_root(const Args& args, CommandEnv& env);
Answer handle_get_tidewell_version(const Args& args, CommandEnv& env);
Answer handle_get_system_resources(const Args& args, CommandEnv& env);

}  // namespace tw
