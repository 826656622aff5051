#include "shell/page_message.hpp"

#include "shell/bridge_script.hpp"

namespace tw::shell {

std::expected<AcceptedCall, std::string> decide_page_message(const PageMessage& m) {
  // No grant and no command is for a page elsewhere, nor for the app's page in a window opened
  // elsewhere: nothing of what it sent is worth reading.
  if (!m.app_window || !is_local_uri(m.page_uri)) return std::unexpected(std::string(NO_RIGHTS_TEXT));
  auto text = m.read_text ? m.read_text() : std::unexpected(std::string("invalid invoke message: not a string"));
  if (!text) return std::unexpected(text.error());
  auto envelope = parse_invoke_message(*text, m.bounds, false);
  if (!envelope) return std::unexpected(envelope.error());
  // Local: on the app origin and holding the bridge's token (a page that posts by hand is not).
  bool local = !m.bridge_token.empty() && envelope->token == m.bridge_token;
  auto route = decide_call(envelope->cmd, m.window_label, local);
  if (!route) return std::unexpected(route.error());
  auto message = parse_invoke_message(*text, m.bounds, true);
  if (!message) return std::unexpected(message.error());
  return AcceptedCall{std::move(*route), std::move(message->cmd), std::move(message->args)};
}

}  // namespace tw::shell
