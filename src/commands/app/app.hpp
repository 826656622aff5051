#pragma once
// The application's own small commands: greeting, home directory, folders, drives, autostart,
// version comparison and the page's private store.
#include <string>
#include <vector>

#include "lib/command_record.hpp"
#include "platform/system.hpp"

namespace tw {

// The JSON text of get_disk_info: most free space first, equal ones in table order.
std::string disk_info_json(const std::vector<platform::FixedDrive>& drives);

// Argument records: the payload's keys in table order. Commands of the same shape share one record
// (a `using` line), so changing it changes each of them.
struct GreetArgs {
  BorrowedText name;
  static constexpr auto fields() {
    using R = GreetArgs;
    return std::tuple{field("name", &R::name)};
  }
};
struct OpenDirectoryArgs {
  std::string path;
  static constexpr auto fields() {
    using R = OpenDirectoryArgs;
    return std::tuple{field("path", &R::path)};
  }
};
struct SetAutostartArgs {
  bool enabled = false;
  static constexpr auto fields() {
    using R = SetAutostartArgs;
    return std::tuple{field("enabled", &R::enabled)};
  }
};
struct CompareVersionsArgs {
  std::string a;
  std::string b;
  static constexpr auto fields() {
    using R = CompareVersionsArgs;
    return std::tuple{field("a", &R::a), field("b", &R::b)};
  }
};
struct SecureStoreGetArgs {
  std::string key;
  static constexpr auto fields() {
    using R = SecureStoreGetArgs;
    return std::tuple{field("key", &R::key)};
  }
};
struct SecureStoreSetArgs {
  std::string key;
  std::string value;
  static constexpr auto fields() {
    using R = SecureStoreSetArgs;
    return std::tuple{field("key", &R::key), field("value", &R::value)};
  }
};
using SecureStoreDeleteArgs = SecureStoreGetArgs;

// Command bodies, as the command table calls them.
Answer handle_greet(const GreetArgs& args, CommandEnv& env);
Answer handle_get_home_dir(const NoArgs& args, CommandEnv& env);
Answer handle_open_directory(const OpenDirectoryArgs& args, CommandEnv& env);
Answer handle_get_disk_info(const NoArgs& args, CommandEnv& env);
Answer handle_set_autostart(const SetAutostartArgs& args, CommandEnv& env);
Answer handle_get_autostart(const NoArgs& args, CommandEnv& env);
Answer handle_compare_versions(const CompareVersionsArgs& args, CommandEnv& env);
Answer handle_secure_store_get(const SecureStoreGetArgs& args, CommandEnv& env);
Answer handle_secure_store_set(const SecureStoreSetArgs& args, CommandEnv& env);
Answer handle_secure_store_delete(const SecureStoreDeleteArgs& args, CommandEnv& env);

}  // namespace tw
