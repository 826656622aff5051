#pragma once
// The desktop's Secret Service (through libsecret), where the session has one. Each call answers an
// error when no service can be reached, so the caller can fall back to its own private file.
#include <expected>
#include <optional>
#include <string>

namespace tw::platform {

// Whether the environment names a session bus; none is ever started for this.
bool keyring_may_be_reachable();
std::expected<std::optional<std::string>, std::string> keyring_get(const std::string& key);
std::expected<void, std::string> keyring_set(const std::string& key, const std::string& value);
// A missing item is no error.
std::expected<void, std::string> keyring_delete(const std::string& key);

}  // namespace tw::platform
