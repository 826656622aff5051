/*
 * Keeps registry-style keys and typed values in one JSON file per hive, in a directory chosen from
 * environment variables. Every read loads the hive file afresh. Every write goes through modify,
 * which holds a per-hive lock file while it loads the document, applies an edit, and stores the
 * whole document back only if the edit succeeded. Keys are indexed by a case-folded,
 * backslash-separated form, and the caller's spelling is kept under "name". A hive whose file does
 * not exist reads as an empty "keys" object.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/fs.hpp"
#include "support/text.hpp"

namespace tw::platform {

namespace fs = std::filesystem;
using nlohmann::json;

// An empty variable counts as unset. For example, XDG_CONFIG_HOME=/x with no override gives
// /x/TidewellTool/registry.
std::string registry_dir() {
  if (auto d = env_var("TIDEWELLTOOL_REGISTRY_DIR"); d && !d->empty()) return *d;
  if (auto x = env_var("XDG_CONFIG_HOME"); x && !x->empty()) return *x + "/TidewellTool/registry";
  return home_dir().value_or(".") + "/.config/TidewellTool/registry";
}

namespace {

const char* hive_file(Hive h) { return h == Hive::current_user ? "HKEY_CURRENT_USER.json" : "HKEY_LOCAL_MACHINE.json"; }

// Maps every spelling of a key to one index: "Software/Foo\\" becomes "software\\foo".
std::string norm(const std::string& s) {
  std::string k = to_lower_ascii(s);
  for (char& c : k)
    if (c == '/') c = '\\';
  while (k.ends_with('\\')) k.pop_back();
  return k;
}

const char* type_name(RegType t) {
  switch (t) {
    case RegType::sz: return "REG_SZ";
    case RegType::expand_sz: return "REG_EXPAND_SZ";
    case RegType::multi_sz: return "REG_MULTI_SZ";
    case RegType::dword: return "REG_DWORD";
    case RegType::qword: return "REG_QWORD";
    case RegType::binary: return "REG_BINARY";
    case RegType::none: break;
  }
  return "REG_NONE";
}

// Any name outside the six listed types, "REG_NONE" included, yields none.
RegType type_from(const std::string& n) {
  for (RegType t : {RegType::sz, RegType::expand_sz, RegType::multi_sz, RegType::dword, RegType::qword, RegType::binary})
    if (n == type_name(t)) return t;
  return RegType::none;
}

// Dword and qword values are written as numbers and multi_sz as an array; every other type, binary
// included, is written from text.
json to_json(const std::string& name, const RegValue& v) {
  json j = {{"name", name}, {"type", type_name(v.type)}};
  switch (v.type) {
    case RegType::multi_sz: j["data"] = v.multi; break;
    case RegType::dword:
    case RegType::qword: j["data"] = v.number; break;
    default: j["data"] = v.text; break;
  }
  return j;
}

// A value whose type is missing or unknown becomes none. Data that does not fit the type is not
// coerced: a REG_DWORD with string data "5" gets text "5" and number 0, and a negative number is
// dropped.
RegValue from_json(const json& j) {
  RegValue v;
  v.type = type_from(j.value("type", ""));
  // Missing data acts as null, which matches no branch below.
  const json& d = j.contains("data") ? j["data"] : json();
  if (v.type == RegType::multi_sz && d.is_array()) {
    for (const auto& e : d)
      if (e.is_string()) v.multi.push_back(e.get<std::string>());
  } else if ((v.type == RegType::dword || v.type == RegType::qword) && d.is_number_unsigned()) {
    v.number = d.get<std::uint64_t>();
  } else if (d.is_string()) {
    v.text = d.get<std::string>();
  }
  return v;
}

std::expected<json, std::string> load(Hive h) {
  fs::path p = fs::path(registry_dir()) / hive_file(h);
  std::error_code ec;
  // A failed existence check also lands here, so the hive reads as empty rather than failing.
  if (!fs::exists(p, ec)) return json{{"keys", json::object()}};
  auto text = read_file(p);
  if (!text) return std::unexpected(text.error());
  // Parsed without exceptions; bad JSON shows up as a discarded value.
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("注册表文件已损坏: " + p.string());
  // Readers can then index "keys" without further checks.
  if (!j.contains("keys") || !j["keys"].is_object()) j["keys"] = json::object();
  return j;
}

std::expected<void, std::string> store(Hive h, const json& j) {
  fs::path dir = registry_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  // Written pretty-printed with owner-only permissions through write_file_atomic.
  return write_file_atomic(dir / hive_file(h), j.dump(2), 0600);
}

template <class F>
auto modify(Hive h, F&& f) -> decltype(f(std::declval<json&>())) {
  fs::path dir = registry_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  // Checked before the lock is taken, so an unwritable directory fails with the OS error text.
  if (::access(dir.c_str(), W_OK) != 0) return std::unexpected(os_error_text(errno));
  FileLock lock(dir / (std::string(hive_file(h)) + ".lock"));  // one read-modify-write at a time
  auto j = load(h);
  if (!j) return std::unexpected(j.error());
  auto r = f(*j);
  // A failed edit returns before store, leaving the hive file untouched.
  if (!r) return r;
  if (auto s = store(h, *j); !s) return std::unexpected(s.error());
  return r;
}

}  // namespace

bool registry_key_exists(Hive hive, const std::string& key) {
  auto j = load(hive);
  // A hive that cannot be loaded, such as a corrupt file, reports false.
  return j && (*j)["keys"].contains(norm(key));
}

std::expected<std::optional<RegValue>, std::string> read_registry_value(Hive hive, const std::string& key,
                                                                        const std::string& name) {
  auto j = load(hive);
  if (!j) return std::unexpected(j.error());
  auto& keys = (*j)["keys"];
  auto k = norm(key);
  // A missing key is an error, while a missing value in an existing key is an empty optional.
  if (!keys.contains(k)) return std::unexpected(os_error_text(ENOENT));
  auto& values = keys[k]["values"];
  auto n = to_lower_ascii(name);
  if (!values.is_object() || !values.contains(n)) return std::optional<RegValue>{};
  return std::optional<RegValue>{from_json(values[n])};
}

std::expected<void, std::string> create_registry_key(Hive hive, const std::string& key) {
  return modify(hive, [&](json& j) -> std::expected<void, std::string> {
    auto k = norm(key);
    // An existing key is left as it is, so its stored spelling stays the first one given.
    if (!j["keys"].contains(k)) j["keys"][k] = {{"name", key}, {"values", json::object()}};
    return {};
  });
}

std::expected<void, std::string> write_registry_value(Hive hive, const std::string& key, const std::string& name,
                                                      const RegValue& value) {
  return modify(hive, [&](json& j) -> std::expected<void, std::string> {
    auto k = norm(key);
    if (!j["keys"].contains(k)) j["keys"][k] = {{"name", key}, {"values", json::object()}};
    // Replaces any value whose name differs only in case; the entry keeps this call's spelling.
    j["keys"][k]["values"][to_lower_ascii(name)] = to_json(name, value);
    return {};
  });
}

std::expected<bool, std::string> delete_registry_value(Hive hive, const std::string& key, const std::string& name) {
  return modify(hive, [&](json& j) -> std::expected<bool, std::string> {
    auto k = norm(key);
    // False is still a success, so modify rewrites the unchanged document.
    if (!j["keys"].contains(k)) return false;
    auto& values = j["keys"][k]["values"];
    return values.erase(to_lower_ascii(name)) > 0;
  });
}

}  // namespace tw::platform
