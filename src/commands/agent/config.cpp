// Tidewell's configuration file: reading rules, the gateway port and the port rewrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include <charconv>

#include "commands/agent/config.hpp"
#include "lib/settings.hpp"
#include "support/fs.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The whole file as bytes, at most `max_bytes`; a directory or any failed call gives the system's
// message. Only a regular file is read: a FIFO would hang the caller and a device never ends.
std::expected<std::string, std::string> read_whole_file(const fs::path& file, std::size_t max_bytes) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(os_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string("不是普通文件"));
  }
  auto too_big = [&] { return std::unexpected(fmt::format("文件过大，上限 {} 字节", max_bytes)); };
  if (std::uint64_t(st.st_size) > max_bytes) {
    ::close(fd);
    return too_big();
  }
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error_text(e));
    }
    if (n == 0) break;
    data.append(buf, std::size_t(n));
    // The file may grow while it is read.
    if (data.size() > max_bytes) {
      ::close(fd);
      return too_big();
    }
  }
  ::close(fd);
  return data;
}

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool non_empty_object(const json* v) { return v && v->is_object() && !v->empty(); }

std::string text_or_empty(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

std::optional<std::string> home_or_error() { return home_dir(); }

}  // namespace

fs::path agent_config_path() {
  return fs::path(home_dir().value_or("")) / ".tidewell" / "tidewell.json";
}

std::expected<json, ConfigReadError> read_json_file(const fs::path& file, const std::string& big_integer_marker) {
  const JsonBounds bounds = outside_json_bounds();
  auto text = read_whole_file(file, bounds.max_bytes);
  if (!text) return std::unexpected(ConfigReadError{ConfigReadError::Kind::read, text.error()});
  if (!is_utf8(*text))
    return std::unexpected(ConfigReadError{ConfigReadError::Kind::read, "stream did not contain valid UTF-8"});
  auto doc = big_integer_marker.empty() ? read_json<json>(*text, bounds)
                                        : read_json_keeping_big_integers(*text, bounds, big_integer_marker);
  if (!doc) return std::unexpected(ConfigReadError{ConfigReadError::Kind::parse, doc.error()});
  return std::move(*doc);
}

std::expected<std::optional<std::uint16_t>, std::string> configured_port_of(const json& doc) {
  using Port = std::optional<std::uint16_t>;
  if (doc.is_null()) return Port{};
  if (!doc.is_object()) return std::unexpected(std::string("顶层不是 JSON 对象"));
  const json* gateway = member(doc, "gateway");
  if (!gateway || gateway->is_null()) return Port{};
  if (!gateway->is_object()) return std::unexpected(std::string("gateway 不是 JSON 对象"));
  const json* port = member(*gateway, "port");
  if (!port || port->is_null()) return Port{};
  // Only a real TCP port: a truncated or rounded value could name an unrelated program's port.
  std::uint64_t v = 0;
  bool whole = false;
  if (port->is_number_unsigned()) {
    v = port->get<std::uint64_t>();
    whole = true;
  } else if (port->is_string()) {
    // Digits only, as the number would be written; " 80", "0x50" or "80.0" are no port.
    const auto& text = port->get_ref<const std::string&>();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    whole = !text.empty() && text.size() <= 5 && ec == std::errc() && end == text.data() + text.size();
  }
  if (whole && v >= 1 && v <= 65535) return Port{std::uint16_t(v)};
  std::string shown = port->dump(-1, ' ', false, json::error_handler_t::replace);
  if (shown.size() > 40) shown = std::string(utf8_truncate(shown, 40)) + "…";
  return std::unexpected("gateway.port 不是 1-65535 之间的端口: " + shown);
}

std::optional<std::uint16_t> gateway_port_from_config(const json& doc) {
  auto port = configured_port_of(doc);
  return port ? *port : std::nullopt;
}

std::optional<std::uint16_t> read_configured_gateway_port() {
  auto doc = read_json_file(agent_config_path());
  if (!doc) return std::nullopt;
  return gateway_port_from_config(*doc);
}

