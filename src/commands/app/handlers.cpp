// The commands whose bodies live in the application itself.
#include <sys/stat.h>

#include <algorithm>

#include "commands/app/app.hpp"
#include "lib/app_info.hpp"
#include "lib/secure_store.hpp"
#include "lib/version.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"
#include "support/fs.hpp"

namespace tw {

namespace {
// Registry path for the autostart value, named PRODUCT_NAME under the current user's hive; the get
// and set commands both use it.
constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
using platform::Hive;
}  // namespace

Answer handle_greet(const GreetArgs& args, CommandEnv&) {
  return ojson("你好, " + args.name.value + "! 欢迎使用 Tidewell!");
}

Answer handle_get_home_dir(const NoArgs&, CommandEnv&) {
  if (auto h = home_dir()) return ojson(*h);
  return std::unexpected(std::string("无法获取用户主目录"));
}

Answer handle_open_directory(const OpenDirectoryArgs& args, CommandEnv&) {
  const std::string& path = args.path;
  struct stat st {};
  // An empty path, text that fails is_path_text, or a path stat cannot reach all give the same
  // "目录不存在" error before anything is opened.
  if (path.empty() || !is_path_text(path) || ::stat(path.c_str(), &st) != 0) return std::unexpected("目录不存在: " + path);
  if (auto r = platform::open_with_default_handler(path); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

std::string disk_info_json(const std::vector<platform::FixedDrive>& drives) {
  std::vector<platform::FixedDrive> sorted = drives;
  // Stable sort, descending by free space: drives with 10, 30a and 30b free bytes come out as 30a,
  // 30b, 10, so ties keep their input order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.free_bytes > b.free_bytes; });
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : sorted)
    list.push_back({{"free_bytes", d.free_bytes}, {"mount_point", d.mount_point}, {"total_bytes", d.total_bytes}});
  // If dump throws (nlohmann rejects invalid UTF-8 text, such as a mount point), the whole answer
  // becomes "[]" rather than an error.
  try {
    return list.dump();
  } catch (const std::exception&) {
    return "[]";
  }
}

Answer handle_get_disk_info(const NoArgs&, CommandEnv&) {
  // The answer is the JSON text as a string value, not a nested array, so the page must parse it
  // again.
  return ojson(disk_info_json(platform::list_fixed_drives()));
}

// On Linux the Run value alone starts nothing at login: the switch is on when the desktop's login
// entry is there as well.
Answer handle_get_autostart(const NoArgs&, CommandEnv&) {
  auto v = platform::read_registry_value(Hive::current_user, RUN_KEY, PRODUCT_NAME);
  // True only if the read succeeded, the value exists, it is a string type, and the login entry is
  // enabled too.
  return ojson(v && *v && (*v)->is_string_type() && platform::login_entry_enabled());
}

Answer handle_set_autostart(const SetAutostartArgs& args, CommandEnv&) {
  // The key is created even when disabling, so an unopenable registry is reported before anything
  // is removed.
  if (auto k = platform::create_registry_key(Hive::current_user, RUN_KEY); !k)
    return std::unexpected("打开注册表失败: " + k.error());
  if (!args.enabled) {
    (void)platform::delete_registry_value(Hive::current_user, RUN_KEY, PRODUCT_NAME);
    platform::remove_login_entry();
    return ojson(false);
  }
  auto exe = platform::executable_path();
  if (!exe) return std::unexpected("获取程序路径失败: " + exe.error());
  // The login entry is written first, and the Run value is written only after it succeeds.
  if (auto e = platform::write_login_entry(*exe); !e) return std::unexpected("写入自启动项失败: " + e.error());
  auto w = platform::write_registry_value(Hive::current_user, RUN_KEY, PRODUCT_NAME,
                                          platform::RegValue::string("\"" + *exe + "\""));
  if (!w) {
    platform::remove_login_entry();  // no login entry without its Run value
    return std::unexpected("写入注册表失败: " + w.error());
  }
  return ojson(true);
}

Answer handle_compare_versions(const CompareVersionsArgs& args, CommandEnv&) {
  return ojson(compare_version_texts(args.a, args.b));
}

Answer handle_secure_store_get(const SecureStoreGetArgs& args, CommandEnv&) {
  auto v = secure_store_get(args.key);
  if (!v) return std::unexpected(v.error());
  // A key with no stored value answers null, not an error.
  return *v ? ojson(**v) : ojson(nullptr);
}

Answer handle_secure_store_set(const SecureStoreSetArgs& args, CommandEnv&) {
  if (auto r = secure_store_set(args.key, args.value); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

Answer handle_secure_store_delete(const SecureStoreDeleteArgs& args, CommandEnv&) {
  if (auto r = secure_store_delete(args.key); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

}  // namespace tw
