// The page's invoke message as the shell reads it, the routing decision, and the decoding of the
// arguments against the command table (the bodies are not run).
#include <functional>

#include "commands/command_table.hpp"
#include "fuzz_support.hpp"
#include "lib/dispatcher.hpp"
#include "lib/settings.hpp"
#include "shell/bridge_script.hpp"
#include "shell/grants.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = twfuzz::as_text(data, size);
  // As the shell reads it: the envelope first (locality), then the arguments.
  const tw::JsonBounds bounds = tw::outside_json_bounds();
  auto envelope = tw::shell::parse_invoke_message(text, bounds, false);
  auto message = tw::shell::parse_invoke_message(text, bounds, true);
  FUZZ_CHECK(envelope.has_value() == message.has_value());
  if (!message) {
    FUZZ_CHECK(message.error().starts_with("invalid invoke message: "));
    return 0;
  }
  FUZZ_CHECK(envelope->cmd == message->cmd && envelope->token == message->token);

  // No grant is for remote pages: whatever the name, a remote call is refused.
  FUZZ_CHECK(!tw::shell::decide_call(message->cmd, "main", false).has_value());
  auto route = tw::shell::decide_call(message->cmd, "main", true);
  if (route && route->kind == tw::shell::CallRoute::builtin) FUZZ_CHECK(message->cmd.starts_with("plugin:"));
  (void)tw::shell::is_local_uri(message->cmd);
  (void)tw::shell::origin_of(message->cmd);

  auto table = tw::command_table();
  const tw::CommandSpec* row = tw::find_command(table, message->cmd);
  // An unknown name still reaches the decoder through some row, so every argument kind is tried.
  if (!row) row = &table[std::hash<std::string>{}(message->cmd) % table.size()];

  std::variant<json, std::vector<std::uint8_t>> payload = message->args;
  auto args = tw::decode_arguments(*row, payload);
  if (args) {
    check_decoded(*row, *args);
  } else {
    FUZZ_CHECK(args.error().starts_with("invalid args `"));
    FUZZ_CHECK(twfuzz::valid_utf8(args.error()));
  }
  std::variant<json, std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>(data, data + size);
  FUZZ_CHECK(tw::decode_arguments(*row, bytes).has_value() == !takes_values(*row));

  if (message->args.is_object())
    for (const auto& [key, value] : message->args.items()) FUZZ_CHECK(twfuzz::valid_utf8(tw::describe_json_value(value)));

  // What the shell hands back to a page reads as the same JSON.
  nlohmann::ordered_json echoed = nlohmann::ordered_json::parse(message->args.dump());
  auto literal = tw::shell::js_literal(echoed);
  FUZZ_CHECK(literal.find("</") == std::string::npos);
  FUZZ_CHECK(json::parse(literal) == message->args);
  auto answer = tw::to_call_result(tw::Answer(echoed));
  FUZZ_CHECK(answer.ok && json::parse(answer.body) == message->args);
  return 0;
}
