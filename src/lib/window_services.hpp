#pragma once
// What command bodies may ask of the window shell. The harness has none (CommandEnv::windows is null).
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tw {

struct WebviewWindowRequest {
  std::string label;
  std::string url;  // an external address
  std::string title;
  int width = 800, height = 600;  // logical inner size
  bool center = true;
  bool resizable = true;
  bool private_mode = false;          // ephemeral data, nothing kept after close
  std::string init_script;            // run at the start of every document
  // Only pages whose origin (as the page sees location.origin: default ports left out) equals this get
  // init_script; empty: every page.
  std::string init_script_origin;
  // Called on the main thread before each navigation; false cancels it.
  std::function<bool(const std::string& url)> on_navigation;
  bool allow_new_windows = false;
};

class WindowServices {
 public:
  virtual ~WindowServices() = default;
  // All of these may be called from any thread; they run on the main thread.
  virtual bool window_exists(const std::string& label) = 0;
  virtual std::expected<void, std::string> create_window(WebviewWindowRequest window_request) = 0;
  virtual std::expected<void, std::string> close_window(const std::string& label) = 0;
  virtual std::expected<void, std::string> clear_browsing_data(const std::string& label) = 0;
  // The current address of a window's page, when it exists.
  virtual std::optional<std::string> window_url(const std::string& label) = 0;
  // Brings a window to the front and gives it the keyboard.
  virtual std::expected<void, std::string> focus_window(const std::string& label) {
    return std::unexpected("window `" + label + "` cannot be focused here");
  }
};

}  // namespace tw
