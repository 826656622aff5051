/*
 * emit builds the script on the calling thread and posts only its delivery to MainQueue. deliver
 * then evaluates it in each window whose current page passes is_local_uri, ignoring the script's
 * result.
 */
#include "shell/events.hpp"

#include "shell/bridge_script.hpp"
#include "shell/grants.hpp"
#include "shell/main_queue.hpp"
#include "shell/windows.hpp"

namespace tw::shell {

void PageEvents::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string script = emit_script(event, payload);
  queue_.post([this, script = std::move(script)] { deliver(script); });
}

void PageEvents::deliver(const std::string& script) {
  for (const auto& label : windows_.labels()) {
    WindowRecord* rec = windows_.find(label);
    if (!rec) continue;
    const char* uri = webkit_web_view_get_uri(rec->view);
    // A view that has not loaded anything reports a null URI and is skipped like a remote page.
    if (!uri || !is_local_uri(uri)) continue;
    webkit_web_view_evaluate_javascript(rec->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace tw::shell
