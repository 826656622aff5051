#include "support/script_literal.hpp"

namespace tw {

std::string script_literal(const nlohmann::ordered_json& value) {
  std::string s = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(s.size());
  // JSON has '<' and the two separators only inside strings, where the escapes read the same.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      out += "\\u003c";
    } else if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace tw
