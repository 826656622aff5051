#include "commands/network/upgrade.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "commands/agent/agent.hpp"
#include "commands/network/network.hpp"
#include "commands/network/stream.hpp"
#include "lib/app_info.hpp"
#include "support/fs.hpp"
#include "support/private_dir.hpp"
#include "support/hash.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;

std::string get_app_version() { return APP_VERSION; }

std::string get_platform_key() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x64";
#endif
}

// ---------------------------------------------------------------------------------------------
// The private download directory

namespace {
constexpr const char* kUpdateFolder = "tidewell-update";
}  // namespace

void remove_partial_downloads() {
  std::vector<fs::path> dirs;
  for (const auto& root : install_roots()) dirs.push_back(root / "downloads");
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (!ec) dirs.push_back(base / kUpdateFolder);
  remove_partial_downloads(dirs);
}

std::expected<std::string, std::string> get_temp_dir() {
  const std::string fail = "创建临时目录失败: ";
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(fail + os_error_text(ec.value()));
  fs::path dir = base / kUpdateFolder;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(fail + os_error_text(ec.value()));

  // The system temp directory is shared: the folder must be ours, private and a real directory,
  // or another local user could plant the installer we run.
  for (int round = 0; round < 3; ++round) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(fail + os_error_text(errno));
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(fail + os_error_text(errno));
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != ::geteuid()) return std::unexpected(fail + dir.string() + " 是其他用户的符号链接");
      if (::unlink(dir.c_str()) != 0) return std::unexpected(fail + os_error_text(errno));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fail + dir.string() + " 已存在且不是目录");
    if (st.st_uid != ::geteuid()) return std::unexpected(fail + dir.string() + " 属于其他用户");
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
      return std::unexpected(fail + os_error_text(errno));
    std::string text = dir.string();
    if (!is_utf8(text)) return std::unexpected(std::string("临时目录路径无效"));
    return text;
  }
  return std::unexpected(fail + dir.string() + " 无法建立");
}

// ---------------------------------------------------------------------------------------------
// The verified-installer record

namespace {

std::mutex& record_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string>& verified_record() {
  static std::map<std::string, std::string> m;
  return m;
}

fs::path marker_for(const fs::path& file) { return file.parent_path() / ("." + file.filename().string() + ".sha256"); }

std::optional<fs::path> canonical_of(const std::string& file_path) {
  std::error_code ec;
  fs::path p = fs::canonical(file_path, ec);
  if (ec) return std::nullopt;
  return p;
}

constexpr std::size_t kRecordKeyBytes = 32;

// The per-user secret that keys the markers, made on first use. Only this program's own data folder
// holds it, and no command may write there, so a marker cannot be forged by writing files.
std::optional<std::string> record_key(bool create) {
  fs::path file = app_data_dir() / "update-key";
  for (int round = 0; round < 2; ++round) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      std::string key(kRecordKeyBytes, '\0');
      bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 077) &&
                ::read(fd, key.data(), key.size()) == ssize_t(key.size());
      ::close(fd);
      if (ok) return key;
      return std::nullopt;
    }
    if (errno != ENOENT || !create) return std::nullopt;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another process made it first
      return std::nullopt;
    }
    std::string key(kRecordKeyBytes, '\0');
    bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) == 1 &&
              write_all(fd, key).has_value() && ::fsync(fd) == 0;
    ::close(fd);
    if (ok) return key;
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return std::nullopt;
}

// The keyed digest over the installer's canonical path, size and SHA-256.
std::string record_mac(const std::string& key, const fs::path& canonical, std::uint64_t size, const std::string& sha256) {
  std::string data = canonical.string();
  data += '\0';
  data += std::to_string(size);
  data += '\0';
  data += sha256;
  return hmac_sha256_hex(key, data);
}

void remember_verified_installer(const std::string& file_path, const std::string& digest) {
  auto key = canonical_of(file_path);
  if (!key) return;
  {
    std::lock_guard lock(record_mutex());
    verified_record()[key->string()] = digest;
  }
  // The marker lets a later run of this program (after a restart of the dialog) install the file;
  // it is only trusted where nobody else can write, and only with a keyed digest that matches.
  struct stat st {};
  if (!only_we_can_write(key->parent_path()) || ::lstat(key->c_str(), &st) != 0) return;
  auto secret = record_key(true);
  if (!secret) return;
  std::string mac = record_mac(*secret, *key, std::uint64_t(st.st_size), digest);
  (void)write_file_atomic(marker_for(*key), digest + " " + mac + "\n", 0600);
}

}  // namespace

