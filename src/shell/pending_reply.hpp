#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "lib/dispatcher.hpp"

namespace tw::shell {

// The page's promise for one call; answered once, on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* value)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))) {}
  ~PendingReply() {
    if (!done_) webkit_script_message_reply_return_error_message(reply_, "the call was dropped");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void finish(const CallResult& r) {
    if (done_) return;
    done_ = true;
    if (r.ok) {
      JSCValue* v = jsc_value_new_string(context_, r.body.c_str());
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
  JSCContext* context_;
  bool done_ = false;
};

using ReplyPtr = std::shared_ptr<PendingReply>;

}  // namespace tw::shell
