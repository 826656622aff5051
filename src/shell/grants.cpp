/*
 * GRANTS maps each built-in command key to the grant records that allow it. lookup_grants finds a
 * key by binary search and keeps the records that match the caller's locality and labels.
 * decide_call turns an empty or non-empty result into a refusal or a route. Commands without the
 * "plugin:" prefix need no table entry but run only for local pages. is_local_uri and
 * shell_open_allowed are separate checks on an address.
 */
#include "shell/grants.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <regex>

namespace tw::shell {

namespace {

constexpr const char* MAIN_ONLY[] = {"main"};
// Local, window pattern "main", no web-view patterns: only the window label can make this record
// match.
constexpr CommandGrant MAIN_LOCAL{true, MAIN_ONLY, {}};
// Keys granted by their default set and again by their own permission carry two equal records.
constexpr CommandGrant ONCE[] = {MAIN_LOCAL};
// lookup_grants returns both records for such a key; decide_call only tests for emptiness, so a
// doubled key is decided like a single one.
constexpr CommandGrant TWICE[] = {MAIN_LOCAL, MAIN_LOCAL};

// Byte order of the keys; a test keeps it so.
constexpr GrantEntry GRANTS[] = {
    {"plugin:app|bundle_type", ONCE},
    {"plugin:app|identifier", ONCE},
    {"plugin:app|name", ONCE},
    {"plugin:app|register_listener", ONCE},
    {"plugin:app|remove_listener", ONCE},
    {"plugin:app|shell_version", ONCE},
    {"plugin:app|version", ONCE},
    {"plugin:dialog|ask", ONCE},
    {"plugin:dialog|confirm", ONCE},
    {"plugin:dialog|message", ONCE},
    {"plugin:dialog|open", ONCE},
    {"plugin:dialog|save", ONCE},
    {"plugin:event|emit", ONCE},
    {"plugin:event|emit_to", ONCE},
    {"plugin:event|listen", ONCE},
    {"plugin:event|unlisten", ONCE},
    {"plugin:image|from_bytes", ONCE},
    {"plugin:image|from_path", ONCE},
    {"plugin:image|new", ONCE},
    {"plugin:image|rgba", ONCE},
    {"plugin:image|size", ONCE},
    {"plugin:menu|append", ONCE},
    {"plugin:menu|create_default", ONCE},
    {"plugin:menu|get", ONCE},
    {"plugin:menu|insert", ONCE},
    {"plugin:menu|is_checked", ONCE},
    {"plugin:menu|is_enabled", ONCE},
    {"plugin:menu|items", ONCE},
    {"plugin:menu|new", ONCE},
    {"plugin:menu|popup", ONCE},
    {"plugin:menu|prepend", ONCE},
    {"plugin:menu|remove", ONCE},
    {"plugin:menu|remove_at", ONCE},
    {"plugin:menu|set_accelerator", ONCE},
    {"plugin:menu|set_as_app_menu", ONCE},
    {"plugin:menu|set_as_help_menu_for_nsapp", ONCE},
    {"plugin:menu|set_as_window_menu", ONCE},
    {"plugin:menu|set_as_windows_menu_for_nsapp", ONCE},
    {"plugin:menu|set_checked", ONCE},
    {"plugin:menu|set_enabled", ONCE},
    {"plugin:menu|set_icon", ONCE},
    {"plugin:menu|set_text", ONCE},
    {"plugin:menu|text", ONCE},
    {"plugin:path|basename", ONCE},
    {"plugin:path|dirname", ONCE},
    {"plugin:path|extname", ONCE},
    {"plugin:path|is_absolute", ONCE},
    {"plugin:path|join", ONCE},
    {"plugin:path|normalize", ONCE},
    {"plugin:path|resolve", ONCE},
    {"plugin:path|resolve_directory", ONCE},
    {"plugin:resources|close", ONCE},
    {"plugin:shell|open", ONCE},
    {"plugin:tray|get_by_id", ONCE},
    {"plugin:tray|new", ONCE},
    {"plugin:tray|remove_by_id", ONCE},
    {"plugin:tray|set_icon", ONCE},
    {"plugin:tray|set_icon_as_template", ONCE},
    {"plugin:tray|set_menu", ONCE},
    {"plugin:tray|set_show_menu_on_left_click", ONCE},
    {"plugin:tray|set_temp_dir_path", ONCE},
    {"plugin:tray|set_title", ONCE},
    {"plugin:tray|set_tooltip", ONCE},
    {"plugin:tray|set_visible", ONCE},
    {"plugin:webview|create_webview_window", ONCE},
    {"plugin:webview|get_all_webviews", TWICE},
    {"plugin:webview|internal_toggle_devtools", ONCE},
    {"plugin:webview|webview_position", ONCE},
    {"plugin:webview|webview_size", ONCE},
    {"plugin:window|available_monitors", ONCE},
    {"plugin:window|close", ONCE},
    {"plugin:window|current_monitor", ONCE},
    {"plugin:window|cursor_position", ONCE},
    {"plugin:window|get_all_windows", ONCE},
    {"plugin:window|inner_position", ONCE},
    {"plugin:window|inner_size", ONCE},
    {"plugin:window|internal_toggle_maximize", ONCE},
    {"plugin:window|is_always_on_top", ONCE},
    {"plugin:window|is_closable", ONCE},
    {"plugin:window|is_decorated", ONCE},
    {"plugin:window|is_enabled", ONCE},
    {"plugin:window|is_focused", ONCE},
    {"plugin:window|is_fullscreen", ONCE},
    {"plugin:window|is_maximizable", ONCE},
    {"plugin:window|is_maximized", TWICE},
    {"plugin:window|is_minimizable", ONCE},
    {"plugin:window|is_minimized", ONCE},
    {"plugin:window|is_resizable", ONCE},
    {"plugin:window|is_visible", ONCE},
    {"plugin:window|maximize", ONCE},
    {"plugin:window|minimize", ONCE},
    {"plugin:window|monitor_from_point", ONCE},
    {"plugin:window|outer_position", ONCE},
    {"plugin:window|outer_size", ONCE},
    {"plugin:window|primary_monitor", ONCE},
    {"plugin:window|scale_factor", ONCE},
    {"plugin:window|set_focus", ONCE},
    {"plugin:window|start_dragging", ONCE},
    {"plugin:window|start_resize_dragging", ONCE},
    {"plugin:window|theme", ONCE},
    {"plugin:window|title", ONCE},
    {"plugin:window|toggle_maximize", ONCE},
    {"plugin:window|unmaximize", ONCE},
};

// fnmatch needs a NUL-terminated string, hence the copy; with flags 0 the pattern must match the
// whole label, so "main" does not match "main2".
bool pattern_matches(const char* pattern, std::string_view label) {
  std::string l(label);
  return fnmatch(pattern, l.c_str(), 0) == 0;
}

bool any_matches(std::span<const char* const> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const char* p) { return pattern_matches(p, label); });
}

}  // namespace

