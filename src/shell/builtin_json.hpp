#pragma once
// Reading a built-in command's arguments and writing its answer (used by builtins*.cpp only).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/dispatcher.hpp"

namespace tw::shell::builtin {

using nlohmann::json;

inline CallResult ok_json(const json& j) { return {true, j.dump(-1, ' ', false, json::error_handler_t::replace)}; }
inline CallResult fail(std::string text) { return {false, std::move(text)}; }
inline CallResult not_found(const std::string& command) { return fail("Command " + command + " not found"); }

inline std::optional<std::string> opt_string(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
inline std::optional<bool> opt_bool(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}
inline std::optional<int> opt_size(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double d = it->get<double>();
  if (!(d >= 1 && d <= 100000)) return std::nullopt;
  return int(d);
}
// The "options" object of a call, empty when there is none.
inline json options_of(const json& args) {
  return args.is_object() && args.contains("options") ? args["options"] : json::object();
}

// Sizes and positions in physical pixels, as the page's window API expects them.
inline json physical_size(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }
inline json physical_position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

}  // namespace tw::shell::builtin
