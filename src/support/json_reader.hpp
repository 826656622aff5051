#pragma once
// The one reader for JSON that comes from outside the back end (bridge messages, the agent's
// configuration file, manifests, service replies): size and nesting are checked on the raw text
// before anything is decoded, so a hostile document can neither exhaust the stack nor memory.
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tw {

struct JsonBounds {
  std::size_t max_bytes = 0;
  std::size_t max_depth = 0;  // arrays and objects open at once
};

// Refuses a text longer than max_bytes, nested deeper than max_depth or holding a NUL byte, with a
// clear text.
std::expected<void, std::string> check_json_bounds(std::string_view text, const JsonBounds& bounds);

// The JSON library's message without its internal "[json.exception.…] " prefix.
std::string json_error_text(const std::exception& e);

// Checks the bounds, then parses (duplicate keys: the later wins). The error is the bound's text
// or the parser's message.
template <class Json = nlohmann::json>
std::expected<Json, std::string> read_json(std::string_view text, const JsonBounds& bounds) {
  if (auto b = check_json_bounds(text, bounds); !b) return std::unexpected(b.error());
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(json_error_text(e));
  }
}

// For a rewrite that must keep what it does not own: a whole number too large for the library's
// integers becomes the text `marker` + its digits instead of a rounded double; restore_big_integers
// puts the digits back into the written text. `marker` must be a random text no document can hold.
std::expected<nlohmann::json, std::string> read_json_keeping_big_integers(std::string_view text,
                                                                          const JsonBounds& bounds,
                                                                          const std::string& marker);
std::string restore_big_integers(std::string_view dumped, const std::string& marker);
// A marker for the above, random per call.
std::string new_big_integer_marker();

}  // namespace tw
