#pragma once
// A small per-user store for secrets the page must keep between runs (the sign-in token), kept out
// of the web view's storage: one JSON file readable by the user alone.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// $XDG_DATA_HOME/TidewellTool/secure-store.json, else ~/.local/share/TidewellTool/secure-store.json.
std::filesystem::path secure_store_path();
std::expected<std::optional<std::string>, std::string> secure_store_get(const std::string& key);
std::expected<void, std::string> secure_store_set(const std::string& key, const std::string& value);
std::expected<void, std::string> secure_store_delete(const std::string& key);

}  // namespace tw
