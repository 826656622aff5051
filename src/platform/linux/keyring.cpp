/*
 * Stores, reads and clears secrets in the desktop Secret Service through libsecret's synchronous
 * calls. Each item is found by a single string attribute "key" under one fixed schema. Every call
 * first checks that the environment names a session bus and answers an error otherwise. Any GError
 * becomes an error text, which lets the caller fall back to its own file.
 */
#include "platform/keyring.hpp"

#include <libsecret/secret.h>

#include "support/fs.hpp"

namespace tw::platform {

namespace {

const SecretSchema* schema() {
  // Built once and shared. The entry with a null name ends the attribute list, and the trailing
  // zeros and nulls fill the schema's reserved fields.
  static const SecretSchema s = {"com.tidewelltool.SecureStore",
                                 SECRET_SCHEMA_NONE,
                                 {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_error(GError* err) {
  // Frees the error it is handed. A null error, as when a store fails without setting one, still
  // yields a generic text.
  std::string text = err && err->message ? err->message : "Secret Service unavailable";
  if (err) g_error_free(err);
  return text;
}

}  // namespace

bool keyring_may_be_reachable() {
  auto bus = env_var("DBUS_SESSION_BUS_ADDRESS");
  return bus && !bus->empty();
}

std::expected<std::optional<std::string>, std::string> keyring_get(const std::string& key) {
  if (!keyring_may_be_reachable()) return std::unexpected(std::string("no session bus"));
  GError* err = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &err, "key", key.c_str(), nullptr);
  if (err) return std::unexpected(take_error(err));
  if (!value) return std::optional<std::string>{};
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>{std::move(out)};
}

std::expected<void, std::string> keyring_set(const std::string& key, const std::string& value) {
  if (!keyring_may_be_reachable()) return std::unexpected(std::string("no session bus"));
  GError* err = nullptr;
  std::string label = "TidewellTool: " + key;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                           &err, "key", key.c_str(), nullptr);
  if (!ok || err) return std::unexpected(take_error(err));
  return {};
}

std::expected<void, std::string> keyring_delete(const std::string& key) {
  if (!keyring_may_be_reachable()) return std::unexpected(std::string("no session bus"));
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "key", key.c_str(), nullptr);
  if (err) return std::unexpected(take_error(err));
  return {};
}

}  // namespace tw::platform
