#pragma once
// The account service client: the values every call carries, the channel identifier, and the profile
// and device-registration calls.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commands/account/records.hpp"
#include "lib/app_info.hpp"
#include "support/http.hpp"

namespace tw::member {

inline constexpr std::int32_t ACCOUNT_APP_ID = 701;
inline constexpr const char* ACCOUNT_VERSION = "1.2.18";
inline constexpr const char* ACCOUNT_USER_AGENT = "Tidewell/1.2.18";
inline constexpr const char* ACCOUNT_PRODUCT_NAME = "Tidewell部署助手";
inline constexpr std::int32_t DEFAULT_UNION_ID = 1111;
using ::tw::MAKER_REGISTRY_KEY;

// get_base_info's whole error text when the service rejects the token (result -1000). Every other
// failure carries a prefix of its own, so a service message can never produce this text: the page
// ends a stored sign-in on this text alone, compared whole.
inline constexpr const char* TOKEN_REJECTED_ERROR = "未登录或token已失效";

// The channel identifier from the maker's key (local machine): a string value holding a decimal in
// 1..65535, else 1111. Never fails.
std::int32_t read_union_id();

// ACCOUNT_SERVICE_ROOT without trailing slashes.
std::string account_service_root();

// The request template of every account-service call (time-outs, user agent). The error is the
// command's text "创建 HTTP 客户端失败: …".
std::expected<HttpRequest, std::string> build_account_http_client();

// Compact JSON, keys sorted.
std::string base_info_request_body(const std::string& vorsk, const std::string& user_token, std::int32_t union_id);
std::string device_id_request_body(const std::string& vorsk, const std::optional<std::string>& user_token,
                                   std::int32_t union_id);

std::expected<UserBaseInfo, std::string> get_base_info(const std::string& vorsk, const std::string& user_token);
std::expected<DeviceInfo, std::string> get_client_device_id(const std::string& vorsk,
                                                            const std::optional<std::string>& user_token);

}  // namespace tw::member
