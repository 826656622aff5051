#include "commands/handlers.hpp"

namespace tw {

Answer handle_get_device_id(const Args&, CommandEnv&) { return not_built("get_device_id"); }
Answer handle_generate_vorsk(const Args&, CommandEnv&) { return not_built("generate_vorsk"); }
Answer handle_get_cached_vorsk(const Args&, CommandEnv&) { return not_built("get_cached_vorsk"); }
Answer handle_get_union_id_cmd(const Args&, CommandEnv&) { return not_built("get_union_id_cmd"); }
Answer handle_get_login_url(const Args&, CommandEnv&) { return not_built("get_login_url"); }
Answer handle_get_base_info(const Args&, CommandEnv&) { return not_built("get_base_info"); }
Answer handle_get_client_device_id(const Args&, CommandEnv&) { return not_built("get_client_device_id"); }
Answer handle_open_login_window(const Args&, CommandEnv&) { return not_built("open_login_window"); }
Answer handle_open_login_page(const Args&, CommandEnv&) { return not_built("open_login_page"); }
Answer handle_clear_login_session(const Args&, CommandEnv&) { return not_built("clear_login_session"); }
Answer handle_send_event_report(const Args&, CommandEnv&) { return not_built("send_event_report"); }

}  // namespace tw
