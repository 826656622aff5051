#pragma once
// The application's own small commands: greeting, home directory, folders, drives, autostart,
// version comparison and the page's private store.
#include <string>
#include <vector>

#include "lib/command.hpp"
#include "platform/system.hpp"

namespace tw {

// The JSON text of get_disk_info: most free space first, equal ones in table order.
std::string disk_info_json(const std::vector<platform::FixedDrive>& drives);

// Command bodies, as the command table calls them.
Answer handle_greet(const Args& args, CommandEnv& env);
Answer handle_get_home_dir(const Args& args, CommandEnv& env);
Answer handle_open_directory(const Args& args, CommandEnv& env);
Answer handle_get_disk_info(const Args& args, CommandEnv& env);
Answer handle_set_autostart(const Args& args, CommandEnv& env);
Answer handle_get_autostart(const Args& args, CommandEnv& env);
Answer handle_compare_versions(const Args& args, CommandEnv& env);
Answer handle_secure_store_get(const Args& args, CommandEnv& env);
Answer handle_secure_store_set(const Args& args, CommandEnv& env);
Answer handle_secure_store_delete(const Args& args, CommandEnv& env);

}  // namespace tw
