/*
 * Runs the in-app sign-in through a private webview window. login_settings fixes the account
 * origin and callback host. open_login_window adds a fresh random state, injects
 * login_helper_script, and sends every navigation of the window through decide_login_navigation.
 * The helper script turns the page's success message into a navigation to the callback address.
 * The decision cancels that navigation, checks the origin and state, emits login-success with the
 * token, and closes the window. open_login_page instead hands the same address to the system
 * browser, where none of this checking applies.
 */
#include "commands/account/login.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>

#include <fmt/format.h>

#include "commands/account/common.hpp"
#include "commands/account/service.hpp"
#include "lib/settings.hpp"
#include "platform/system.hpp"
#include "support/text.hpp"

namespace tw::member {

// read_union_id is called on every build, so a changed registry value shows in the next address.
std::string login_page_url() {
  return account_service_root() + "/clientlogin?app_id=" + std::to_string(ACCOUNT_APP_ID) +
         "&union_id=" + std::to_string(read_union_id()) + "&version=" + ACCOUNT_VERSION;
}

std::expected<LoginSettings, std::string> login_settings() {
  auto root = parse_url(account_service_root());
  if (!root) return std::unexpected(root.error());
  // state is left empty here. Until open_login_window fills it, decide_login_navigation never
  // signs anyone in.
  return LoginSettings{origin_of(*root), to_lower_ascii(setting("LOGIN_CALLBACK_HOST")), {}};
}

ojson to_json(const LoginSuccessPayload& p) {
  ojson j = ojson::object();
  j["user_token"] = p.user_token;
  j["expire_time"] = p.expire_time;
  return j;
}

namespace {

// Calls `fn(name, value)` for each form-encoded pair of `query`, decoded, in order.
template <typename Fn>
void for_each_query_pair(std::string_view query, Fn&& fn) {
  // For example, "a=1&&b" yields ("a", "1"), skips the empty middle pair, then yields ("b", "").
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // With no '&' left, the last pair is taken and the remaining query becomes empty, which ends
    // the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // application/x-www-form-urlencoded: '+' is a blank.
    std::string name = percent_decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    fn(name, std::move(value));
  }
}

bool same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes the same time wherever the first mismatch lies. Only a length difference
  // returns early.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

LoginSuccessPayload read_login_callback_query(std::string_view query) {
  LoginSuccessPayload p;
  for_each_query_pair(query, [&](const std::string& name, std::string value) {
    if (name == "user_token") p.user_token = std::move(value);
    else if (name == "expire_time") p.expire_time = parse_i64_strict(value).value_or(0);
  });
  return p;
}

LoginNavigation decide_login_navigation(std::string_view target, std::optional<std::string_view> current_page,
                                        const LoginSettings& settings) {
  auto t = parse_url(target);
  // An unparsable target or any other host or path is left alone: allow stays true and nothing
  // else happens.
  if (!t || t->host != settings.callback_host || t->path != LOGIN_CALLBACK_PATH) return {};
  // The callback address is never loaded, whoever asked for it.
  LoginNavigation d;
  d.allow = false;
  bool from_account_page = false;
  // Before the first load there is no current page. The callback is then cancelled without a
  // sign-in, and the window stays open.
  if (current_page) {
    auto page = parse_url(*current_page);
    from_account_page = page && origin_of(*page) == settings.account_origin;
  }
  std::string state;
  // The state is read from the same query as the payload; if it is given twice, the last one
  // counts.
  for_each_query_pair(t->query.value_or(""), [&](const std::string& name, std::string value) {
    if (name == "state") state = std::move(value);
  });
  // A failed check cancels the navigation but leaves the window open and emits nothing.
  if (!from_account_page || settings.state.empty() || !same_secret(state, settings.state)) return d;
  auto payload = read_login_callback_query(t->query.value_or(""));
  // An empty token still closes the window, but no login-success is emitted.
  if (!payload.user_token.empty()) d.success = std::move(payload);
  d.close_window = true;
  return d;
}

std::string login_helper_script(const LoginSettings& settings) {
  ojson origin = settings.account_origin;
  ojson callback = "https://" + settings.callback_host + LOGIN_CALLBACK_PATH;
  ojson state = settings.state;
  // Dumped with ASCII escaping, each value becomes a JSON string literal that is also a valid
  // JavaScript literal, whatever bytes the settings hold.
  auto lit = [](const ojson& j) { return j.dump(-1, ' ', true, ojson::error_handler_t::replace); };
  // The script replaces window.cefQuery. A request with the prefix whose nested forward_data is a
  // sign-in success message navigates to the callback with the token, expiry and state, and
  // on_navigation intercepts that navigation. Every other request just succeeds with an empty
  // answer.
  return R"JS((function () {
  "use strict";
  var ACCOUNT_ORIGIN = )JS" + lit(origin) + R"JS(;
  var CALLBACK = )JS" + lit(callback) + R"JS(;
  var STATE = )JS" + lit(state) + R"JS(;
  var PREFIX = "sendForwardWindowMessage:";
  // Only the account service's own pages may report a sign-in.
  if (window.location.origin !== ACCOUNT_ORIGIN) return;
  window.cefQuery = function (params) {
    try {
      var request = typeof params === "string" ? params : (params && params.request ? params.request : "");
      if (request.startsWith(PREFIX)) {
        var outer = JSON.parse(request.slice(PREFIX.length));
        if (outer && outer.forward_data) {
          var inner = JSON.parse(outer.forward_data);
          if (inner && inner.message === "Channel_User_SignIn_Success" && inner.data) {
            var token = encodeURIComponent(inner.data.user_token || "");
            var expire = encodeURIComponent(String(inner.data.expire_time || 0));
            var target = CALLBACK + "?user_token=" + token + "&expire_time=" + expire + "&state=" + encodeURIComponent(STATE);
            // Let the page's current script finish first.
            setTimeout(function () { window.location.href = target; }, 100);
            if (typeof params.onSuccess === "function") params.onSuccess("");
            return;
          }
        }
      }
      if (params && typeof params.onSuccess === "function") params.onSuccess("");
    } catch (e) {
      console.error("cefQuery polyfill error:", e);
      if (params && typeof params.onFailure === "function") {
        params.onFailure(0, e && e.message ? e.message : String(e));
      }
    }
  };
})();
)JS";
}

