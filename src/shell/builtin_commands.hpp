#pragma once
// The shell's built-in commands that have a body here, with the argument keys each one reads. The
// shell answers only these (any other granted key is "not found") and reads only keys listed here;
// tools/gen_command_contract.cpp writes the page's types from the same rows. Header-only and free of
// GTK, so the generator builds without the window.
#include <algorithm>
#include <span>
#include <string_view>

namespace tw::shell {

// What a key holds as the page sends it.
enum class BuiltinType { text, boolean, number, json, object };

struct BuiltinArg {
  std::string_view key;
  BuiltinType type;
  bool optional = false;                    // absent, null or of another type: the command's default
  std::span<const BuiltinArg> fields = {};  // object: the keys inside it
};

struct BuiltinCommand {
  std::string_view key;                     // "plugin:<plugin>|<command>", as granted
  std::span<const BuiltinArg> args;
};

namespace builtin_args {
using enum BuiltinType;
// Window commands act on the caller's window unless another label is given.
inline constexpr BuiltinArg WINDOW[] = {{"label", text, true}};
inline constexpr BuiltinArg POINT[] = {{"label", text, true}, {"x", number}, {"y", number}};
inline constexpr BuiltinArg RESIZE_DRAG[] = {{"label", text, true}, {"value", text}};
inline constexpr BuiltinArg NEW_WINDOW[] = {{"label", text},          {"url", text, true},
                                            {"title", text, true},    {"width", number, true},
                                            {"height", number, true}, {"center", boolean, true},
                                            {"resizable", boolean, true}};
inline constexpr BuiltinArg CREATE_WINDOW[] = {{"options", object, false, NEW_WINDOW}};
inline constexpr BuiltinArg CHOOSER[] = {
    {"directory", boolean, true}, {"multiple", boolean, true}, {"title", text, true}, {"defaultPath", text, true}};
inline constexpr BuiltinArg OPEN_FILE[] = {{"options", object, true, CHOOSER}};
inline constexpr BuiltinArg MESSAGE[] = {{"message", text, true}, {"title", text, true}, {"kind", text, true}};
inline constexpr BuiltinArg EMIT[] = {{"event", text}, {"payload", json, true}};
inline constexpr BuiltinArg OPEN_TARGET[] = {{"path", text}};
}  // namespace builtin_args

// In byte order of the keys, as the grant table.
inline constexpr BuiltinCommand BUILTIN_COMMANDS[] = {
    {"plugin:app|identifier", {}},
    {"plugin:app|name", {}},
    {"plugin:app|version", {}},
    {"plugin:dialog|ask", builtin_args::MESSAGE},
    {"plugin:dialog|confirm", builtin_args::MESSAGE},
    {"plugin:dialog|message", builtin_args::MESSAGE},
    {"plugin:dialog|open", builtin_args::OPEN_FILE},
    {"plugin:event|emit", builtin_args::EMIT},
    {"plugin:shell|open", builtin_args::OPEN_TARGET},
    {"plugin:webview|create_webview_window", builtin_args::CREATE_WINDOW},
    {"plugin:webview|get_all_webviews", {}},
    {"plugin:webview|webview_position", builtin_args::WINDOW},
    {"plugin:webview|webview_size", builtin_args::WINDOW},
    {"plugin:window|available_monitors", builtin_args::WINDOW},
    {"plugin:window|close", builtin_args::WINDOW},
    {"plugin:window|current_monitor", builtin_args::WINDOW},
    {"plugin:window|cursor_position", builtin_args::WINDOW},
    {"plugin:window|get_all_windows", {}},
    {"plugin:window|inner_position", builtin_args::WINDOW},
    {"plugin:window|inner_size", builtin_args::WINDOW},
    {"plugin:window|internal_toggle_maximize", builtin_args::WINDOW},
    {"plugin:window|is_always_on_top", builtin_args::WINDOW},
    {"plugin:window|is_closable", builtin_args::WINDOW},
    {"plugin:window|is_decorated", builtin_args::WINDOW},
    {"plugin:window|is_enabled", builtin_args::WINDOW},
    {"plugin:window|is_focused", builtin_args::WINDOW},
    {"plugin:window|is_fullscreen", builtin_args::WINDOW},
    {"plugin:window|is_maximizable", builtin_args::WINDOW},
    {"plugin:window|is_maximized", builtin_args::WINDOW},
    {"plugin:window|is_minimized", builtin_args::WINDOW},
    {"plugin:window|is_resizable", builtin_args::WINDOW},
    {"plugin:window|is_visible", builtin_args::WINDOW},
    {"plugin:window|maximize", builtin_args::WINDOW},
    {"plugin:window|minimize", builtin_args::WINDOW},
    {"plugin:window|monitor_from_point", builtin_args::POINT},
    {"plugin:window|outer_position", builtin_args::WINDOW},
    {"plugin:window|outer_size", builtin_args::WINDOW},
    {"plugin:window|primary_monitor", builtin_args::WINDOW},
    {"plugin:window|scale_factor", builtin_args::WINDOW},
    {"plugin:window|set_focus", builtin_args::WINDOW},
    {"plugin:window|start_dragging", builtin_args::WINDOW},
    {"plugin:window|start_resize_dragging", builtin_args::RESIZE_DRAG},
    {"plugin:window|title", builtin_args::WINDOW},
    {"plugin:window|toggle_maximize", builtin_args::WINDOW},
    {"plugin:window|unmaximize", builtin_args::WINDOW},
};

static_assert(std::ranges::adjacent_find(BUILTIN_COMMANDS, std::ranges::greater_equal{}, &BuiltinCommand::key) ==
                  std::end(BUILTIN_COMMANDS),
              "BUILTIN_COMMANDS: keys in byte order, each once");

// The row for `key`, or null when the shell has no body for it.
constexpr const BuiltinCommand* find_builtin(std::string_view key) {
  auto it = std::ranges::lower_bound(BUILTIN_COMMANDS, key, {}, &BuiltinCommand::key);
  return it != std::end(BUILTIN_COMMANDS) && it->key == key ? it : nullptr;
}

namespace builtin_detail {
constexpr bool declares(std::span<const BuiltinArg> args, std::string_view key) {
  return std::ranges::any_of(args, [&](const BuiltinArg& a) { return a.key == key || declares(a.fields, key); });
}
}  // namespace builtin_detail

// An argument key as the shell's bodies read it. Made from a literal at compile time, and only from a
// key some row declares, so a misspelt or unlisted key does not build.
struct BuiltinKey {
  std::string_view name;
  consteval BuiltinKey(const char* key) : name(key) {
    if (!std::ranges::any_of(BUILTIN_COMMANDS, [&](const BuiltinCommand& c) { return builtin_detail::declares(c.args, name); }))
      throw "argument key missing from BUILTIN_COMMANDS";
  }
};

}  // namespace tw::shell
