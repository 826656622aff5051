#pragma once
// The window shell: one object that owns the shell's units (main queue, web context, windows,
// bridge, events, dialogs, built-in commands), wires them together, and offers command bodies and
// the test automation what they need. Everything that touches GTK runs on the main thread; the
// services marshal to it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/builtins.hpp"
#include "shell/dialogs.hpp"
#include "shell/events.hpp"
#include "shell/main_queue.hpp"
#include "shell/process.hpp"
#include "shell/web_context.hpp"
#include "shell/windows.hpp"

namespace tw::shell {

class Shell final : public WindowServices, public EventSink {
 public:
  // Made on the main thread.
  explicit Shell(const AppContext& context);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Main thread: the web context, its app scheme and the persistent website data.
  void init_web_context() { web_.init(); }
  // After the last window: flushes the website data to disk (see WebContext::shutdown).
  void shutdown_web_context() { web_.shutdown(); }
  // Main thread.
  std::expected<void, std::string> create_window_now(WindowOptions options) { return windows_.create(std::move(options)); }
  WindowRecord* find(std::string_view label) { return windows_.find(label); }
  std::vector<std::string> labels() const { return windows_.labels(); }
  const AppContext& context() const { return context_; }
  bool on_main_thread() const { return queue_.on_main_thread(); }
  // Runs fn on the main thread, after everything queued before it (answers and events keep their order).
  void post_main(std::function<void()> fn) { queue_.post(std::move(fn)); }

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
  // Test automation only: each navigation a window's rules refused (main thread).
  std::function<void(const std::string& label, const std::string& uri)> on_navigation_refused;

  // Open native dialogs, oldest first; answer_dialog ends one as the user would.
  std::vector<OpenDialog> open_dialogs() const { return dialogs_.open(); }
  std::expected<void, std::string> answer_dialog(std::uint64_t id, bool accept, const std::vector<std::string>& paths);

  // EventSink: from any thread, to every local page.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override { events_.emit(event, payload); }

  // WindowServices: from any thread.
  bool window_exists(const std::string& label) override;
  std::expected<void, std::string> create_window(WebviewWindowRequest window_request) override;
  std::expected<void, std::string> close_window(const std::string& label) override;
  std::expected<void, std::string> clear_browsing_data(const std::string& label) override;
  std::optional<std::string> window_url(const std::string& label) override;
  std::expected<void, std::string> focus_window(const std::string& label) override;

 private:
  // In construction order: each unit gets only those it uses. The windows keep a reference to
  // the bridge made after them; they use it first when a window opens.
  const AppContext& context_;
  MainQueue queue_;
  WebContext web_;
  Windows windows_;
  PageEvents events_;
  Dialogs dialogs_;
  Builtins builtins_;
  std::unique_ptr<TaskRunner> pool_;
  CommandEnv env_;
  Bridge bridge_;
};

}  // namespace tw::shell
