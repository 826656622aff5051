#include "lib/secure_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/keyring.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;

fs::path secure_store_path() {
  return app_data_dir() / "secure-store.json";
}

namespace {
std::mutex store_mu;

// A store that does not parse is never overwritten: its bytes go aside under a name of their own
// (it may hold keys a later repair can recover) and the caller hears of it once, from this answer.
std::string set_damaged_store_aside(const fs::path& p) {
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = p;
    aside += ".damaged-" + std::to_string(n);
    // link() never replaces an existing file, so an earlier damaged copy stays too.
    if (::link(p.c_str(), aside.c_str()) == 0) {
      ::unlink(p.c_str());
      std::string text = "安全存储文件 " + lossy_utf8(p.string()) + " 已损坏，已原样另存为 " +
                         lossy_utf8(aside.string()) + "，本次操作未执行";
      std::fprintf(stderr, "[secure-store] %s\n", text.c_str());
      return text;
    }
    if (errno != EEXIST) break;
  }
  return "安全存储文件 " + lossy_utf8(p.string()) + " 已损坏且无法另存: " + os_error_text(errno) + "，本次操作未执行";
}

std::expected<nlohmann::json, std::string> load() {
  auto p = secure_store_path();
  std::error_code ec;
  if (!fs::exists(p, ec)) return nlohmann::json::object();
  auto text = read_file(p);
  if (!text) return std::unexpected("读取安全存储失败: " + text.error());
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(set_damaged_store_aside(p));
  return j;
}

std::expected<void, std::string> save(const nlohmann::json& j) {
  auto p = secure_store_path();
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return std::unexpected("写入安全存储失败: " + os_error_text(ec.value()));
  ::chmod(p.parent_path().c_str(), 0700);
  if (auto w = write_file_atomic(p, j.dump(), 0600); !w) return std::unexpected("写入安全存储失败: " + w.error());
  ::chmod(p.c_str(), 0600);
  return {};
}

// Every read-modify-write of the file holds the store's lock, so processes writing at once lose
// nothing (the rename alone would let the last writer drop the others' keys).
FileLock store_lock() {
  auto dir = secure_store_path().parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  return FileLock(dir / "secure-store.lock");
}

std::expected<void, std::string> file_set(const std::string& key, const std::optional<std::string>& value) {
  auto j = load();
  if (!j) return std::unexpected(j.error());
  if (!value) return j->erase(key) == 0 ? std::expected<void, std::string>{} : save(*j);
  (*j)[key] = *value;
  return save(*j);
}
}  // namespace

// Where the session has a Secret Service the values live there; the 0600 file is the fall-back
// (no service, or one that refuses).
std::expected<std::optional<std::string>, std::string> secure_store_get(const std::string& key) {
  if (auto v = platform::keyring_get(key); v && *v) return *v;
  std::lock_guard lock(store_mu);
  FileLock file_lock = store_lock();
  auto j = load();
  if (!j) return std::unexpected(j.error());
  auto it = j->find(key);
  if (it == j->end() || !it->is_string()) return std::optional<std::string>{};
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<void, std::string> secure_store_set(const std::string& key, const std::string& value) {
  bool in_keyring = platform::keyring_set(key, value).has_value();
  std::lock_guard lock(store_mu);
  FileLock file_lock = store_lock();
  // Kept in the Secret Service: no copy stays behind in the file.
  if (in_keyring) return file_set(key, std::nullopt);
  return file_set(key, value);
}

std::expected<void, std::string> secure_store_delete(const std::string& key) {
  (void)platform::keyring_delete(key);
  std::lock_guard lock(store_mu);
  FileLock file_lock = store_lock();
  return file_set(key, std::nullopt);
}

}  // namespace tw
