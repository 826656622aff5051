/*
 * Guards and parses JSON text from outside: check_json_bounds scans the raw bytes for size, NUL
 * and bracket depth before any parsing, and both readers call it first. Parser exceptions are
 * reduced to their plain message by json_error_text. For rewrites, KeepBigIntegers stores an
 * integer too wide for 64 bits as the string marker plus digits, and restore_big_integers later
 * strips that quoting from the dumped text. A caller draws one marker from new_big_integer_marker
 * and passes the same one to both calls.
 */
#include "support/json_reader.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include "support/hash.hpp"

namespace tw {

std::expected<void, std::string> check_json_bounds(std::string_view text, const JsonBounds& bounds) {
  if (text.size() > bounds.max_bytes)
    return std::unexpected(fmt::format("JSON 数据过大: {} 字节，上限 {} 字节", text.size(), bounds.max_bytes));
  // The parser takes a NUL byte for the end of the text and would drop what follows it; a NUL is
  // never part of JSON (not even inside a string), so the text is refused.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(fmt::format("JSON 数据含有 NUL 字节 (第 {} 字节)", nul + 1));
  // Brackets inside strings do not nest; the parser itself rejects whatever else is malformed.
  std::size_t depth = 0;
  // Quote and escape state: a bracket counts only outside a string, so `{"a":"[[["}` reaches depth
  // 1 and passes with max_depth 1.
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is consumed here, so an escaped quote such as \" never
      // ends the string.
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

namespace {

// sax_parse is a template on the handler type, so calls resolve on this class and its number_float
// hides the base one without being virtual.
class KeepBigIntegers : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  KeepBigIntegers(nlohmann::json& root, const std::string& marker) : json_sax_dom_parser(root, true), marker_(marker) {}
  // Integer syntax arrives here only when it overflows 64 bits.
  bool number_float(double value, const std::string& raw) {
    // A genuine fraction or exponent is kept as an ordinary double.
    if (raw.find_first_of(".eE") != std::string::npos) return json_sax_dom_parser::number_float(value, raw);
    std::string kept = marker_ + raw;
    // Stored as a string, the digits survive unrounded, for example marker +
    // "123456789012345678901234".
    return json_sax_dom_parser::string(kept);
  }

 private:
  const std::string& marker_;
};

}  // namespace

std::expected<nlohmann::json, std::string> read_json_keeping_big_integers(std::string_view text,
                                                                          const JsonBounds& bounds,
                                                                          const std::string& marker) {
  if (auto b = check_json_bounds(text, bounds); !b) return std::unexpected(b.error());
  nlohmann::json root;
  KeepBigIntegers sax(root, marker);
  try {
    nlohmann::json::sax_parse(text, &sax);
  } catch (const std::exception& e) {
    return std::unexpected(json_error_text(e));
  }
  return root;
}

// Each `"marker` + digits + `"` in the dumped text loses its quotes and marker:
// `{"n":"<marker>123…"}` becomes `{"n":123…}`.
std::string restore_big_integers(std::string_view dumped, const std::string& marker) {
  const std::string open = "\"" + marker;
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t hit = dumped.find(open, at);
    std::size_t close = hit == std::string_view::npos ? hit : dumped.find('"', hit + open.size());
    // Stops when no further marker occurs, or when a marker has no closing quote. The rest is then
    // copied verbatim.
    if (close == std::string_view::npos) break;
    out.append(dumped.substr(at, hit - at));
    out.append(dumped.substr(hit + open.size(), close - hit - open.size()));
    at = close + 1;
  }
  out.append(dumped.substr(at));
  return out;
}

std::string new_big_integer_marker() {
  // Sixteen random bytes in lower-case hex make the marker unlikely to occur in any document.
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  return "tw-big-integer-" + hex_lower(nonce, sizeof nonce) + ":";
}

}  // namespace tw
