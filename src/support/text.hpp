#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The program's one UTF-8 decoder. The character at the front of `bytes` (not empty): its code point
// and length. An invalid or cut-off sequence reads as U+FFFD over its longest valid beginning, at
// least one byte, as the web's decoders read it.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Char next_utf8_char(std::string_view bytes);
// Well-formed UTF-8 throughout: no overlong forms, surrogates or values past U+10FFFF.
bool is_utf8(std::string_view bytes);
// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);
// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Removes terminal escape sequences (CSI, OSC and two-byte ESC forms).
std::string strip_ansi_escapes(std::string_view text);
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text);
// Cuts to at most max_bytes, backing up to a character boundary.
std::string_view utf8_truncate(std::string_view text, std::size_t max_bytes);
std::string to_lower_ascii(std::string_view text);
bool contains_ci(std::string_view haystack, std::string_view needle);
bool is_hex_digest(std::string_view text, std::size_t digits = 64);
// The text of errno-style failures: "<message> (os error N)".
std::string os_error_text(int err);
// Replaces every occurrence of `secret` (when non-empty) with "***": literal, percent-encoded and
// JSON-escaped copies alike.
std::string mask_secret(std::string_view text, std::string_view secret);
// Decodes %XX escapes (a broken escape stays as it is), then reads the bytes as lossy UTF-8. With
// plus_is_space, '+' is a blank as in application/x-www-form-urlencoded.
std::string percent_decode(std::string_view text, bool plus_is_space = false);
// The lines of `text` split at '\n' (kept: '\r'); a final '\n' starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tw