GatewayPortSetting read_gateway_port_setting() {
  const fs::path file = agent_config_path();
  auto damaged = [&](const std::string& why) {
    return GatewayPortSetting{std::nullopt, "Tidewell 配置文件无法读取: " + file.string() + "（" + why + "）"};
  };
  // No file at all is a configuration without a port, not a damaged one.
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
  auto doc = read_json_file(file);
  if (!doc) {
    if (doc.error().kind == ConfigReadError::Kind::read) return damaged(doc.error().cause);
    return damaged("不是有效的 JSON: " + doc.error().cause);
  }
  auto port = configured_port_of(*doc);
  if (!port) return damaged(port.error());
  return {*port, std::nullopt};
}

std::uint16_t default_gateway_port() {
  // A setting so that tests and demos can keep off the real default port.
  const std::string text = setting("GATEWAY_PORT");
  unsigned v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v == 0 || v > 65535) return kDefaultGatewayPort;
  return std::uint16_t(v);
}

std::uint16_t read_gateway_port() { return read_configured_gateway_port().value_or(default_gateway_port()); }

std::uint16_t get_config_gateway_port() { return read_gateway_port(); }

std::string serialize_config(const json& doc) { return doc.dump(2, ' ', false, json::error_handler_t::strict); }

namespace {

// The whole rewrite short of writing: the new text and the file it replaces. With `create_folder`
// false nothing on disk changes (the check before a port change).
struct PortRewrite {
  fs::path target;
  std::string text;
};

std::expected<PortRewrite, std::string> plan_port_rewrite(std::uint16_t port, bool create_folder) {
  if (port == 0) return std::unexpected(std::string("端口号无效: 0，请输入 1-65535 之间的端口"));
  auto home = home_or_error();
  if (!home) return std::unexpected(std::string("无法获取 HOME 目录"));
  fs::path file = fs::path(*home) / ".tidewell" / "tidewell.json";

  json doc = json::object();
  // Every value the rewrite does not own is written back as it stood, big whole numbers included.
  const std::string marker = new_big_integer_marker();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (create_folder) {
      std::error_code ec;
      fs::path dir = file.parent_path();
      bool existed = fs::exists(dir, ec);
      fs::create_directories(dir, ec);
      if (ec) return std::unexpected("创建配置目录失败: " + os_error_text(ec.value()));
      // Tidewell keeps its keys there: a folder we create is the user's alone.
      if (!existed) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
  } else {
    auto read = read_json_file(file, marker);
    if (!read) {
      if (read.error().kind == ConfigReadError::Kind::read)
        return std::unexpected("读取配置文件失败: " + read.error().cause);
      return std::unexpected("解析配置文件失败: " + read.error().cause);
    }
    doc = std::move(*read);
  }

  // The file parsed: a shape the port cannot go into is not a parse failure.
  if (doc.is_null()) doc = json::object();
  if (!doc.is_object()) return std::unexpected(std::string("无法写入端口: 配置文件的顶层不是 JSON 对象"));
  json& gateway = doc["gateway"];
  if (gateway.is_null()) gateway = json::object();
  if (!gateway.is_object()) return std::unexpected(std::string("无法写入端口: 配置文件中的 gateway 不是 JSON 对象"));
  gateway["port"] = port;

  PortRewrite plan;
  try {
    plan.text = restore_big_integers(serialize_config(doc), marker);
  } catch (const std::exception& e) {
    return std::unexpected("序列化配置失败: " + json_error_text(e));
  }
  // Replace the file as a whole (temporary file, then rename) so a failure never leaves half a
  // configuration; a link is followed so its target is what changes.
  plan.target = file;
  std::error_code link_ec;
  if (fs::is_symlink(file, link_ec)) {
    std::error_code ec;
    plan.target = fs::canonical(file, ec);
    if (ec) return std::unexpected("写入配置文件失败: " + os_error_text(ec.value()));
  }
  return plan;
}

}  // namespace

