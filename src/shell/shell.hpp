#pragma once
// The window shell: the web context with the app scheme, the label -> window registry, the
// page bridge, events to local pages, the built-in commands and the services command bodies use.
// Everything that touches GTK runs on the main thread; the public services marshal to it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatcher.hpp"
#include "shell/app_context.hpp"
#include "shell/grants.hpp"

namespace tw::shell {

class PendingReply;
using ReplyPtr = std::shared_ptr<PendingReply>;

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
  std::string init_script;
  std::string init_script_origin;
  std::function<bool(const std::string&)> on_navigation;
  bool allow_new_windows = false;
};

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
  class Shell* shell = nullptr;
};

// A native dialog the page is waiting on (listed for tests through the automation hook).
struct OpenDialog {
  std::uint64_t id = 0;
  std::string kind;  // "folder", "file", "message", "ask", "confirm"
  std::string title;
  std::string message;
  GtkWidget* widget = nullptr;
};

class Shell final : public WindowServices, public EventSink {
 public:
  explicit Shell(const AppContext& context);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Main thread: the web context, its app scheme and the persistent website data.
  void init_web_context();
  // After the last window: releases the web context so that the website data (localStorage)
  // written just before is flushed to disk, waiting at most a short grace period.
  void shutdown_web_context();
  std::expected<void, std::string> create_window_now(WindowOptions options);
  WindowRecord* find(std::string_view label);
  std::vector<std::string> labels() const;
  const AppContext& context() const { return context_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs fn on the main thread, after everything queued before it (answers and events keep their order).
  void post_main(std::function<void()> fn);
  // Called on the main thread when the last window has gone.
  std::function<void()> on_last_window_closed;
  // Told of each call from a page as it arrives, before any check, and of each asset served (path,
  // bytes): the window benchmark times start-up and counts the script loaded by them.
  std::function<void()> on_message;
  std::function<void(std::string_view, std::size_t)> on_asset;
  // Test automation only: each application command a page calls, as it goes to the dispatcher, and
  // its answer when it reaches the page (main thread). Unset in the shipped program.
  std::function<void(const std::string& name, const nlohmann::json& args)> on_command;
  std::function<void(const std::string& name, bool ok)> on_command_answered;

  // Open native dialogs, oldest first; answer_dialog ends one as the user would.
  std::vector<OpenDialog> open_dialogs() const { return dialogs_; }
  std::expected<void, std::string> answer_dialog(std::uint64_t id, bool accept, const std::vector<std::string>& paths);

  // EventSink: from any thread, to every local page.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  // WindowServices: from any thread.
  bool window_exists(const std::string& label) override;
  std::expected<void, std::string> create_window(WebviewWindowSpec window_spec) override;
  std::expected<void, std::string> close_window(const std::string& label) override;
  std::expected<void, std::string> clear_browsing_data(const std::string& label) override;
  std::optional<std::string> window_url(const std::string& label) override;

  // One page call as the bridge receives it (main thread). Exposed for the handler callback.
  void handle_message(WindowRecord& from, JSCValue* value, WebKitScriptMessageReply* reply);
  void window_destroyed(WindowRecord& rec);
  WebKitWebContext* web_context() const { return web_context_; }
  const std::string& bridge_token() const { return token_; }

 private:
  template <class F>
  auto on_main(F&& f) -> decltype(f());
  void run_builtin(WindowRecord& from, const CallRoute& route, const nlohmann::json& args, ReplyPtr reply);
  void builtin_window(WindowRecord& from, const std::string& command, const nlohmann::json& args, ReplyPtr reply);
  void builtin_dialog(WindowRecord& from, const std::string& command, const nlohmann::json& args, ReplyPtr reply);
  void deliver_event(const std::string& script);
  void drain_main_queue();
  std::uint64_t track_dialog(OpenDialog d);
  void untrack_dialog(std::uint64_t id);

  const AppContext& context_;
  std::thread::id main_thread_;
  std::string token_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  std::vector<std::string> order_;  // labels in creation order
  std::vector<std::unique_ptr<WindowRecord>> closing_;  // asked to close, not destroyed yet
  std::vector<OpenDialog> dialogs_;
  std::uint64_t next_dialog_id_ = 1;

  std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  std::unique_ptr<TaskRunner> pool_;
  CommandEnv env_;

  friend gboolean drain_main_queue_cb(gpointer);
};

template <class F>
inline auto Shell::on_main(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (on_main_thread()) return f();
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  post_main([done, &f] {
    if constexpr (std::is_void_v<R>) {
      f();
      done->set_value();
    } else {
      done->set_value(f());
    }
  });
  return result.get();
}

// The set-up hook: makes the web view of "main" transparent; without "main" the program stops.
void setup_main_window(Shell& shell);
void make_webview_transparent(WebKitWebView* view);

// Where the web view keeps its data between runs: $XDG_DATA_HOME/com.tidewell.app, else
// ~/.local/share/com.tidewell.app.
std::string website_data_dir();

// Ends the process now with one line on the standard error stream.
[[noreturn]] void fatal_exit(const std::string& message);
// Ends the process without running static destructors (worker threads may still be running).
[[noreturn]] void exit_process(int code);

}  // namespace tw::shell
