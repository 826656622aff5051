// The page's invoke message as the shell reads it, the routing decision, and the decoding of the
// arguments against the command table (the bodies are not run).
#include <functional>

#include "commands/command_table.hpp"
#include "fuzz_support.hpp"
#include "lib/dispatcher.hpp"
#include "lib/settings.hpp"
#include "shell/bridge_script.hpp"
#include "shell/grants.hpp"
#include "shell/page_message.hpp"
#include "support/script_literal.hpp"
#include "support/url.hpp"

namespace {

using nlohmann::json;

void check_decoded(const tw::CommandSpec& row, const tw::Args& args) {
  FUZZ_CHECK(args.size() == row.args.size());
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    switch (row.args[i].kind) {
      case tw::ArgKind::text:
      case tw::ArgKind::borrowed_text: FUZZ_CHECK(twfuzz::valid_utf8(args.text(i))); break;
      case tw::ArgKind::opt_text: (void)args.opt_text(i); break;
      case tw::ArgKind::boolean: (void)args.boolean(i); break;
      case tw::ArgKind::u16: FUZZ_CHECK(args.u64(i) <= 0xFFFF); break;
      case tw::ArgKind::u32: FUZZ_CHECK(args.u64(i) <= 0xFFFFFFFF); break;
      case tw::ArgKind::u64: (void)args.u64(i); break;
      case tw::ArgKind::i32: (void)args.i32(i); break;
      case tw::ArgKind::text_list: (void)args.text_list(i); break;
      case tw::ArgKind::opt_text_list: (void)args.opt_text_list(i); break;
      case tw::ArgKind::app_handle: break;
    }
  }
}

bool takes_values(const tw::CommandSpec& row) {
  for (const auto& a : row.args)
    if (a.kind != tw::ArgKind::app_handle) return true;
  return false;
}

// The shell's decision on the text as a message from `uri` in window "main".
std::expected<tw::shell::AcceptedCall, std::string> decide(std::string_view uri, std::string_view token,
                                                           std::string_view text, bool* read) {
  return tw::shell::decide_page_message({
      .page_uri = uri,
      .window_label = "main",
      .app_window = true,
      .bridge_token = token,
      .read_text = [&]() -> std::expected<std::string, std::string> {
        *read = true;
        return std::string(text);
      },
      .bounds = tw::bridge_message_bounds(),
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = twfuzz::as_text(data, size);
  constexpr std::string_view app_page = "tidewell://localhost/index.html";
  // A page elsewhere is refused unread, whatever it sends.
  bool read = false;
  auto remote = decide("http://127.0.0.1:1/chat", "t", text, &read);
  FUZZ_CHECK(!remote && remote.error() == tw::shell::NO_RIGHTS_TEXT && !read);

  auto envelope = tw::shell::parse_invoke_message(text, tw::bridge_message_bounds(), false);
  if (!envelope) {
    auto refused = decide(app_page, "t", text, &read);
    FUZZ_CHECK(read && !refused && refused.error() == envelope.error());
    FUZZ_CHECK(envelope.error().starts_with("invalid invoke message: "));
    return 0;
  }
  // The app's page with another token than the bridge's: no grant and no command is for it.
  auto guessed = decide(app_page, "bridge-" + envelope->token, text, &read);
  FUZZ_CHECK(!guessed && guessed.error() == "Command " + envelope->cmd + " not allowed by ACL");
  // With the bridge's token (the message's own, taken as the bridge's); none proves nothing.
  auto accepted = decide(app_page, envelope->token, text, &read);
  if (envelope->token.empty()) {
    FUZZ_CHECK(!accepted);
    return 0;
  }
  if (!accepted) {
    FUZZ_CHECK(accepted.error() == "Command " + envelope->cmd + " not allowed by ACL" ||
               accepted.error().starts_with("invalid invoke message: "));
    return 0;
  }
  FUZZ_CHECK(accepted->cmd == envelope->cmd);
  if (accepted->route.kind == tw::shell::CallRoute::builtin) FUZZ_CHECK(accepted->cmd.starts_with("plugin:"));
  (void)tw::shell::is_local_uri(accepted->cmd);
  (void)tw::origin_of(accepted->cmd);
  tw::shell::InvokeMessage message{envelope->token, accepted->cmd, accepted->args};

  auto table = tw::command_table();
  const tw::CommandSpec* row = tw::find_command(table, message.cmd);
  // An unknown name still reaches the decoder through some row, so every argument kind is tried.
  if (!row) row = &table[std::hash<std::string>{}(message.cmd) % table.size()];

  std::variant<json, std::vector<std::uint8_t>> payload = message.args;
  auto args = tw::decode_arguments(*row, payload);
  if (args) {
    check_decoded(*row, *args);
  } else {
    FUZZ_CHECK(args.error().starts_with("invalid args `"));
    FUZZ_CHECK(twfuzz::valid_utf8(args.error()));
  }
  std::variant<json, std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>(data, data + size);
  FUZZ_CHECK(tw::decode_arguments(*row, bytes).has_value() == !takes_values(*row));

  if (message.args.is_object())
    for (const auto& [key, value] : message.args.items()) FUZZ_CHECK(twfuzz::valid_utf8(tw::describe_json_value(value)));

  // What the shell hands back to a page reads as the same JSON.
  nlohmann::ordered_json echoed = nlohmann::ordered_json::parse(message.args.dump());
  auto literal = tw::script_literal(echoed);
  FUZZ_CHECK(literal.find('<') == std::string::npos);
  FUZZ_CHECK(json::parse(literal) == message.args);
  auto answer = tw::to_call_result(tw::Answer(echoed));
  FUZZ_CHECK(answer.ok && json::parse(answer.body) == message.args);
  return 0;
}
