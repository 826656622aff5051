#pragma once
// The whole decision on one message a page posts to the bridge, with no window types: the bridge
// calls it for every message and the fuzz target drives it with arbitrary text.
#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/grants.hpp"
#include "support/json_reader.hpp"

namespace tw::shell {

// What a page without rights hears: its message is refused unread, so the command is not named.
inline constexpr std::string_view NO_RIGHTS_TEXT = "Command not allowed by ACL: the page is not the application's own";

struct PageMessage {
  std::string_view page_uri;      // the sending page's address as its view reports it now
  std::string_view window_label;
  bool app_window = false;        // the window was opened on the app's own address
  std::string_view bridge_token;  // the token the bridge gave its own script
  // Reads the message's text (or answers why it cannot); called only for a page with rights.
  std::function<std::expected<std::string, std::string>()> read_text;
  JsonBounds bounds;              // size and nesting, checked before anything is parsed
};

struct AcceptedCall {
  CallRoute route;
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};

// Accepted with the call to run, or refused with the page's answer. A page off the application's
// origin, or in a window opened elsewhere, is refused before its message is read; the envelope is
// read before the arguments, and the arguments only once the call is allowed.
std::expected<AcceptedCall, std::string> decide_page_message(const PageMessage& message);

}  // namespace tw::shell
