#pragma once
// The device identity, sign-in, the account service and event reports.
#include "lib/command.hpp"

namespace tw {

// Command bodies, as the command table calls them.
Answer handle_get_device_id(const Args& args, CommandEnv& env);
Answer handle_generate_vorsk(const Args& args, CommandEnv& env);
Answer handle_get_cached_vorsk(const Args& args, CommandEnv& env);
Answer handle_get_union_id_cmd(const Args& args, CommandEnv& env);
Answer handle_get_login_url(const Args& args, CommandEnv& env);
Answer handle_get_base_info(const Args& args, CommandEnv& env);
Answer handle_get_client_device_id(const Args& args, CommandEnv& env);
Answer handle_open_login_window(const Args& args, CommandEnv& env);
Answer handle_open_login_page(const Args& args, CommandEnv& env);
Answer handle_clear_login_session(const Args& args, CommandEnv& env);
Answer handle_send_event_report(const Args& args, CommandEnv& env);

}  // namespace tw
