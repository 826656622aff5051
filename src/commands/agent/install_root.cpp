#include "commands/agent/install_root.hpp"

#include <algorithm>

#include "lib/app_info.hpp"
#include "platform/registry.hpp"
#include "support/fs.hpp"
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

std::expected<void, std::string> record_install_root(const std::string& root) {
  auto fail = [](const std::string& cause) { return std::unexpected("记录安装目录失败: " + cause); };
  if (trim(root).empty()) return fail("安装目录为空");
  if (!is_utf8(root)) return fail("安装目录不是有效的 UTF-8 文本");
  if (!fs::path(root).is_absolute()) return fail("安装目录必须是绝对路径: " + root);
  if (auto k = platform::create_registry_key(Hive::current_user, MAKER_REGISTRY_KEY); !k) return fail(k.error());
  const std::string stored = normal_root(root).string();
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
