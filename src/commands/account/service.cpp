/*
 * Talks to the account service. read_union_id takes the union id from the registry, and the
 * request bodies are compact JSON. post_to_account_service sends each request with the shared
 * client settings and maps transport failures to fixed texts. post_for_reply decodes the reply
 * with a reader from records. get_base_info and get_client_device_id then turn the envelope into
 * the record or an error text.
 */
#include "commands/account/service.hpp"

#include <nlohmann/json.hpp>

#include "commands/account/common.hpp"
#include "platform/registry.hpp"
#include "support/http.hpp"

namespace tw::member {

using nlohmann::json;

std::int32_t read_union_id() {
  auto value = platform::read_registry_value(platform::Hive::local_machine, MAKER_REGISTRY_KEY, "union_id");
  // A missing key, a missing value or a value that is not a string type all fall back to
  // DEFAULT_UNION_ID.
  if (!value || !*value || !(*value)->is_string_type()) return DEFAULT_UNION_ID;
  const auto& v = **value;
  std::string text;
  // For example, ["12", ""] joins to "12\0", the trailing NUL is dropped and 12 is parsed. ["1",
  // "2"] gives "1\02", which fails to parse and falls back.
  if (v.type == platform::RegType::multi_sz) {
    // The raw value is the strings joined by NULs; only its trailing NULs are dropped.
    for (std::size_t i = 0; i < v.multi.size(); ++i) {
      if (i) text.push_back('\0');
      text += v.multi[i];
    }
  } else {
    text = v.text;
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  auto n = parse_i32_strict(text);
  // Only 1 to 65535 is kept; 0, negatives and larger values fall back.
  if (!n || *n < 1 || *n > 65535) return DEFAULT_UNION_ID;
  return *n;
}

std::string account_service_root() { return service_root("ACCOUNT_SERVICE_ROOT"); }

// Only the shared settings are filled in; callers add the URL, headers and body.
std::expected<HttpRequest, std::string> build_account_http_client() {
  // The client library must be usable before any request is prepared.
  if (auto ready = http_library_ready(); !ready) return std::unexpected("创建 HTTP 客户端失败: " + ready.error());
  HttpRequest req;
  req.method = "POST";
  req.user_agent = ACCOUNT_USER_AGENT;
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.max_redirects = 10;
  return req;
}

namespace {
// Keys come out sorted, and non-ASCII stays UTF-8. Invalid UTF-8 is replaced rather than making
// dump throw.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

std::string base_info_request_body(const std::string& vorsk, const std::string& user_token, std::int32_t union_id) {
  // The identifier is sent twice: as vorsk and as the only element of lsvorsk.
  json body = {{"app_id", ACCOUNT_APP_ID},   {"lsvorsk", json::array({vorsk})}, {"union_id", union_id},
               {"user_token", user_token},    {"version", ACCOUNT_VERSION},       {"vorsk", vorsk}};
  return compact(body);
}

std::string device_id_request_body(const std::string& vorsk, const std::optional<std::string>& user_token,
                                   std::int32_t union_id) {
  json body = {{"app_id", ACCOUNT_APP_ID},
               {"product_name", ACCOUNT_PRODUCT_NAME},
               {"union_id", union_id},
               {"version", ACCOUNT_VERSION},
               {"vorsk", vorsk}};
  // An absent or empty token leaves the key out of the body entirely.
  if (user_token && !user_token->empty()) body["user_token"] = *user_token;
  return compact(body);
}

namespace {

// POSTs the body and answers the reply body whatever its status, or the command's transport text.
std::expected<std::string, std::string> post_to_account_service(const std::string& url, std::string body) {
  auto client = build_account_http_client();
  if (!client) return std::unexpected(client.error());
  HttpRequest req = std::move(*client);
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  auto r = exchange_within_origin(std::move(req), int(10));
  if (!r) {
    switch (r.error().kind) {
      case ExchangeError::send: return std::unexpected("网络请求失败: error sending request for url (" + url + ")");
      case ExchangeError::redirect:
        return std::unexpected("网络请求失败: error following redirect for url (" + url + ")");
      case ExchangeError::body: return std::unexpected(std::string("解析响应失败: request or response body error"));
    }
  }
  // The status is not checked; decoding the body decides the outcome.
  return std::move(r->body);
}

const char* const kDecodeError = "解析响应失败: error decoding response body";

// POSTs the body and decodes the reply with `read`.
template <class T>
std::expected<ApiResponse<T>, std::string> post_for_reply(const std::string& url, std::string body,
                                                          std::expected<ApiResponse<T>, std::string> (*read)(std::string_view)) {
  auto reply = post_to_account_service(url, std::move(body));
  if (!reply) return std::unexpected(reply.error());
  auto env = read(*reply);
  // The reader's detailed reason is dropped in favour of one fixed decode text.
  if (!env) return std::unexpected(std::string(kDecodeError));
  return env;
}

// The data of a reply with result 1; otherwise "<failed>: <message> (code=N)" or the missing-data text.
template <class T>
std::expected<T, std::string> reply_data(ApiResponse<T>& env, const char* failed) {
  // Only result 1 counts as success. For example, result 5 with message "x" gives "<failed>: x
  // (code=5)", and an absent message gives an empty text before the code.
  if (env.result != 1)
    return std::unexpected(std::string(failed) + ": " + env.message.value_or("") + " (code=" +
                           std::to_string(env.result) + ")");
  if (!env.data) return std::unexpected(std::string("响应中缺少 data 字段"));
  return std::move(*env.data);
}

}  // namespace

std::expected<UserBaseInfo, std::string> get_base_info(const std::string& vorsk, const std::string& user_token) {
  std::string url = account_service_root() + "/user/getBaseInfo";
  auto env = post_for_reply(url, base_info_request_body(vorsk, user_token, read_union_id()), read_base_info_reply);
  if (!env) return std::unexpected(env.error());
  // These two result values get fixed texts before the general check. get_client_device_id has no
  // such cases.
  if (env->result == -2000) return std::unexpected(std::string("app_id异常"));
  if (env->result == -1000) return std::unexpected(std::string(TOKEN_REJECTED_ERROR));
  return reply_data(*env, "获取用户信息失败");
}

std::expected<DeviceInfo, std::string> get_client_device_id(const std::string& vorsk,
                                                            const std::optional<std::string>& user_token) {
  std::string url = account_service_root() + "/user/getClientDeviceId";
  auto env = post_for_reply(url, device_id_request_body(vorsk, user_token, read_union_id()), read_device_info_reply);
  if (!env) return std::unexpected(env.error());
  return reply_data(*env, "获取设备ID失败");
}

}  // namespace tw::member
