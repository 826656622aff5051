#pragma once
// The label -> window registry: each window is a GTK window holding one web view. Main thread only;
// other threads reach it through the shell's WindowServices.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/window_services.hpp"
#include "shell/app_context.hpp"

namespace tw::shell {

class MainQueue;
class WebContext;

// Everything a window is created from: the compiled-in definition, a page's request, or a command body.
struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool private_mode = false;
  bool ignore_file_navigations = false;  // a dropped file must not replace the page
  bool stay_on_app_origin = false;       // the page never leaves the app's address (a dropped link)
  std::string init_script;
  std::string init_script_origin;
  std::function<bool(const std::string&)> on_navigation;
  bool allow_new_windows = false;
  // Opened by a page's create_webview_window: asking for it again brings it forward (open_again).
  bool opened_by_page = false;
};

WindowOptions window_options(const WindowDefinition& definition);
WindowOptions window_options(const WebviewWindowRequest& window_request);

struct WindowRecord {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WindowOptions options;
  // The last button press on the page, for drags started by the page.
  bool have_press = false;
  guint press_button = 0;
  gint press_x_root = 0, press_y_root = 0;
  guint32 press_time = 0;
  gint64 last_reload_us = 0;
  // Opened on the app's own address; a window opened elsewhere never gets the bridge or shows the app.
  bool app_window = false;
  // Our failure page stands in for the address it was opened on (set once that page is committed).
  bool load_error_pending = false;
  bool showing_load_error = false;
  class Windows* owner = nullptr;
};

// What each window's pages get from the bridge.
class PageBridge {
 public:
  virtual ~PageBridge() = default;
  // The script injected at document start into the window's app pages.
  virtual std::string script_for(std::string_view label) const = 0;
  // One call from a page of the window (main thread).
  virtual void receive(WindowRecord& from, JSCValue* value, WebKitScriptMessageReply* reply) = 0;
};

class Windows {
 public:
  // `bridge` is only kept here, first used when a window opens.
  Windows(MainQueue& queue, const WebContext& web, PageBridge& bridge, std::function<void()> on_last_closed)
      : queue_(queue), web_(web), bridge_(bridge), on_last_closed_(std::move(on_last_closed)) {}
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  std::expected<void, std::string> create(WindowOptions options);
  // A window a page opened, asked for again: brought forward as it is while it still shows the
  // same address; opened anew when the address changed, its page left that origin or failed to load.
  std::expected<void, std::string> open_again(WindowOptions options);
  WindowRecord* find(std::string_view label);
  // Labels of the open windows in creation order.
  const std::vector<std::string>& labels() const { return order_; }
  // The label is free at once; the window goes from the main loop.
  std::expected<void, std::string> close(const std::string& label);
  // The window whose end closes every other window (the program's control panel).
  static constexpr std::string_view OWNER_LABEL = "main";
  std::expected<void, std::string> clear_browsing_data(const std::string& label);
  // The address of the window's page, when the window exists.
  std::optional<std::string> url(const std::string& label);
  // Told of each navigation a window's rules refused (main thread): test automation only.
  std::function<void(const std::string& label, const std::string& uri)> on_navigation_refused;

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer record);
  static void on_window_destroy(GtkWidget*, gpointer record);
  void destroyed(WindowRecord& rec);

  MainQueue& queue_;
  const WebContext& web_;
  PageBridge& bridge_;
  std::function<void()> on_last_closed_;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  std::vector<std::string> order_;                      // labels in creation order
  std::vector<std::unique_ptr<WindowRecord>> closing_;  // asked to close, not destroyed yet
};

void make_webview_transparent(WebKitWebView* view);

}  // namespace tw::shell
