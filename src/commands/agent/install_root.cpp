#include "commands/agent/install_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

// A path that text checks refuse: the cause, else none.
std::optional<std::string> refused_text(const std::string& root) {
  // A NUL would cut the path short at the system calls; a line break has no place in a folder name
  // that later lands in PATH and logs.
  if (root.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return std::string("安装目录不能包含空字符或换行符");
  if (!is_utf8(root)) return std::string("安装目录不是有效的 UTF-8 文本");
  return std::nullopt;
}

// `dir` is a real folder of ours that nobody else may write to. A folder a deployment made keeps
// the group write of the umask it was made under until the record takes it off.
bool ours_alone(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  mode_t open = st.st_mode & 022;
  if (open == S_IWGRP && is_deployment_folder(dir)) open = 0;
  return open == 0;
}

// The folder above `root` that everyone may write to (sticky or not), if any: whatever is made in it
// can be gone after a restart and made again by someone else. The folders above the home folder are
// the system's, trusted as the home folder itself is.
std::optional<fs::path> shared_folder_above(const fs::path& root) {
  std::optional<fs::path> home;
  if (auto h = home_dir(); h && fs::path(*h).is_absolute()) {
    std::error_code ec;
    if (auto real = fs::canonical(*h, ec); !ec) home = real;
  }
  const bool in_home = home && path_is_within(root, *home);
  for (fs::path p = root.parent_path(); !p.empty(); p = p.parent_path()) {
    if (in_home && p != *home && path_is_within(*home, p)) break;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> check_install_root(const std::string& root) {
  using std::unexpected;
  if (trim(root).empty()) return unexpected("安装目录为空");
  if (auto refused = refused_text(root)) return unexpected(*refused);
  if (!fs::path(root).is_absolute()) return unexpected("安装目录必须是绝对路径: " + root);
  const fs::path normal = normal_root(root);
  // The folder itself, else the nearest one above it, where it will be created.
  fs::path existing = normal;
  while (!exists_nofollow(existing) && existing.has_relative_path()) existing = existing.parent_path();
  const std::string not_usable = (existing == normal ? "安装目录不是文件夹: " : "无法创建安装目录: ") + normal.string();
  // Resolved through links once, here: what is recorded, listed and removed later is the real folder.
  std::error_code ec;
  const fs::path real_existing = fs::canonical(existing, ec);
  if (ec || !fs::is_directory(fs::status(real_existing, ec))) return unexpected(not_usable);
  const fs::path real = normal_root(existing == normal ? real_existing : real_existing / normal.lexically_relative(existing));
  if (auto refused = refused_text(real.string())) return unexpected(*refused + ": " + lossy_utf8(real.string()));
  // The deployment would write into this program's own data there (and the downloads be refused).
  if (refuse_own_data_dir(real) || refuse_own_data_dir(real / "tools", true) || refuse_own_data_dir(real / "downloads", true))
    return unexpected("不允许写入本程序的数据目录 " + normal.string());
  if (::access(real_existing.c_str(), W_OK | X_OK) != 0)
    return unexpected(fmt::format("安装目录不可写: {} ({})", existing.string(), os_error_text(errno)));
  if (auto shared = shared_folder_above(real))
    return unexpected(fmt::format("安装目录位于所有用户都可写入的文件夹 {} 中，请选择仅当前用户可写的文件夹: {}",
                                  shared->string(), normal.string()));
  const bool private_enough =
      existing == normal
          ? ours_alone(real) && only_we_can_create_in(real.parent_path()) && (!exists_nofollow(real / "tools") || ours_alone(real / "tools"))
          : only_we_can_create_in(real_existing);
  if (!private_enough) return unexpected("安装目录可被其他用户修改，请选择仅当前用户可写的文件夹: " + normal.string());
  return real;
}

std::expected<fs::path, std::string> record_install_root(const std::string& root) {
  auto fail = [](const std::string& cause) { return std::unexpected("记录安装目录失败: " + cause); };
  auto checked = check_install_root(root);
  if (!checked) return fail(checked.error());
  // Only now that the root is accepted: the folders the downloads made there follow the umask and,
  // being the deployment's, can be made the user's alone.
  make_deployment_folders_private(*checked);
  if (auto k = platform::create_registry_key(Hive::current_user, MAKER_REGISTRY_KEY); !k) return fail(k.error());
  const std::string stored = checked->string();
  if (auto w = platform::write_registry_value(Hive::current_user, MAKER_REGISTRY_KEY, kInstallRootValue,
                                              RegValue::string(stored));
      !w)
    return fail(w.error());
  return *checked;
}

std::expected<UniqueFd, RootRefusal> open_private_root(const fs::path& recorded) {
  const fs::path root = normal_root(recorded);
  const uid_t me = ::geteuid();
  bool others_can_write = false;
  auto opened = open_dir_nofollow(root, [&](const fs::path& dir, const struct stat& st) {
    // Above it: ours or root's, and only a sticky folder open to others (nobody can swap what we made
    // there); the root itself: ours alone.
    const bool ok = dir == root ? st.st_uid == me && !(st.st_mode & 022)
                                : (st.st_uid == me || st.st_uid == 0) && (!(st.st_mode & 022) || (st.st_mode & S_ISVTX));
    others_can_write = !ok;
    return ok ? 0 : EPERM;
  });
  if (!opened) {
    const int err = opened.error();
    if (err == ENOENT || err == ENOTDIR) return std::unexpected(RootRefusal{true, ""});
    if (err == ELOOP) return std::unexpected(RootRefusal{false, "路径中有链接"});
    if (others_can_write) return std::unexpected(RootRefusal{false, "可被其他用户修改"});
    return std::unexpected(RootRefusal{false, os_error_text(err)});
  }
  struct stat st {};
  if (::fstatat(opened->get(), "tools", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(RootRefusal{false, "路径中有链接"});
    if (!S_ISDIR(st.st_mode) || st.st_uid != me || (st.st_mode & 022))
      return std::unexpected(RootRefusal{false, "可被其他用户修改"});
  }
  return std::move(*opened);
}

void forget_install_root() {
  if (!platform::registry_key_exists(Hive::current_user, MAKER_REGISTRY_KEY)) return;
  (void)platform::delete_registry_value(Hive::current_user, MAKER_REGISTRY_KEY, kInstallRootValue);
}

}  // namespace tw
