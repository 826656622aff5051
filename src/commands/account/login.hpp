#pragma once
// The sign-in window: the sign-in page address, the helper script that turns the page's success message
// into a navigation to the callback address, and the decision taken for every navigation of the window.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace tw::member {

inline constexpr const char* LOGIN_WINDOW_LABEL = "login";
inline constexpr const char* LOGIN_WINDOW_TITLE = "扫码登录";
inline constexpr const char* LOGIN_CALLBACK_PATH = "/login-callback";

// "{root}/clientlogin?app_id=701&union_id={}&version=1.2.18", built anew on every use.
std::string login_page_url();

struct LoginSettings {
  std::string account_origin;  // origin of ACCOUNT_SERVICE_ROOT, as location.origin writes it
  std::string callback_host;   // lower case
  // Per window: a random value that only the window's top-level helper script knows; a callback
  // must carry it as `state`, so no other frame or redirect can sign the user in. Empty: none is.
  std::string state;
};
// From the settings; the error is the URL parser's description of a bad ACCOUNT_SERVICE_ROOT.
std::expected<LoginSettings, std::string> login_settings();

struct LoginSuccessPayload {
  std::string user_token;
  std::int64_t expire_time = 0;
};
ojson to_json(const LoginSuccessPayload& p);

struct LoginNavigation {
  bool allow = true;
  bool close_window = false;
  std::optional<LoginSuccessPayload> success;
};

// What to do with a navigation of the sign-in window to `target` while its page shows `current_page`
// (none before the first load). A navigation to the callback address is always cancelled; it signs the
// user in only while the current page is on the account service's own origin and with the window's
// `state`, so no other page, frame or redirect reached in the window can hand the program a token.
LoginNavigation decide_login_navigation(std::string_view target, std::optional<std::string_view> current_page,
                                        const LoginSettings& settings);

// The query of a callback read as form-encoded pairs: the last user_token and expire_time win.
LoginSuccessPayload read_login_callback_query(std::string_view query);

// The script put at the start of every account-service page of the window.
std::string login_helper_script(const LoginSettings& settings);

// Commands.
std::expected<void, std::string> open_login_window(CommandEnv& env);
std::expected<void, std::string> open_login_page();
void clear_login_session(WindowServices* windows);

}  // namespace tw::member
