/*
 * Keeps the deployment lock in one process-wide FileLock, `held`, with every lock and unlock call
 * serialized by a mutex. A lock call while the lock is already held succeeds without touching the
 * file.
 */
#include "commands/install/deploy_lock.hpp"

#include <cerrno>
#include <memory>
#include <mutex>

#include "support/fs.hpp"
#include "support/text.hpp"

namespace tw {

namespace {

std::mutex lock_mutex;
std::unique_ptr<FileLock> held;

}  // namespace

std::expected<void, std::string> lock_deployment(const std::filesystem::path& dir) {
  std::lock_guard guard(lock_mutex);
  if (held) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("无法创建部署锁文件: " + os_error_text(ec.value()));
  auto lock = FileLock::try_acquire(dir / "deploy.lock");
  if (!lock) {
    // EWOULDBLOCK means another process holds the file's lock, so the shared busy-deployment text
    // is returned.
    if (lock.error() == EWOULDBLOCK) return std::unexpected(std::string(kDeploymentRunningText));
    return std::unexpected("无法创建部署锁文件: " + os_error_text(lock.error()));
  }
  held = std::move(*lock);
  return {};
}

void unlock_deployment() {
  std::lock_guard guard(lock_mutex);
  held.reset();
}

}  // namespace tw
