#pragma once
// The account service's reply envelope and records, read by strict rules: keys in any order, unknown
// keys skipped, a key given twice refused, integers only as JSON integers within range, texts only as
// JSON strings, and the positional array form accepted in place of an object.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw::member {

struct UserBaseInfo {
  std::int64_t member_id = 0;
  std::string username;
  std::optional<std::string> usericon;
  std::int32_t login_way = 0;
};

struct DeviceInfo {
  std::int64_t device_id = 0;
  std::int64_t member_id = 0;
  std::string username;
  std::optional<std::string> usericon;
  std::int32_t login_way = 0;
  std::string user_token;
};

template <class T>
struct ApiResponse {
  std::int32_t result = 0;
  std::optional<std::string> message;
  std::optional<T> data;
};

// The error is a short description of what broke the rules.
std::expected<ApiResponse<UserBaseInfo>, std::string> read_base_info_reply(std::string_view body);
std::expected<ApiResponse<DeviceInfo>, std::string> read_device_info_reply(std::string_view body);

// Compact objects in field order; an absent usericon is written as null.
nlohmann::ordered_json to_json(const UserBaseInfo& v);
nlohmann::ordered_json to_json(const DeviceInfo& v);

}  // namespace tw::member
