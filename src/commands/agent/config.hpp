#pragma once
// The agent's configuration file (<home>/.tidewell/tidewell.json) and its models file: where they
// are, how they are read and rewritten, and what the commands read from them (gateway port, token,
// the configured model).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tw {

inline constexpr std::uint16_t kDefaultGatewayPort = 18789;

// <home>/.tidewell/tidewell.json (relative to the working directory when there is no home).
std::filesystem::path agent_config_path();

struct ConfigReadError {
  enum class Kind { read, parse } kind;
  std::string cause;  // the operating system's or the JSON reader's message
};
// Reads a regular file as UTF-8 text within the JSON bounds and parses it (duplicate keys: the
// later wins). With a marker, whole numbers past 64 bits are kept as in read_json_keeping_big_integers.
std::expected<nlohmann::json, ConfigReadError> read_json_file(const std::filesystem::path& file,
                                                              const std::string& big_integer_marker = {});
// gateway.port of a parsed configuration: a whole number in 1..65535, or a text of digits naming
// one (as a hand edit may leave it); none when no port is set (no gateway object, no port, null).
// Any other value, or a shape that cannot hold a port, answers why (a Chinese text).
std::expected<std::optional<std::uint16_t>, std::string> configured_port_of(const nlohmann::json& doc);
// The port above, none when there is none or the value is no port.
std::optional<std::uint16_t> gateway_port_from_config(const nlohmann::json& doc);
// gateway.port of the configuration file, without a default (missing, unreadable, invalid: none).
std::optional<std::uint16_t> read_configured_gateway_port();
// What the configuration file says of the gateway port: the port, none when the file or the port
// is missing, or, in `damaged`, why the file cannot say ("Tidewell 配置文件无法读取: ...").
struct GatewayPortSetting {
  std::optional<std::uint16_t> port;
  std::optional<std::string> damaged;
};
GatewayPortSetting read_gateway_port_setting();
// The port a gateway gets when its configuration names none: the GATEWAY_PORT setting
// (TIDEWELLTOOL_GATEWAY_PORT) when it is 1..65535, else 18789.
std::uint16_t default_gateway_port();
// The gateway port, default_gateway_port() when none is configured. Never fails.
std::uint16_t read_gateway_port();
// The rewrite layout: two-space indent, keys sorted at every depth, UTF-8 unescaped, no final newline.
std::string serialize_config(const nlohmann::json& doc);

struct ConfiguredModel {
  std::string apiKey;
  std::string baseUrl;
  std::string modelId;
};
nlohmann::ordered_json to_json(const ConfiguredModel& m);

// ---- command bodies ----
std::uint16_t get_config_gateway_port();
std::expected<void, std::string> update_gateway_port(std::uint16_t port);
// Whether update_gateway_port(port) would succeed now, changing nothing: the file reads, takes the
// port, and its folder takes the new file. Answers the error update_gateway_port would give.
std::expected<void, std::string> check_gateway_port_update(std::uint16_t port);
std::expected<std::string, std::string> get_gateway_token();
std::expected<std::optional<ConfiguredModel>, std::string> get_configured_model();
std::expected<bool, std::string> is_ai_auth_configured();

}  // namespace tw