std::span<const GrantEntry> grant_table() { return GRANTS; }

std::vector<CommandGrant> lookup_grants(std::string_view key, std::string_view window_label,
                                        std::string_view webview_label, bool local) {
  std::vector<CommandGrant> out;
  // lower_bound is correct only because GRANTS is sorted by byte order; a key placed out of order
  // can be missed and so refused.
  auto it = std::lower_bound(std::begin(GRANTS), std::end(GRANTS), key,
                             [](const GrantEntry& e, std::string_view k) { return e.key < k; });
  if (it == std::end(GRANTS) || it->key != key) return out;
  for (const auto& g : it->grants) {
    // A local record never serves a remote page and the reverse; since every record here is local,
    // a remote page gets no grant for any key.
    if (g.local != local) continue;
    if (any_matches(g.webviews, webview_label) || any_matches(g.windows, window_label)) out.push_back(g);
  }
  return out;
}

std::expected<CallRoute, std::string> decide_call(std::string_view cmd, std::string_view window_label, bool local) {
  // The refusal names the command, for example "Command plugin:window|close not allowed by ACL".
  auto refused = [&] { return std::unexpected("Command " + std::string(cmd) + " not allowed by ACL"); };
  constexpr std::string_view prefix = "plugin:";
  if (cmd.starts_with(prefix)) {
    // Web views carry their window's label.
    if (lookup_grants(cmd, window_label, window_label, local).empty()) return refused();
    // "plugin:window|close" gives plugin "window" and command "close"; "plugin:a|b|c" gives "a"
    // and "b"; with no "|" the command stays empty.
    auto rest = cmd.substr(prefix.size());
    auto bar = rest.find('|');
    CallRoute route{CallRoute::builtin, {}, {}};
    route.plugin = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
      auto command = rest.substr(bar + 1);
      route.command = std::string(command.substr(0, command.find('|')));
    }
    return route;
  }
  // A command outside the plugin namespace needs no table entry, only a local caller, and is
  // routed as the app's own.
  if (!local) return refused();
  return CallRoute{CallRoute::own, {}, {}};
}

bool is_local_uri(std::string_view uri) {
  if (!uri.starts_with(APP_ORIGIN)) return false;
  auto rest = uri.substr(APP_ORIGIN.size());
  // The origin must end here: APP_ORIGIN followed by "/index.html", by "?x" or by nothing passes,
  // while APP_ORIGIN followed by ".example.com" or ":8080" fails although the prefix matched.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool shell_open_allowed(std::string_view target) {
  // ECMAScript \w is ASCII letters, digits and "_", as the rule means.
  static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", std::regex::ECMAScript);
  return std::regex_search(target.begin(), target.end(), rule);
}

}  // namespace tw::shell
