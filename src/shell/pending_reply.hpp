#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "lib/dispatcher.hpp"

namespace tw::shell {

// The context answers are made in: the shell's own, made on first use (after the first page has
// loaded) and kept for the process's life. A message's context belongs to the page's life and may
// be gone when a long call answers, after a cancel or a reload. Main thread only.
inline JSCContext* answer_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

// The page's promise for one call; answered once, on the main thread. Holds nothing of the page's
// script context, so an answer that comes after the page has gone or reloaded is still safe.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    if (!done_) webkit_script_message_reply_return_error_message(reply_, "the call was dropped");
    webkit_script_message_reply_unref(reply_);
  }
  void finish(const CallResult& r) {
    if (done_) return;
    done_ = true;
    if (r.ok) {
      JSCValue* v = jsc_value_new_string(answer_context(), r.body.c_str());
      webkit_script_message_reply_return_value(reply_, v);
      g_object_unref(v);
    } else {
      // The message crosses as a C string: a NUL would cut it short, so it goes as its escape.
      std::string text;
      for (char c : r.body) text += c == '\0' ? std::string("\\u0000") : std::string(1, c);
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  bool done_ = false;
};

using ReplyPtr = std::shared_ptr<PendingReply>;

}  // namespace tw::shell
