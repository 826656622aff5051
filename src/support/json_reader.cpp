#include "support/json_reader.hpp"

#include <fmt/format.h>

namespace tw {

std::expected<void, std::string> check_json_bounds(std::string_view text, const JsonBounds& bounds) {
  if (text.size() > bounds.max_bytes)
    return std::unexpected(fmt::format("JSON 数据过大: {} 字节，上限 {} 字节", text.size(), bounds.max_bytes));
  // Brackets inside strings do not nest; the parser itself rejects whatever else is malformed.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > bounds.max_depth)
        return std::unexpected(fmt::format("JSON 嵌套过深: 超过 {} 层", bounds.max_depth));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

std::string json_error_text(const std::exception& e) {
  std::string m = e.what();
  if (m.starts_with("[json.exception.")) {
    auto close = m.find("] ");
    if (close != std::string::npos) m = m.substr(close + 2);
  }
  return m;
}

}  // namespace tw
