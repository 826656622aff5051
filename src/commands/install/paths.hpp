#pragma once
// The user's PATH: the per-user registry value (HKCU "Environment", value "Path", entries joined
// with ';' as the value has always been written) and this process's PATH (':' separated), plus
// program lookups on PATH.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/events.hpp"

namespace tw {

inline constexpr const char* kUserEnvironmentKey = "Environment";
inline constexpr const char* kUserPathValue = "Path";
inline constexpr char kRegistryPathSeparator = ';';

// Unicode lower case (simple case mapping), for comparing PATH entries and process paths.
std::string unicode_lower(std::string_view text);

// Normalised form of a registry PATH entry for equality: trimmed, trailing '\' and '/' removed,
// lower-cased.
std::string normalize_path_entry(std::string_view entry);

// The new registry value after adding `dir`, or none when an equal entry is already there.
std::optional<std::string> path_value_with(std::string_view old_value, std::string_view dir);

// Appends `dir` to the user's registry Path unless an equal entry is there (expandable values stay
// expandable), puts it in front of this process's PATH unless PATH already contains it, and answers
// whether it was added. Sends its own "deploy:log" lines.
std::expected<bool, std::string> add_to_user_path(EventSink& sink, const std::string& dir);

// `dir` must be an existing directory; its canonical form goes through add_to_user_path.
std::expected<bool, std::string> ensure_path_env(EventSink& sink, const std::string& dir);

// The first <piece>/<name> on this process's PATH that is an executable file (links followed).
std::optional<std::string> find_in_path(std::string_view name);

// <dir>/tidewell when it exists, else the first tidewell on PATH.
std::optional<std::string> resolve_cli_shim(const std::optional<std::string>& dir);

}  // namespace tw