std::optional<std::string> verified_installer_digest(const std::string& file_path) {
  auto key = canonical_of(file_path);
  if (!key) return std::nullopt;
  {
    std::lock_guard lock(record_mutex());
    auto it = verified_record().find(key->string());
    if (it != verified_record().end()) return it->second;
  }
  if (!only_we_can_write(key->parent_path())) return std::nullopt;
  int fd = ::open(marker_for(*key).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char buf[200];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 022))
    n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string text(trim(std::string_view(buf, std::size_t(n))));
  auto space = text.find(' ');
  if (space == std::string::npos) return std::nullopt;
  std::string digest = text.substr(0, space);
  std::string mac = text.substr(space + 1);
  if (!is_hex_digest(digest, 64) || !is_hex_digest(mac, 64)) return std::nullopt;
  struct stat file_st {};
  auto secret = record_key(false);
  if (!secret || ::lstat(key->c_str(), &file_st) != 0) return std::nullopt;
  if (!equal_constant_time(record_mac(*secret, *key, std::uint64_t(file_st.st_size), digest), mac)) return std::nullopt;
  return digest;
}

// ---------------------------------------------------------------------------------------------
// download_update

std::expected<std::string, std::string> download_update(EventSink& events, const std::string& url,
                                                        const std::string& save_path,
                                                        const std::string& expected_sha256,
                                                        const DownloadLimits& limits) {
  // An installer is run with our rights: without a proper digest there is nothing to check it by.
  if (expected_sha256.empty())
    return std::unexpected(std::string("SHA256 校验值为空，拒绝下载安装包"));
  if (!is_hex_digest(expected_sha256, 64))
    return std::unexpected("SHA256 校验值无效（需要 64 位十六进制数字），拒绝下载安装包: " + expected_sha256);

  if (auto refused = refuse_download_target(save_path)) return std::unexpected(*refused);

  StreamOptions opts = download_stream_options(url, expected_sha256, limits);
  opts.https_redirects_only = true;  // an https package address must not be downgraded on the way
  opts.file_mode = 0600;
  std::uint64_t total = 0;
  opts.on_progress = [&](const StreamProgress& p) {
    total = p.total;
    std::uint32_t percent = p.percent <= 0 ? 0u : std::uint32_t(p.percent);
    events.emit("update-progress", ojson{{"downloaded", p.bytes},
                                         {"total", p.total},
                                         {"percent", percent},
                                         {"speed_kbps", p.speed_kbps}});
  };

  auto staged = stream_to_file(opts, save_path);
  if (!staged) return std::unexpected(download_failure_text(staged.error()));
  // The closing event: all of it arrived, whatever length was declared.
  events.emit("update-progress", ojson{{"downloaded", staged->bytes()},
                                       {"total", total},
                                       {"percent", 100},
                                       {"speed_kbps", 0.0}});
  std::string digest = staged->sha256();
  if (auto published = staged->publish(); !published) {
    if (published.error().kind == PublishFailure::digest_mismatch)
      return std::unexpected("SHA256 校验失败\n期望: " + expected_sha256 + "\n实际: " + digest);
    return std::unexpected(download_failure_text(published.error()));
  }
  remember_verified_installer(save_path, digest);
  return save_path;
}

// ---------------------------------------------------------------------------------------------
// install_update

std::expected<void, std::string> install_update(const std::string& file_path, ExitAfterInstall exit) {
  struct stat st {};
  if (!is_path_text(file_path) || ::stat(file_path.c_str(), &st) != 0) return std::unexpected("安装包不存在: " + file_path);
  auto refuse = [](const std::string& cause) { return std::unexpected("启动安装程序失败: " + cause); };
  if (S_ISDIR(st.st_mode)) return refuse(os_error_text(EISDIR));

  // Run only what download_update verified, and only if it is still exactly that file.
  auto expected = verified_installer_digest(file_path);
  if (!expected) return refuse("安装包未经本程序下载并通过 SHA256 校验，拒绝运行");
  struct stat lst {};
  if (::lstat(file_path.c_str(), &lst) != 0 || !S_ISREG(lst.st_mode) || lst.st_uid != ::geteuid() ||
      (lst.st_mode & 022))
    return refuse("安装包文件的所有者或权限不安全，拒绝运行");
  auto actual = sha256_file(file_path);
  if (!actual) return refuse(actual.error().cause);
  if (*actual != *expected) return refuse("安装包在校验后被改动 (SHA256 不符)，拒绝运行");

  std::error_code ec;
  fs::path program = fs::absolute(file_path, ec);
  if (ec) return refuse(os_error_text(ec.value()));
  // A downloaded file carries no execute bit.
  if (::chmod(program.c_str(), 0700) != 0) return refuse(os_error_text(errno));

  ProcessSpec proc_spec;
  proc_spec.program = program.string();
  proc_spec.args = {"/S"};
  // No standard streams, as a windowed program's children get none: a pipe inherited from our
  // launcher could break mid-install once this process has gone.
  auto pid = spawn_detached(proc_spec);
  if (!pid) return refuse(pid.error());

  // The installer replaces this program: end the process shortly after answering, without shutdown.
  try {
    std::thread([exit = std::move(exit)] {
      if (exit.wait) exit.wait(exit.delay);
      else std::this_thread::sleep_for(exit.delay);
      if (exit.end) return exit.end();
      std::fflush(nullptr);
      ::_exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    // No thread: the installer still runs; the user closes the window (the installer waits for that).
    std::fprintf(stderr, "exit_after_installer_start: %s\n", e.what());
  }
  return {};
}

}  // namespace tw
