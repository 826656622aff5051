/*
 * Declares the argument records and command bodies for device identity, sign-in, the account
 * service and event reports. Each record's static fields() returns a tuple of field(key, member)
 * pairs binding payload keys to members in table order. Each handler takes its record (or NoArgs
 * or AppOnlyArgs) plus the CommandEnv and returns an Answer.
 */
#pragma once
// The device identity, sign-in, the account service and event reports.
#include "lib/command_record.hpp"

namespace tw {

// Argument records: the payload's keys in table order.
struct GetBaseInfoArgs {
  std::string vorsk;
  // The payload key is the camel-case "userToken", not the member's name.
  std::string user_token;
  static constexpr auto fields() {
    using R = GetBaseInfoArgs;
    return std::tuple{field("vorsk", &R::vorsk), field("userToken", &R::user_token)};
  }
};
struct GetClientDeviceIdArgs {
  std::string vorsk;
  // Unlike GetBaseInfoArgs, userToken is optional here, so a record can hold no token at all.
  std::optional<std::string> user_token;
  static constexpr auto fields() {
    using R = GetClientDeviceIdArgs;
    return std::tuple{field("vorsk", &R::vorsk), field("userToken", &R::user_token)};
  }
};
struct SendEventReportArgs {
  std::string endpoint;
  std::string v;
  // The integer members start at 0, so a default-built record never holds indeterminate values.
  std::int32_t a = 0;
  std::int32_t u = 0;
  std::string p;
  std::int32_t m = 0;
  static constexpr auto fields() {
    using R = SendEventReportArgs;
    return std::tuple{field("endpoint", &R::endpoint),
                      field("v", &R::v),
                      field("a", &R::a),
                      field("u", &R::u),
                      field("p", &R::p),
                      field("m", &R::m)};
  }
};

// Command bodies, as the command table calls them.
Answer handle_get_device_id(const NoArgs& args, CommandEnv& env);
Answer handle_generate_vorsk(const NoArgs& args, CommandEnv& env);
Answer handle_get_cached_vorsk(const NoArgs& args, CommandEnv& env);
Answer handle_get_union_id_cmd(const NoArgs& args, CommandEnv& env);
Answer handle_get_login_url(const NoArgs& args, CommandEnv& env);
Answer handle_get_base_info(const GetBaseInfoArgs& args, CommandEnv& env);
Answer handle_get_client_device_id(const GetClientDeviceIdArgs& args, CommandEnv& env);
Answer handle_open_login_window(const AppOnlyArgs& args, CommandEnv& env);
Answer handle_open_login_page(const NoArgs& args, CommandEnv& env);
Answer handle_clear_login_session(const AppOnlyArgs& args, CommandEnv& env);
Answer handle_send_event_report(const SendEventReportArgs& args, CommandEnv& env);

}  // namespace tw
