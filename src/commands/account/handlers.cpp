/*
 * Command handlers for the account commands. Each one calls into tw::member and passes an error
 * text on as the Answer's unexpected value. A result is wrapped as JSON, and null is returned when
 * a command has nothing to report. Records such as the base info and device info are turned into
 * JSON by the member to_json overloads.
 */
#include "commands/account/account.hpp"
#include "commands/account/device.hpp"
#include "commands/account/event_report.hpp"
#include "commands/account/login.hpp"
#include "commands/account/service.hpp"

namespace tw {

namespace {
// Shared by two commands, so both answer the same identifier: the cached one first, else the
// library's.
Answer device_id_answer() {
  auto id = member::obtain_device_id();
  if (!id) return std::unexpected(id.error());
  return ojson(*id);
}
}  // namespace

Answer handle_get_device_id(const NoArgs&, CommandEnv&) { return device_id_answer(); }
// A second command name with exactly the same behaviour as handle_get_device_id.
Answer handle_generate_vorsk(const NoArgs&, CommandEnv&) { return device_id_answer(); }

// Reads only the cache and never loads the library. No usable cache file is not an error; it
// answers null.
Answer handle_get_cached_vorsk(const NoArgs&, CommandEnv&) {
  if (auto id = member::read_cached_device_id()) return ojson(*id);
  return ojson(nullptr);
}

Answer handle_get_union_id_cmd(const NoArgs&, CommandEnv&) { return ojson(member::read_union_id()); }

Answer handle_get_login_url(const NoArgs&, CommandEnv&) { return ojson(member::login_page_url()); }

Answer handle_get_base_info(const GetBaseInfoArgs& args, CommandEnv&) {
  auto info = member::get_base_info(args.vorsk, args.user_token);
  if (!info) return std::unexpected(info.error());
  return member::to_json(*info);
}

Answer handle_get_client_device_id(const GetClientDeviceIdArgs& args, CommandEnv&) {
  auto info = member::get_client_device_id(args.vorsk, args.user_token);
  if (!info) return std::unexpected(info.error());
  return member::to_json(*info);
}

// Needs the environment for its window services and the event channel that later carries
// login-success.
Answer handle_open_login_window(const AppOnlyArgs&, CommandEnv& env) {
  if (auto r = member::open_login_window(env); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

Answer handle_open_login_page(const NoArgs&, CommandEnv&) {
  if (auto r = member::open_login_page(); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

// Never fails. A missing window shell is tolerated inside clear_login_session.
Answer handle_clear_login_session(const AppOnlyArgs&, CommandEnv& env) {
  member::clear_login_session(env.windows);
  return ojson(nullptr);
}

// The service's integer is returned as is. A reply that is not an integer becomes an error.
Answer handle_send_event_report(const SendEventReportArgs& args, CommandEnv&) {
  auto n = member::send_event_report(args.endpoint, args.v, args.a, args.u, args.p, args.m);
  if (!n) return std::unexpected(n.error());
  return ojson(*n);
}

}  // namespace tw