std::expected<void, std::string> update_gateway_port(std::uint16_t port) {
  auto plan = plan_port_rewrite(port, true);
  if (!plan) return std::unexpected(plan.error());
  if (auto w = write_file_atomic(plan->target, plan->text, 0600); !w) return std::unexpected("写入配置文件失败: " + w.error());
  return {};
}

std::expected<void, std::string> check_gateway_port_update(std::uint16_t port) {
  auto plan = plan_port_rewrite(port, false);
  if (!plan) return std::unexpected(plan.error());
  // The rewrite renames a new file into the folder (or into the first one that exists, once the
  // missing ones are made): that folder must take new entries.
  fs::path dir = plan->target.parent_path();
  std::error_code ec;
  while (!dir.empty() && !fs::exists(dir, ec) && dir != dir.parent_path()) dir = dir.parent_path();
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::unexpected("写入配置文件失败: " + os_error_text(errno));
  return {};
}

std::expected<std::string, std::string> get_gateway_token() {
  auto home = home_or_error();
  if (!home) return std::unexpected(std::string("无法获取 HOME 目录"));
  fs::path file = fs::path(*home) / ".tidewell" / "tidewell.json";
  auto doc = read_json_file(file);
  if (!doc) {
    if (doc.error().kind == ConfigReadError::Kind::read)
      return std::unexpected("无法读取配置文件 " + file.string() + ": " + doc.error().cause);
    return std::unexpected("解析配置文件失败: " + doc.error().cause);
  }
  const json* gateway = member(*doc, "gateway");
  const json* auth = gateway ? member(*gateway, "auth") : nullptr;
  const json* token = auth ? member(*auth, "token") : nullptr;
  if (!token || !token->is_string()) return std::unexpected(std::string("配置文件中未找到 gateway token"));
  return token->get<std::string>();
}

std::expected<std::optional<ConfiguredModel>, std::string> get_configured_model() {
  auto home = home_or_error();
  if (!home) return std::unexpected(std::string("无法获取 HOME 目录"));
  fs::path file = fs::path(*home) / ".tidewell" / "tidewell.json";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::optional<ConfiguredModel>{};
  auto doc = read_json_file(file);
  if (!doc) {
    if (doc.error().kind == ConfigReadError::Kind::read) return std::unexpected("读取配置失败: " + doc.error().cause);
    return std::unexpected("解析配置失败: " + doc.error().cause);
  }
  const json* models = member(*doc, "models");
  const json* providers = models ? member(*models, "providers") : nullptr;
  if (!non_empty_object(providers)) return std::optional<ConfiguredModel>{};
  // Objects keep their keys in byte order: the first is the provider whose name sorts first.
  const json& provider = providers->begin().value();
  ConfiguredModel m;
  m.apiKey = text_or_empty(member(provider, "apiKey"));
  m.baseUrl = text_or_empty(member(provider, "baseUrl"));
  const json* list = member(provider, "models");
  if (list && list->is_array() && !list->empty()) m.modelId = text_or_empty(member((*list)[0], "id"));
  return std::optional<ConfiguredModel>{std::move(m)};
}

std::expected<bool, std::string> is_ai_auth_configured() {
  auto home = home_or_error();
  if (!home) return std::unexpected(std::string("无法获取 HOME 目录"));
  fs::path base = fs::path(*home) / ".tidewell";
  if (auto doc = read_json_file(base / "tidewell.json")) {
    const json* models = member(*doc, "models");
    if (non_empty_object(models ? member(*models, "providers") : nullptr)) return true;
  }
  if (auto doc = read_json_file(base / "agents" / "main" / "agent" / "models.json")) {
    if (non_empty_object(member(*doc, "providers"))) return true;
  }
  return false;
}

nlohmann::ordered_json to_json(const ConfiguredModel& m) {
  nlohmann::ordered_json j;
  j["apiKey"] = m.apiKey;
  j["baseUrl"] = m.baseUrl;
  j["modelId"] = m.modelId;
  return j;
}

}  // namespace tw
