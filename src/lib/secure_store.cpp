#include "lib/secure_store.hpp"

#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "commands/handlers.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;

fs::path secure_store_path() {
  return app_data_dir() / "secure-store.json";
}

namespace {
std::mutex store_mu;

std::expected<nlohmann::json, std::string> load() {
  auto p = secure_store_path();
  std::error_code ec;
  if (!fs::exists(p, ec)) return nlohmann::json::object();
  auto text = read_file(p);
  if (!text) return std::unexpected("读取安全存储失败: " + text.error());
  auto j = nlohmann::json::parse(*text, nullptr, false);
  // A damaged store is not worth refusing every sign-in over: start again empty.
  if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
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
}  // namespace

std::expected<std::optional<std::string>, std::string> secure_store_get(const std::string& key) {
  std::lock_guard lock(store_mu);
  auto j = load();
  if (!j) return std::unexpected(j.error());
  auto it = j->find(key);
  if (it == j->end() || !it->is_string()) return std::optional<std::string>{};
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<void, std::string> secure_store_set(const std::string& key, const std::string& value) {
  std::lock_guard lock(store_mu);
  auto j = load();
  if (!j) return std::unexpected(j.error());
  (*j)[key] = value;
  return save(*j);
}

std::expected<void, std::string> secure_store_delete(const std::string& key) {
  std::lock_guard lock(store_mu);
  auto j = load();
  if (!j) return std::unexpected(j.error());
  if (j->erase(key) == 0) return {};
  return save(*j);
}

Answer handle_secure_store_get(const Args& args, CommandEnv&) {
  auto v = secure_store_get(args.text(0));
  if (!v) return std::unexpected(v.error());
  return *v ? ojson(**v) : ojson(nullptr);
}

Answer handle_secure_store_set(const Args& args, CommandEnv&) {
  if (auto r = secure_store_set(args.text(0), args.text(1)); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

Answer handle_secure_store_delete(const Args& args, CommandEnv&) {
  if (auto r = secure_store_delete(args.text(0)); !r) return std::unexpected(r.error());
  return ojson(nullptr);
}

}  // namespace tw
