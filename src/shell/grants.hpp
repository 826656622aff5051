#pragma once
// Which page may call what: the compiled-in grants of the shell's built-in commands and the rule
// that decides every call before it runs. Pure functions, no window needed.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

// One resolved grant. Every grant of this program is for local pages of window "main".
struct CommandGrant {
  bool local = true;                        // matches local pages (false: remote pages)
  std::span<const char* const> windows;     // window-label patterns, shell wildcards, whole label
  std::span<const char* const> webviews;    // web-view-label patterns
};

struct GrantEntry {
  std::string_view key;                     // "plugin:<plugin>|<command>", compared byte for byte
  std::span<const CommandGrant> grants;     // one record per permission that grants the key
};

// The table in byte order of its keys.
std::span<const GrantEntry> grant_table();

// The grants for `key` that match the calling page; empty means no grant.
std::vector<CommandGrant> lookup_grants(std::string_view key, std::string_view window_label,
                                        std::string_view webview_label, bool local);

// Where a call that passed the check goes.
struct CallRoute {
  enum Kind { builtin, own } kind = own;
  std::string plugin;    // builtin: text between "plugin:" and the first "|"
  std::string command;   // builtin: text after that "|", up to a further "|"
};

// The decision on one call. The error is the page's answer: "Command {} not allowed by ACL".
std::expected<CallRoute, std::string> decide_call(std::string_view cmd, std::string_view window_label, bool local);

// The application's own origin: pages at tidewell://localhost/ are the only local ones.
inline constexpr std::string_view APP_SCHEME = "tidewell";
inline constexpr std::string_view APP_ORIGIN = "tidewell://localhost";
bool is_local_uri(std::string_view uri);

// The shell plugin's rule for what it may open: ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allowed(std::string_view target);

}  // namespace tw::shell
