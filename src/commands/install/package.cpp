/*
 * Unpacks the Node.js runtime and the Tidewell package from local archives, then installs the
 * package with the runtime's npm. Both installs first refuse a bad destination. They then open a
 * DeploymentFolderWrite before creating the destination, so that what unpacking adds is listed for
 * the clean-up. The package install also unpacks an optional prebuilt-dependency archive into
 * package/, runs npm install --production there, and links the CLI globally with the prefix pinned
 * to the runtime's parent folder. Finally it adds the runtime folder to the user's PATH. Hard
 * failures return an error text, while npm troubles mostly only log.
 */
#include "commands/install/package.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "commands/install/archive.hpp"
#include "commands/install/paths.hpp"
#include "lib/deployment_files.hpp"
#include "lib/settings.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;

// error is written as JSON null when absent, so the key is always present.
nlohmann::ordered_json to_json(const InstallResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.success;
  j["path"] = r.path;
  j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
  return j;
}

namespace {

// The texts one caller uses for the failures of the shared extraction routines.
struct ExtractTexts {
  const char* open;
  const char* zip_read;
  const char* zip_extract;
  const char* tar;  // the whole-archive failure, or the listing that cannot start
};

// Picks the template by stage and kind. An open failure uses `open` whatever the kind; a zip read
// error uses zip_read, and any other zip stage uses zip_extract. Every tar.gz failure past open
// uses `tar`. For example, a zip failing in read with message m formats zip_read with m.
std::string failure_text(const ExtractTexts& t, ArchiveKind kind, const ExtractError& e) {
  const char* tmpl = e.stage == ExtractError::Stage::open ? t.open
                     : kind == ArchiveKind::zip
                         ? (e.stage == ExtractError::Stage::read ? t.zip_read : t.zip_extract)
                         : t.tar;
  return fmt::format(fmt::runtime(tmpl), e.message);
}

// Asked before anything is made: the destination's refusal.
std::expected<void, std::string> check_install_dir(const std::string& dir) {
  // Text that is not a valid path is reported as EINVAL, in the same form as an OS failure.
  if (!is_path_text(dir)) return std::unexpected("创建目录失败: " + os_error_text(EINVAL));
  // An archive may fill everything below its destination.
  if (auto refused = refuse_own_data_dir(dir, true)) return std::unexpected("创建目录失败: " + *refused);
  return {};
}

std::expected<void, std::string> create_install_dir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(fs::path(dir), ec);
  if (ec) return std::unexpected("创建目录失败: " + os_error_text(ec.value()));
  return {};
}

// True only for a non-empty path that exists after following links; an error counts as missing.
bool exists_followed(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(fs::path(p), ec);
}

// Output is made valid UTF-8 lossily, then cut by utf8_truncate to the 500 limit before logging.
std::string cut_output(std::string_view raw) { return std::string(utf8_truncate(lossy_utf8(raw), 500)); }

}  // namespace

// Counts node_modules entries and stops early. More than 50 counts as a prebuilt tree, so 51
// entries give true, while 50 entries or an unreadable folder give false.
bool has_prebuilt_dependencies(const std::string& node_modules_dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(node_modules_dir), ec)) return false;
  fs::directory_iterator it(fs::path(node_modules_dir), ec);
  if (ec) return false;
  std::size_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An iteration error ends the count with whatever was seen so far, which then answers false.
    if (ec) break;
    if (++count > 50) return true;
  }
  return false;
}

std::expected<InstallResult, std::string> silent_install_node(EventSink& sink, const std::string& archive_path,
                                                              const std::string& install_dir) {
  emit_log_line(sink, fmt::format("正在解压 Node.js 到 {} ...", install_dir));
  // Every refusal before anything is made.
  if (auto c = check_install_dir(install_dir); !c) return std::unexpected(c.error());
  ArchiveKind kind = archive_kind(archive_path);
  static const ExtractTexts texts{"打开文件失败: {}", "zip 读取失败: {}", "zip 解压失败: {}", "tar.gz 解压失败: {}"};
  // An unknown format is refused before any folder is created.
  if (kind == ArchiveKind::none) return std::unexpected("不支持的归档格式: " + archive_path);
  if (!is_path_text(archive_path)) return std::unexpected(fmt::format(fmt::runtime(texts.open), os_error_text(EINVAL)));
  DeploymentFolderWrite noted(install_dir);  // lists what the unpacking adds, for the clean-up
  if (auto c = create_install_dir(install_dir); !c) return std::unexpected(c.error());
  if (kind == ArchiveKind::tar_gz) {
    if (auto r = unpack_tar_gz(archive_path, install_dir); !r) return std::unexpected(failure_text(texts, kind, r.error()));
    emit_log_line(sink, "Node.js tar.gz 解压完成 ✅");
  } else {
    if (auto r = extract_zip(archive_path, install_dir); !r) return std::unexpected(failure_text(texts, kind, r.error()));
    emit_log_line(sink, "Node.js zip 解压完成 ✅");
  }
  auto node = find_node_program(install_dir);
  emit_log_line(sink, fmt::format("Node.js 安装完成: {}", node ? *node : std::string("未找到 node 二进制文件")));
  // Extraction worked but no node program was found. This is a result with success false, not an
  // error, so the caller receives the message as data.
  if (!node) return InstallResult{false, "", std::string("解压成功但未找到 node 二进制文件")};
  return InstallResult{true, *node, std::nullopt};
}