std::expected<void, std::string> open_login_window(CommandEnv& env) {
  std::string url = login_page_url();
  if (auto parsed = parse_url(url); !parsed) return std::unexpected("URL解析失败: " + parsed.error());
  auto settings = login_settings();
  if (!settings) return std::unexpected("URL解析失败: " + settings.error());
  // 16 random bytes become a 32-digit lower-case hex state. Each window gets a new state, so a
  // callback carrying an older state fails same_secret.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected(std::string("创建登录窗口失败: no random source"));
  for (unsigned char b : bytes) settings->state += fmt::format("{:02x}", b);
  WindowServices* windows = env.windows;
  if (!windows) return std::unexpected(std::string("创建登录窗口失败: 没有可用的窗口 (no window shell)"));

  // Quick clicks run on several workers at once: one at a time here, so the first creates the window
  // and the others find it. An open window is brought forward; the user may be scanning its code.
  static std::mutex opening;
  // The lock is held through create_window. A second caller therefore only returns once the first
  // window exists and then focuses it.
  std::lock_guard one_at_a_time(opening);
  if (windows->window_exists(LOGIN_WINDOW_LABEL)) {
    (void)windows->focus_window(LOGIN_WINDOW_LABEL);
    return {};
  }

  WebviewWindowRequest window_request;
  window_request.label = LOGIN_WINDOW_LABEL;
  window_request.url = url;
  window_request.title = LOGIN_WINDOW_TITLE;
  window_request.width = 460;
  window_request.height = 560;
  window_request.center = true;
  window_request.resizable = true;
  window_request.private_mode = true;
  window_request.init_script = login_helper_script(*settings);
  // The helper script is meant only for pages of the account origin; the script checks
  // location.origin as well.
  window_request.init_script_origin = settings->account_origin;
  window_request.allow_new_windows = false;
  // The hook holds its own copy of the settings, state included. events and windows are captured
  // as pointers and must stay valid while the window lives.
  window_request.on_navigation = [events = &env.events, windows, cfg = *settings](const std::string& target) {
    // The window's current address is read at each navigation, so the origin check follows the
    // page actually shown.
    std::optional<std::string> current = windows->window_url(LOGIN_WINDOW_LABEL);
    auto d = decide_login_navigation(target, current ? std::optional<std::string_view>(*current) : std::nullopt, cfg);
    if (d.success) events->emit("login-success", to_json(*d.success));
    if (d.close_window) (void)windows->close_window(LOGIN_WINDOW_LABEL);
    // Returning false cancels the navigation.
    return d.allow;
  };
  if (auto r = windows->create_window(std::move(window_request)); !r) return std::unexpected("创建登录窗口失败: " + r.error());
  return {};
}

std::expected<void, std::string> open_login_page() {
  // The system browser gets no state and no helper script, so this path never produces a
  // login-success event here.
  if (auto r = platform::open_with_default_handler(login_page_url()); !r)
    return std::unexpected("打开浏览器失败: " + r.error());
  return {};
}

void clear_login_session(WindowServices* windows) {
  if (!windows) return;
  // Browsing data of the sign-in window is cleared before it is closed. The main window's data is
  // cleared too. Failures of either are ignored.
  if (windows->window_exists(LOGIN_WINDOW_LABEL)) {
    (void)windows->clear_browsing_data(LOGIN_WINDOW_LABEL);
    (void)windows->close_window(LOGIN_WINDOW_LABEL);
  }
  if (windows->window_exists("main")) (void)windows->clear_browsing_data("main");
}

}  // namespace tw::member
