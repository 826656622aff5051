/*
 * Builds the shell's units in member order, giving each only the units it uses, and turns their
 * callbacks into the shell's optional hooks, which do nothing while unset. The WindowServices
 * calls may come from any thread; each runs its work on the main thread through queue_.call and
 * returns the value that work produces.
 */
#include "shell/shell.hpp"

#include "commands/command_table.hpp"

namespace tw::shell {

// The lambdas read the hook members only when they fire, so hooks set after construction still
// take effect.
Shell::Shell(const AppContext& context)
    : context_(context),
      web_(context.assets, [this](std::string_view path, std::size_t bytes) {
        if (on_asset) on_asset(path, bytes);
      }),
      windows_(queue_, web_, bridge_, [this] {
        if (on_last_window_closed) on_last_window_closed();
      }),
      events_(queue_, windows_),
      builtins_(windows_, dialogs_, events_),
      pool_(make_worker_pool()),
      env_{events_, this},
      bridge_(queue_, builtins_, {command_table(), env_, *pool_},
              {.on_message = [this] { if (on_message) on_message(); },
               .on_command = [this](const std::string& name, const nlohmann::json& args) {
                 if (on_command) on_command(name, args);
               },
               .on_command_answered = [this](const std::string& name, bool ok) {
                 if (on_command_answered) on_command_answered(name, ok);
               }}) {
  // Set in the body because the Windows constructor takes no refusal hook.
  windows_.on_navigation_refused = [this](const std::string& label, const std::string& uri) {
    if (on_navigation_refused) on_navigation_refused(label, uri);
  };
}

std::expected<void, std::string> Shell::answer_dialog(std::uint64_t id, bool accept,
                                                      const std::vector<std::string>& paths) {
  return queue_.call([&] { return dialogs_.answer(id, accept, paths); });
}

// --- services for command bodies --------------------------------------------------------------

bool Shell::window_exists(const std::string& label) {
  return queue_.call([&] { return windows_.find(label) != nullptr; });
}

std::expected<void, std::string> Shell::create_window(WebviewWindowRequest window_request) {
  // The request becomes WindowOptions (label, url, size, private mode, init script, navigation
  // rules), and Windows::create then checks the label and url.
  return queue_.call([&] { return windows_.create(window_options(window_request)); });
}

std::expected<void, std::string> Shell::close_window(const std::string& label) {
  return queue_.call([&] { return windows_.close(label); });
}

std::expected<void, std::string> Shell::clear_browsing_data(const std::string& label) {
  return queue_.call([&] { return windows_.clear_browsing_data(label); });
}

std::optional<std::string> Shell::window_url(const std::string& label) {
  return queue_.call([&] { return windows_.url(label); });
}

std::expected<void, std::string> Shell::focus_window(const std::string& label) {
  return queue_.call([&]() -> std::expected<void, std::string> {
    WindowRecord* rec = windows_.find(label);
    if (!rec) return std::unexpected("window `" + label + "` not found");
    // gtk_window_present raises the window and gives it focus; it runs inside the queued lambda
    // because GTK calls belong on the main thread.
    gtk_window_present(rec->window);
    return {};
  });
}

}  // namespace tw::shell
