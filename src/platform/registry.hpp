#pragma once
// Registry stand-in: one JSON file per hive, typed values, key and value names compared
// case-insensitively. Directory: $TIDEWELLTOOL_REGISTRY_DIR, else $XDG_CONFIG_HOME/TidewellTool/registry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

enum class Hive { current_user, local_machine };
enum class RegType { none, sz, expand_sz, multi_sz, dword, qword, binary };

struct RegValue {
  RegType type = RegType::sz;
  std::string text;                // sz, expand_sz, binary (raw bytes)
  std::vector<std::string> multi;  // multi_sz
  std::uint64_t number = 0;        // dword, qword

  static RegValue string(std::string s, RegType t = RegType::sz) { return {t, std::move(s), {}, 0}; }
  static RegValue dword(std::uint32_t n) { return {RegType::dword, {}, {}, n}; }
  bool is_string_type() const { return type == RegType::sz || type == RegType::expand_sz || type == RegType::multi_sz; }
};

// Errors carry the os-error style text ("... (os error N)").
// Reading from a key that does not exist fails (as opening it would); a missing value is nullopt.
std::expected<std::optional<RegValue>, std::string> read_registry_value(Hive hive, const std::string& key,
                                                                        const std::string& name);
bool registry_key_exists(Hive hive, const std::string& key);
// Creates the key (and the store) when missing.
std::expected<void, std::string> create_registry_key(Hive hive, const std::string& key);
std::expected<void, std::string> write_registry_value(Hive hive, const std::string& key, const std::string& name,
                                                      const RegValue& value);
// true when a value was removed.
std::expected<bool, std::string> delete_registry_value(Hive hive, const std::string& key, const std::string& name);

std::string registry_dir();

}  // namespace tw::platform
