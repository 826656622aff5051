#include "commands/agent/install_root.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "lib/app_info.hpp"
#include "lib/deployment_files.hpp"
#include "platform/registry.hpp"
#include "support/fs.hpp"
#include "support/private_dir.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegValue;

fs::path normal_root(const fs::path& root) {
  fs::path p = root.lexically_normal();
  // "/a/b/" normalises to "/a/b/"; the stored form has no empty last element.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

std::optional<fs::path> default_install_root() {
  auto home = home_dir();
  if (!home || home->empty() || !fs::path(*home).is_absolute()) return std::nullopt;
  return normal_root(fs::path(*home) / "kvztidewell");
}

std::optional<fs::path> recorded_install_root() {
  auto v = platform::read_registry_value(Hive::current_user, MAKER_REGISTRY_KEY, kInstallRootValue);
  if (!v || !*v || (*v)->type != platform::RegType::sz) return std::nullopt;
  const std::string& text = (*v)->text;
  // A hand-edited record must not aim lookups or removals at the working directory.
  if (text.empty() || !is_utf8(text) || !fs::path(text).is_absolute()) return std::nullopt;
  return normal_root(text);
}

std::vector<fs::path> install_roots() {
  std::vector<fs::path> roots;
  for (const auto& r : {recorded_install_root(), default_install_root()})
    if (r && std::find(roots.begin(), roots.end(), *r) == roots.end()) roots.push_back(*r);
  return roots;
}

bool install_root_is_private(const fs::path& root) {
  std::error_code ec;
  const fs::path tools = root / "tools";
  return only_we_can_write(root) && (!fs::exists(fs::symlink_status(tools, ec)) || only_we_can_write(tools));
}

std::expected<fs::path, std::string> check_install_root(const std::string& root) {
  using std::unexpected;
  if (trim(root).empty()) return unexpected("安装目录为空");
  // A NUL would cut the path short at the system calls; a line break has no place in a folder name
  // that later lands in PATH and logs.
  if (root.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return unexpected(std::string("安装目录不能包含空字符或换行符"));
  if (!is_utf8(root)) return unexpected("安装目录不是有效的 UTF-8 文本");
  if (!fs::path(root).is_absolute()) return unexpected("安装目录必须是绝对路径: " + root);
  const fs::path normal = normal_root(root);
  // The folder itself, else the nearest one above it, where it will be created.
  fs::path existing = normal;
  std::error_code ec;
  while (!fs::exists(fs::status(existing, ec)) && existing.has_relative_path()) existing = existing.parent_path();
  if (!fs::is_directory(fs::status(existing, ec)))
    return unexpected((existing == normal ? "安装目录不是文件夹: " : "无法创建安装目录: ") + normal.string());
  if (::access(existing.c_str(), W_OK | X_OK) != 0)
    return unexpected(fmt::format("安装目录不可写: {} ({})", existing.string(), os_error_text(errno)));
  const bool private_enough = existing == normal ? install_root_is_private(normal) : only_we_can_create_in(existing);
  if (!private_enough) return unexpected("安装目录可被其他用户修改，请选择仅当前用户可写的文件夹: " + normal.string());
  return normal;
}

std::expected<void, std::string> record_install_root(const std::string& root) {
  auto fail = [](const std::string& cause) { return std::unexpected("记录安装目录失败: " + cause); };
  // The folders the downloads made follow the umask; being ours, they can be made ours alone.
  if (root.find('\0') == std::string::npos && fs::path(root).is_absolute()) make_deployment_folders_private(root);
  auto checked = check_install_root(root);
  if (!checked) return fail(checked.error());
  if (auto k = platform::create_registry_key(Hive::current_user, MAKER_REGISTRY_KEY); !k) return fail(k.error());
  const std::string stored = checked->string();
  if (auto w = platform::write_registry_value(Hive::current_user, MAKER_REGISTRY_KEY, kInstallRootValue,
                                              RegValue::string(stored));
      !w)
    return fail(w.error());
  return {};
}

void forget_install_root() {
  if (!platform::registry_key_exists(Hive::current_user, MAKER_REGISTRY_KEY)) return;
  (void)platform::delete_registry_value(Hive::current_user, MAKER_REGISTRY_KEY, kInstallRootValue);
}

}  // namespace tw
