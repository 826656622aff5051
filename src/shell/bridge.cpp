/*
 * Turns each message a page posts into one answered call. The constructor draws a random token
 * that script_for embeds in every page's injected script. receive checks each message against the
 * view's current address, that token and the size bounds, then routes it to Builtins or to the
 * application command table through dispatch_invoke. Every answer, success or refusal, is finished
 * from a closure posted on the main queue, and the hooks see arrival, dispatch and answer.
 */
#include "shell/bridge.hpp"

#include <openssl/rand.h>

#include "lib/app_info.hpp"
#include "lib/settings.hpp"
#include "shell/bridge_script.hpp"
#include "shell/builtins.hpp"
#include "shell/grants.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_message.hpp"
#include "shell/pending_reply.hpp"
#include "shell/process.hpp"

namespace tw::shell {

namespace {

// Draws 24 bytes from OpenSSL and writes each as two lowercase hex digits, so the token is always
// 48 characters; byte 0xa7 becomes "a7". With no working random source the call goes to fatal_exit
// instead of returning a token.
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
  // Shared so that one reply can move into whichever closure answers it: a refusal, the builtin
  // path or the dispatcher.
  auto pending = std::make_shared<PendingReply>(reply);
  // Used for refusals: even an immediate error is queued, so the reply is finished on the main
  // queue like every other answer.
  auto answer = [this](ReplyPtr p, CallResult r) { queue_.post([p = std::move(p), r = std::move(r)] { p->finish(r); }); };
  // The view's address now: a page that navigated away between sending and this check is not ours.
  const char* uri = webkit_web_view_get_uri(from.view);
  auto decision = decide_page_message({
      .page_uri = uri ? uri : "",
      .window_label = from.label,
      .app_window = from.app_window,
      .bridge_token = token_,
      .read_text = [value]() -> std::expected<std::string, std::string> {
        // A non-string message is refused here, before any text is read.
        if (!jsc_value_is_string(value)) return std::unexpected(std::string("invalid invoke message: not a string"));
        // The JSC call returns a newly allocated copy that must be released with g_free; a null
        // result is read as empty text.
        gchar* raw = jsc_value_to_string(value);
        std::string text = raw ? raw : "";
        g_free(raw);
        return text;
      },
      .bounds = bridge_message_bounds(),
  });
  // Whatever decide_page_message rejects is answered as a failure carrying its error text, and
  // neither command hook runs.
  if (!decision) return answer(pending, {false, decision.error()});
  // The builtin path skips on_command, but its answer still reports through on_command_answered.
  if (decision->route.kind == CallRoute::builtin)
    return builtins_.run(from, decision->route, decision->args,
                         [this, name = decision->cmd, p = std::move(pending)](CallResult r) mutable {
                           queue_.post([this, name, p = std::move(p), r = std::move(r)] {
                             // Heard like the table's answers, so a test can wait for a window call.
                             if (hooks_.on_command_answered) hooks_.on_command_answered(name, r.ok);
                             p->finish(r);
                           });
                         });

  // Copied before the args are moved into the call, and on_command runs while decision still owns
  // the arguments.
  std::string name = decision->cmd;
  if (hooks_.on_command) hooks_.on_command(name, decision->args);
  CommandCall call{name, std::move(decision->args),
                   [this, name, p = pending](CallResult r) mutable {
                     // Moved out so the last reference drops on the main thread.
                     queue_.post([this, name, p = std::move(p), r = std::move(r)] {
                       if (hooks_.on_command_answered) hooks_.on_command_answered(name, r.ok);
                       p->finish(r);
                     });
                   }};
  // A false return means the table has no handler for the name; the page then gets "Command <name>
  // not found" through the main queue.
  if (!dispatch_invoke(std::move(call), commands_.table, commands_.env, commands_.runner))
    answer(std::move(pending), {false, "Command " + name + " not found"});
}

}  // namespace tw::shell
