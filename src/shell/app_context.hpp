#pragma once
// The application's whole static configuration, built once at start-up on its own thread.
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "lib/assets.hpp"
#include "shell/grants.hpp"

namespace tw::shell {

struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;                 // page address on the app origin
  int width = 0, height = 0;       // inner size, logical pixels
  int min_width = 0, min_height = 0;
  bool center = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool file_drop = true;           // the shell takes file drops; the page is not replaced by them
};

struct ProductIdentity {
  std::string name, version, description, package_name, authors;
};

struct AppContext {
  std::string product_name, version, identifier;
  ProductIdentity product;
  std::vector<WindowDefinition> windows;  // created at start-up, in this order
  std::span<const GrantEntry> grants;
  const AssetTable* assets = nullptr;
  std::string shell_open_rule;
  std::span<const unsigned char> icon_rgba;  // 16 x 16, straight alpha, rows from the top
};

AppContext build_app_context(const AssetTable& assets);

// 16 x 16 RGBA pixels of the default window icon (1,024 bytes).
std::span<const unsigned char> default_icon_rgba();

// Runs fn on a new thread with a stack of `stack_bytes` and waits for it. The error says why the
// thread could not be started.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                          const std::function<void()>& fn);

inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

}  // namespace tw::shell
