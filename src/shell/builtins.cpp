// The plugin groups with a few commands each; the window group is in builtin_window.cpp.
#include "shell/builtins.hpp"

#include "lib/app_info.hpp"
#include "platform/system.hpp"
#include "shell/builtin_json.hpp"
#include "shell/dialogs.hpp"
#include "shell/windows.hpp"
#include "support/url.hpp"

namespace tw::shell {

using namespace builtin;

void Builtins::run(WindowRecord& from, const CallRoute& route, const json& args, BuiltinAnswer answer) {
  const std::string& p = route.plugin;
  const std::string& c = route.command;
  // Granted, but not one this shell has a body for.
  if (!find_builtin("plugin:" + p + "|" + c)) return answer(not_found(c));
  if (p == "window") return window(from, c, args, std::move(answer));
  if (p == "webview") return webview(from, c, args, std::move(answer));
  if (p == "dialog") return dialog(from, c, args, std::move(answer));
  if (p == "event") return event(c, args, std::move(answer));
  if (p == "app") return app(c, std::move(answer));
  if (p == "shell") return shell(c, args, std::move(answer));
  answer(not_found(c));
}

void Builtins::app(const std::string& c, BuiltinAnswer answer) {
  if (c == "version") return answer(ok_json(APP_VERSION));
  if (c == "name") return answer(ok_json(PRODUCT_NAME));
  if (c == "identifier") return answer(ok_json(APP_IDENTIFIER));
  answer(not_found(c));
}

void Builtins::event(const std::string& c, const json& args, BuiltinAnswer answer) {
  if (c != "emit") return answer(not_found(c));
  // A missing, non-string or empty event name is refused before anything is emitted.
  auto event = opt_string(args, "event");
  if (!event || event->empty()) return answer(fail("invalid args `event` for command `emit`: expected a non-empty string"));
  nlohmann::ordered_json payload = nullptr;
  // The payload changes from json to ordered_json by a text round trip; an absent payload is sent
  // as null.
  if (const json* given = value_of(args, "payload")) payload = nlohmann::ordered_json::parse(given->dump());
  // The event goes out before the answer is handed back.
  events_.emit(*event, payload);
  answer(ok_json(nullptr));
}

void Builtins::shell(const std::string& c, const json& args, BuiltinAnswer answer) {
  if (c != "open") return answer(not_found(c));
  auto target = opt_string(args, "path");
  if (!target) return answer(fail("invalid args `path` for command `open`: expected a string"));
  // The allow check runs before the platform is asked, and the refused target is echoed in the
  // error text.
  if (!shell_open_allowed(*target)) return answer(fail("Not allowed to open: " + *target));
  auto opened = platform::open_with_default_handler(*target);
  // The platform's error text becomes the page's error as it is.
  answer(opened ? ok_json(nullptr) : fail(opened.error()));
}

void Builtins::webview(WindowRecord& from, const std::string& c, const json& args, BuiltinAnswer answer) {
  if (c == "get_all_webviews") {
    json list = json::array();
    // Each window is reported as one webview that has the same label as its window.
    for (const auto& label : windows_.labels()) list.push_back({{"label", label}, {"windowLabel", label}});
    return answer(ok_json(list));
  }
  if (c == "webview_size" || c == "webview_position") {
    WindowRecord* target = windows_.find(opt_string(args, "label").value_or(from.label));
    // A window whose record has no view answers "webview not found", the same as an unknown label.
    if (!target || !target->view) return answer(fail("webview not found"));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(target->view), &a);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(target->view));
    // The allocation is relative to the view's parent and is scaled to physical pixels like the
    // window getters.
    return answer(ok_json(c == "webview_size" ? physical_size(a.width, a.height, scale) : physical_position(a.x, a.y, scale)));
  }
  if (c != "create_webview_window") return answer(not_found(c));
  json options = options_of(args);
  auto label = opt_string(options, "label");
  auto url = opt_string(options, "url");
  // The label is required and must not be empty; the url defaults to "/".
  if (!label || label->empty()) return answer(fail("invalid args `options` for command `create_webview_window`: missing label"));
  WindowOptions o;
  o.label = *label;
  std::string target = url.value_or("/");
  // A relative address names a page of the app itself; text that resolves to no address is left for
  // the window to refuse.
  o.url = resolve_url(std::string(APP_ORIGIN) + "/", target).value_or(target);
  o.opened_by_page = true;
  o.title = opt_string(options, "title").value_or(PRODUCT_NAME);
  // opt_size accepts only 1 to 100000 and truncates, so 1280.7 gives 1280, while 0 or 250000 fall
  // back to 800 (600 for height).
  o.width = opt_size(options, "width").value_or(800);
  o.height = opt_size(options, "height").value_or(600);
  o.center = opt_bool(options, "center").value_or(true);
  o.resizable = opt_bool(options, "resizable").value_or(true);
  // Open already: brought forward, keeping what the user typed there, unless the address changed.
  auto created = windows_.find(o.label) ? windows_.open_again(std::move(o)) : windows_.create(std::move(o));
  if (!created) {
    events_.emit("tidewell://error", nlohmann::ordered_json{{"label", *label}, {"error", created.error()}});
    return answer(fail(created.error()));
  }
  answer(ok_json(nullptr));
}

void Builtins::dialog(WindowRecord& from, const std::string& c, const json& args, BuiltinAnswer answer) {
  // Only these four names reach a dialog; anything else answers not found first.
  if (c != "open" && c != "message" && c != "ask" && c != "confirm") return answer(not_found(c));
  // Whatever result the dialog hands back is answered as success.
  auto done = [answer = std::move(answer)](json result) mutable { answer(ok_json(result)); };
  if (c == "open") {
    json options = options_of(args);
    FileDialogRequest request;
    request.directory = opt_bool(options, "directory").value_or(false);
    request.multiple = opt_bool(options, "multiple").value_or(false);
    request.title = opt_string(options, "title").value_or(request.directory ? "选择文件夹" : "选择文件");
    request.default_path = opt_string(options, "defaultPath").value_or("");
    // The dialog is attached to the caller's own window; these options name no target label.
    return dialogs_.open_file(from.window, request, std::move(done));
  }
  MessageDialogRequest request;
  // kind holds the command name ("message", "ask" or "confirm"), while level carries the page's
  // own "kind" argument.
  request.kind = c;
  request.message = opt_string(args, "message").value_or("");
  request.title = opt_string(args, "title").value_or(MAIN_WINDOW_TITLE);
  request.level = opt_string(args, "kind").value_or("");
  dialogs_.open_message(from.window, request, std::move(done));
}

}  // namespace tw::shell
