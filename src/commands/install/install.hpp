/*
 * Declares the install commands' argument records and handlers. Each record lists its payload keys
 * through a static fields() tuple of field(name, member) pairs. In the three records that use
 * app_handle, it comes before the named keys and binds to no member of the record. Every handler
 * has the table's shape: the decoded record plus the CommandEnv.
 */
#pragma once
// Installing: system checks, the install script, the runtime and agent packages from local
// archives, the user's PATH and the clean-up of an old installation.
#include "commands/install/package.hpp"
#include "lib/command_record.hpp"

namespace tw {

// Argument records: the payload's keys in table order.
struct CheckDependencyArgs {
  std::string name;
  static constexpr auto fields() {
    using R = CheckDependencyArgs;
    return std::tuple{field("name", &R::name)};
  }
};
struct CheckPortAvailableArgs {
  // Zero until the payload sets it. As a 16-bit unsigned field it holds only ports 0 through
  // 65535.
  std::uint16_t port = 0;
  static constexpr auto fields() {
    using R = CheckPortAvailableArgs;
    return std::tuple{field("port", &R::port)};
  }
};
struct RunInstallScriptArgs {
  std::string script_type;
  // Extra arguments for the script, taken from the JSON array under "flags".
  std::vector<std::string> flags;
  static constexpr auto fields() {
    using R = RunInstallScriptArgs;
    return std::tuple{app_handle, field("scriptType", &R::script_type), field("flags", &R::flags)};
  }
};
struct SilentInstallNodeArgs {
  // Local archive to unpack; its kind selects zip or tar.gz extraction, and any other kind is
  // refused.
  std::string archive_path;
  std::string install_dir;
  static constexpr auto fields() {
    using R = SilentInstallNodeArgs;
    return std::tuple{app_handle,
                      field("archivePath", &R::archive_path),
                      field("installDir", &R::install_dir)};
  }
};
// The package install request itself, keys and all (package.hpp).
using SilentInstallTidewellArgs = TidewellInstallRequest;
struct EnsurePathEnvArgs {
  std::string dir;
  static constexpr auto fields() {
    using R = EnsurePathEnvArgs;
    return std::tuple{app_handle, field("dir", &R::dir)};
  }
};
// Shared by the record and check commands, which both take the single installRoot key.
struct RecordInstallRootArgs {
  std::string install_root;
  static constexpr auto fields() {
    using R = RecordInstallRootArgs;
    return std::tuple{field("installRoot", &R::install_root)};
  }
};
struct GetTidewellVersionArgs {
  // A payload without tidewellBin leaves this unset, and the choice is left to
  // get_tidewell_version.
  std::optional<std::string> tidewell_bin;
  static constexpr auto fields() {
    using R = GetTidewellVersionArgs;
    return std::tuple{field("tidewellBin", &R::tidewell_bin)};
  }
};

// Command bodies, as the command table calls them.
Answer handle_detect_platform(const NoArgs& args, CommandEnv& env);
Answer handle_check_dependency(const CheckDependencyArgs& args, CommandEnv& env);
Answer handle_check_port_available(const CheckPortAvailableArgs& args, CommandEnv& env);
Answer handle_is_tidewell_deployed(const NoArgs& args, CommandEnv& env);
Answer handle_run_install_script(const RunInstallScriptArgs& args, CommandEnv& env);
Answer handle_silent_install_node(const SilentInstallNodeArgs& args, CommandEnv& env);
Answer handle_silent_install_tidewell(const SilentInstallTidewellArgs& args, CommandEnv& env);
Answer handle_ensure_path_env(const EnsurePathEnvArgs& args, CommandEnv& env);
Answer handle_cleanup_tidewell(const AppOnlyArgs& args, CommandEnv& env);
Answer handle_record_install_root(const RecordInstallRootArgs& args, CommandEnv& env);
Answer handle_lock_deployment(const NoArgs& args, CommandEnv& env);
Answer handle_unlock_deployment(const NoArgs& args, CommandEnv& env);
// Takes the same record as handle_record_install_root.
Answer handle_check_install_root(const RecordInstallRootArgs& args, CommandEnv& env);
Answer handle_get_install_root(const NoArgs& args, CommandEnv& env);
Answer handle_get_tidewell_version(const GetTidewellVersionArgs& args, CommandEnv& env);
Answer handle_get_system_resources(const NoArgs& args, CommandEnv& env);

}  // namespace tw
