#pragma once
// The page side of the bridge and the texts the shell evaluates in pages. Pure functions.
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/json_reader.hpp"

namespace tw::shell {

// The script injected at document start into app pages: window.__TIDEWELL__, alert/confirm,
// "_blank" links, drag regions. `token` proves to the shell that a message comes from it.
std::string bridge_script(std::string_view label, std::string_view token,
                          const std::map<std::string, std::string>& settings, std::string_view version);

// Delivers one event inside a page; does nothing unless the page is on the app origin.
std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload);

// Wraps a window's init script so that it runs only in pages whose origin is `origin` (empty: all).
std::string guarded_init_script(std::string_view script, std::string_view origin);
// The user-script allow-list pattern for an origin ("scheme://host/*"), empty for none.
std::string allow_pattern_for_origin(std::string_view origin);

struct InvokeMessage {
  std::string token;
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};
// Reads {"token","cmd","args"} sent by the page within `bounds`; the error is the page's answer.
// Without `with_args` the arguments are skipped unread (the caller decides locality first).
std::expected<InvokeMessage, std::string> parse_invoke_message(std::string_view text, const JsonBounds& bounds,
                                                              bool with_args = true);

}  // namespace tw::shell
