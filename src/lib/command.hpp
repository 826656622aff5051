#pragma once
// The shape every command shares: argument kinds, decoded arguments, the environment a body
// runs in, and its answer.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/events.hpp"
#include "lib/window_services.hpp"

namespace tw {

using ojson = nlohmann::ordered_json;

enum class ArgKind { text, borrowed_text, opt_text, boolean, u16, u32, u64, i32, text_list, opt_text_list, app_handle };

struct ArgSpec {
  const char* key;  // null for app_handle
  ArgKind kind;
};

enum class Mode { sync, async };

// One decoded argument: absent (optional kinds, app handle), text, boolean, integer, or list.
using ArgValue = std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t, std::vector<std::string>>;

// Decoded arguments in table order; accessors take the position in the table row.
class Args {
 public:
  explicit Args(std::vector<ArgValue> v) : values_(std::move(v)) {}
  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::optional<std::string> opt_text(std::size_t i) const {
    if (auto* s = std::get_if<std::string>(&values_.at(i))) return *s;
    return std::nullopt;
  }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  std::uint16_t u16(std::size_t i) const { return std::uint16_t(std::get<std::uint64_t>(values_.at(i))); }
  std::uint32_t u32(std::size_t i) const { return std::uint32_t(std::get<std::uint64_t>(values_.at(i))); }
  std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  std::int32_t i32(std::size_t i) const { return std::int32_t(std::get<std::int64_t>(values_.at(i))); }
  const std::vector<std::string>& text_list(std::size_t i) const {
    return std::get<std::vector<std::string>>(values_.at(i));
  }
  std::optional<std::vector<std::string>> opt_text_list(std::size_t i) const {
    if (auto* s = std::get_if<std::vector<std::string>>(&values_.at(i))) return *s;
    return std::nullopt;
  }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<ArgValue> values_;
};

// The application handle: how a body sends events and reaches windows. `windows` is null where
// there is no window shell (the harness, unit tests).
struct CommandEnv {
  EventSink& events;
  WindowServices* windows = nullptr;
};

// A body's answer: the result as JSON (records as ordered objects in field order), or the error text.
using Answer = std::expected<ojson, std::string>;
using Handler = Answer (*)(const Args&, CommandEnv&);

struct CommandSpec {
  const char* name;
  Mode mode;
  std::vector<ArgSpec> args;
  Handler handler;
};

}  // namespace tw
