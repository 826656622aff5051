#include "shell/bridge.hpp"

#include <openssl/rand.h>

#include "lib/app_info.hpp"
#include "lib/settings.hpp"
#include "shell/bridge_script.hpp"
#include "shell/builtins.hpp"
#include "shell/grants.hpp"
#include "shell/main_queue.hpp"
#include "shell/pending_reply.hpp"
#include "shell/process.hpp"

namespace tw::shell {

namespace {

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fatal_exit("error while running tidewell application: no random source");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace

Bridge::Bridge(MainQueue& queue, Builtins& builtins, AppCommands commands, BridgeHooks hooks)
    : queue_(queue), builtins_(builtins), commands_(commands), hooks_(std::move(hooks)), token_(random_token()) {}

std::string Bridge::script_for(std::string_view label) const {
  return bridge_script(label, token_, all_settings(), APP_VERSION);
}

void Bridge::receive(WindowRecord& from, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (hooks_.on_message) hooks_.on_message();
  auto pending = std::make_shared<PendingReply>(reply, value);
  auto answer = [this](ReplyPtr p, CallResult r) { queue_.post([p = std::move(p), r = std::move(r)] { p->finish(r); }); };
  if (!jsc_value_is_string(value)) return answer(pending, {false, "invalid invoke message: not a string"});
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  // The envelope first, its arguments unread: a remote page's arguments are never decoded.
  const JsonBounds bounds = outside_json_bounds();
  auto envelope = parse_invoke_message(text, bounds, false);
  if (!envelope) return answer(pending, {false, envelope.error()});
  // Local: the page on the app origin holding the bridge's token (a page that navigated away
  // between sending and this check, or a page that posts by hand, is remote).
  const char* uri = webkit_web_view_get_uri(from.view);
  bool local = envelope->token == token_ && uri && is_local_uri(uri);
  auto route = decide_call(envelope->cmd, from.label, local);
  if (!route) return answer(pending, {false, route.error()});
  auto message = parse_invoke_message(text, bounds, true);
  if (!message) return answer(pending, {false, message.error()});
  if (route->kind == CallRoute::builtin)
    return builtins_.run(from, *route, message->args,
                         [answer, p = std::move(pending)](CallResult r) mutable { answer(std::move(p), std::move(r)); });

  std::string name = message->cmd;
  if (hooks_.on_command) hooks_.on_command(name, message->args);
  CommandCall call{name, std::move(message->args),
                   [this, name, p = pending](CallResult r) mutable {
                     // Moved out so the last reference drops on the main thread.
                     queue_.post([this, name, p = std::move(p), r = std::move(r)] {
                       if (hooks_.on_command_answered) hooks_.on_command_answered(name, r.ok);
                       p->finish(r);
                     });
                   }};
  if (!dispatch_invoke(std::move(call), commands_.table, commands_.env, commands_.runner))
    answer(std::move(pending), {false, "Command " + name + " not found"});
}

}  // namespace tw::shell