std::expected<InstallResult, std::string> silent_install_tidewell(EventSink& sink, const TidewellInstallRequest& req) {
  emit_log_line(sink, fmt::format("正在解压 Tidewell CLI 到 {} ...", req.install_dir));
  emit_log_line(sink, fmt::format("归档文件: {}", req.archive_path));
  std::error_code ec;
  // status follows links. An empty, non-path, unreadable or missing archive all get the same
  // not-found text.
  auto st = fs::status(fs::path(req.archive_path), ec);
  if (req.archive_path.empty() || !is_path_text(req.archive_path) || ec || !fs::exists(st))
    return std::unexpected("归档文件不存在: " + req.archive_path);
  auto size = fs::file_size(fs::path(req.archive_path), ec);
  // A size that cannot be read logs as 0.0 MB instead of failing. With 1048576 bytes per MB,
  // 3145728 bytes log as 3.0.
  emit_log_line(sink, fmt::format("文件大小: {:.1f} MB", ec ? 0.0 : double(size) / 1048576.0));
  // Every refusal before anything is made.
  if (auto c = check_install_dir(req.install_dir); !c) return std::unexpected(c.error());
  static const ExtractTexts package_texts{"打开文件失败: {}", "zip 读取失败: {}", "zip 解压失败: {}",
                                          "读取 tar 条目失败: {}"};
  ArchiveKind kind = archive_kind(req.archive_path);
  if (kind == ArchiveKind::none) return std::unexpected("不支持的归档格式: " + req.archive_path);
  // The Node.js program: the given one, else the first on PATH. npm's global install writes below
  // the runtime's own prefix.
  const bool given_node = exists_followed(req.node_path);
  // A node_path that does not exist falls back to the first node on PATH. The fallback is only
  // logged later, after extraction.
  const std::optional<std::string> node = given_node ? std::optional<std::string>(req.node_path) : find_in_path("node");
  std::optional<std::string> node_dir;
  if (node) node_dir = fs::path(*node).parent_path().string();
  // The runtime folder's parent is npm's global prefix, so a prefix inside the program's own data
  // folder is refused before anything is unpacked.
  if (node_dir && !node_dir->empty())
    if (auto refused = refuse_own_data_dir(fs::path(*node_dir).parent_path()))
      return std::unexpected("npm install -g 执行失败: " + *refused);
  DeploymentFolderWrite noted(req.install_dir);  // lists what the unpacking adds, for the clean-up
  if (auto c = create_install_dir(req.install_dir); !c) return std::unexpected(c.error());

  if (kind == ArchiveKind::tar_gz) {
    // Receives the event sink, unlike the dependency unpack below, which passes null.
    auto counts = unpack_tar_gz_counted(req.archive_path, req.install_dir, &sink);
    if (!counts) return std::unexpected(failure_text(package_texts, kind, counts.error()));
    emit_log_line(sink, fmt::format("Tidewell tar.gz 解压完成 ✅ (解压 {} 个文件, 跳过 {} 个)", counts->extracted,
                                    counts->skipped));
  } else {
    if (auto r = extract_zip(req.archive_path, req.install_dir); !r)
      return std::unexpected(failure_text(package_texts, kind, r.error()));
    emit_log_line(sink, "Tidewell zip 解压完成 ✅");
  }

  const std::string package_dir = join_text(req.install_dir, "package");
  if (req.deps_archive_path) {
    const std::string& deps = *req.deps_archive_path;
    // A missing deps archive or package folder only logs a warning, and the install continues
    // without the prebuilt dependencies.
    if (!exists_followed(deps)) {
      emit_log_line(sink, fmt::format("⚠️ 预置依赖文件不存在: {}，将回退至 npm install", deps));
    } else if (!exists_followed(package_dir)) {
      emit_log_line(sink, "⚠️ package 目录不存在，跳过预置依赖解压");
    } else {
      emit_log_line(sink, fmt::format("正在解压预置依赖到 {} ...", package_dir));
      static const ExtractTexts deps_texts{"打开依赖包失败: {}", "zip 读取失败: {}", "依赖 zip 解压失败: {}",
                                           "读取依赖包条目失败: {}"};
      ArchiveKind deps_kind = archive_kind(deps);
      if (deps_kind == ArchiveKind::tar_gz) {
        auto counts = unpack_tar_gz_counted(deps, package_dir, nullptr);
        if (!counts) return std::unexpected(failure_text(deps_texts, deps_kind, counts.error()));
        emit_log_line(sink, fmt::format("预置依赖解压完成 ✅ ({} 文件, 跳过 {})", counts->extracted, counts->skipped));
      } else if (deps_kind == ArchiveKind::zip) {
        if (auto r = extract_zip(deps, package_dir); !r)
          return std::unexpected(failure_text(deps_texts, deps_kind, r.error()));
        emit_log_line(sink, "预置依赖 zip 解压完成 ✅");
      }
    }
  }

  if (!given_node) {
    emit_log_line(sink, fmt::format("指定的 node 路径不存在: {}，尝试系统 PATH...", req.node_path));
    if (node) emit_log_line(sink, fmt::format("使用系统 Node.js: {}", *node));
    else emit_log_line(sink, "⚠️ 未找到可用的 Node.js，跳过 npm 全局安装");
  }

  const std::string npm = node_dir ? join_text(*node_dir, "npm") : std::string();
  // Both npm steps need npm beside node and an existing package folder. Otherwise only a message
  // is logged and the install still succeeds.
  if (node_dir && exists_followed(npm) && exists_followed(package_dir)) {
    // npm's PATH is taken before this installation registers the folder.
    std::string inherited = current_path_env();
    // node_dir goes in front of the inherited PATH, joined by ':'. For example, /opt/node/bin and
    // /usr/bin give /opt/node/bin:/usr/bin, and an empty inherited PATH gives just /opt/node/bin.
    std::string npm_path = node_dir->empty() ? inherited : inherited.empty() ? *node_dir : *node_dir + ":" + inherited;
    if (has_prebuilt_dependencies(join_text(package_dir, "node_modules")))
      emit_log_line(sink, "检测到预置依赖，正在补齐缺失依赖 (npm install --production)...");
    else
      emit_log_line(sink, "正在安装 Tidewell 依赖 (npm install --production)...");
    ProcessSpec deps_run;
    deps_run.program = npm;
    deps_run.args = {"install", "--production", "--no-audit", "--no-fund", "--registry=" + setting("NPM_MIRROR")};
    deps_run.cwd = fs::path(package_dir);
    deps_run.env_set["PATH"] = npm_path;
    auto deps_out = run_process(deps_run);
    // Failing to start npm, or a non-zero exit, only logs; the global link is still tried.
    if (!deps_out) {
      emit_log_line(sink, fmt::format("⚠️ npm install 执行失败: {}，尝试继续...", deps_out.error()));
    } else if (deps_out->exit_code != 0) {
      emit_log_line(sink, fmt::format("npm install 输出:\nstdout: {}\nstderr: {}", cut_output(deps_out->out),
                                      cut_output(deps_out->err)));
    } else {
      emit_log_line(sink, "依赖安装完成 ✅");
    }

    emit_log_line(sink, "正在全局链接 Tidewell CLI (npm install -g)...");
    ProcessSpec global_run;
    global_run.program = npm;
    // An absolute folder, so npm can never read the argument as a registry or git package name.
    global_run.args = {"install", "-g", fs::absolute(fs::path(package_dir), ec).string()};
    global_run.env_set["PATH"] = npm_path;
    // The runtime's own prefix, as the clean-up's uninstall uses: a user's npm configuration must not
    // send the links outside the deployment, where nothing would ever remove them.
    global_run.env_set["npm_config_prefix"] = fs::path(*node_dir).parent_path().string();
    auto global_out = run_process(global_run);
    // Unlike the dependency step, failing to start the global install is an error. A non-zero exit
    // only logs its stderr.
    if (!global_out) return std::unexpected("npm install -g 执行失败: " + global_out.error());
    if (global_out->exit_code != 0)
      emit_log_line(sink, fmt::format("npm install -g 输出: {}", cut_output(global_out->err)));
    else
      emit_log_line(sink, "Tidewell CLI 全局安装完成 ✅");
  } else {
    emit_log_line(sink, "npm 或 package 目录未找到，跳过全局安装");
  }

  // The shim is looked up whether or not npm ran; an empty path in the result means none was
  // found.
  auto shim = resolve_cli_shim(node_dir);
  emit_log_line(sink, fmt::format("Tidewell CLI 安装完成: {}", shim ? *shim : std::string("请稍后通过 tidewell --version 验证")));

  // PATH is only changed when a node program was found and its folder is a directory. A failure to
  // add it is logged, not returned.
  if (node && node_dir && !node_dir->empty() && fs::is_directory(fs::path(*node_dir), ec)) {
    emit_log_line(sink, fmt::format("正在将 {} 添加到系统 PATH...", *node_dir));
    if (auto added = add_to_user_path(sink, *node_dir); !added)
      emit_log_line(sink, fmt::format("⚠️ 自动设置 PATH 失败: {}，请手动添加", added.error()));
  }
  // Success is reported even when an npm step failed; the shim path, or empty text, is the only
  // sign of the outcome.
  return InstallResult{true, shim.value_or(""), std::nullopt};
}

}  // namespace tw
