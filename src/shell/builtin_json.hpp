#pragma once
// Reading a built-in command's arguments and writing its answer (used by builtins*.cpp only). Every
// reader takes a BuiltinKey, so a body reads only keys that builtin_commands.hpp lists.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/dispatcher.hpp"
#include "shell/builtin_commands.hpp"

namespace tw::shell::builtin {

using nlohmann::json;

inline CallResult ok_json(const json& j) { return {true, j.dump(-1, ' ', false, json::error_handler_t::replace)}; }
inline CallResult fail(std::string text) { return {false, std::move(text)}; }
inline CallResult not_found(const std::string& command) { return fail("Command " + command + " not found"); }

// The value under `key`, or null when `obj` is no object or has no such key.
inline const json* value_of(const json& obj, BuiltinKey key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key.name);
  return it == obj.end() ? nullptr : &*it;
}

inline std::optional<std::string> opt_string(const json& obj, BuiltinKey key) {
  const json* v = value_of(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}
inline std::optional<bool> opt_bool(const json& obj, BuiltinKey key) {
  const json* v = value_of(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}
inline std::optional<double> opt_number(const json& obj, BuiltinKey key) {
  const json* v = value_of(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}
inline std::optional<int> opt_size(const json& obj, BuiltinKey key) {
  auto d = opt_number(obj, key);
  if (!d || !(*d >= 1 && *d <= 100000)) return std::nullopt;
  return int(*d);
}
// The "options" object of a call, empty when there is none.
inline json options_of(const json& args) {
  const json* options = value_of(args, "options");
  return options ? *options : json::object();
}

// Sizes and positions in physical pixels, as the page's window API expects them.
inline json physical_size(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }
inline json physical_position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

}  // namespace tw::shell::builtin
