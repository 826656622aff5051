#include "support/text.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace tw {

// Lead bytes 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes, give a length-1 invalid
// result. An empty input also reports length 1, so callers only pass non-empty text.
Utf8Char next_utf8_char(std::string_view s) {
  constexpr Utf8Char invalid_byte{U'\uFFFD', 1, false};
  if (s.empty()) return invalid_byte;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[0];
  std::size_t len = 0;
  char32_t cp = 0;
  if (c < 0x80) return {c, 1, true};
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return invalid_byte;
  for (std::size_t k = 1; k < len; ++k) {
    // The bytes read so far are the invalid sequence; what follows is read afresh.
    if (k >= s.size() || (p[k] & 0xC0) != 0x80) return {U'\uFFFD', k, false};
    const unsigned char b = p[k];
    // Overlong forms, surrogates and values past U+10FFFF show on the second byte.
    if (k == 1 && ((c == 0xE0 && b < 0xA0) || (c == 0xED && b > 0x9F) || (c == 0xF0 && b < 0x90) ||
                   (c == 0xF4 && b > 0x8F)))
      return invalid_byte;
    // Example: "\xC3\xA9" starts with cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

// An empty string is valid. Any invalid sequence ends the walk with false.
bool is_utf8(std::string_view s) {
  while (!s.empty()) {
    auto ch = next_utf8_char(s);
    if (!ch.valid) return false;
    s.remove_prefix(ch.length);
  }
  return true;
}

// Nothing is checked: a value above U+10FFFF or a surrogate is encoded as given. Example: 0xE9
// becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Valid characters are copied as their original bytes. Each invalid piece, with the length
// next_utf8_char reports, becomes one replacement sequence.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto ch = next_utf8_char(s);
    if (ch.valid) out.append(s.substr(0, ch.length));
    else out.append("\xEF\xBF\xBD");
    s.remove_prefix(ch.length);
  }
  return out;
}

// Only colour-style CSI runs are removed; other escape sequences keep their
// text so nothing a child printed silently disappears from the log.
std::string strip_ansi_escapes(std::string_view s) {
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    if (s[i] != '\x1b') { out.push_back(s[i++]); continue; }
    // Example: "\x1b[31mred" keeps only "red".
    if (i + 1 < n && s[i + 1] == '[') {  // up to and including the first ASCII letter, else to the end
      std::size_t j = i + 2;
      while (j < n && !is_letter(s[j])) ++j;
      // A CSI run with no closing letter drops everything to the end of the text.
      i = std::min(n, j + 1);
    } else {
      ++i;  // a lone ESC goes; what follows is read normally
    }
  }
  return out;
}

namespace {
// Length of a Unicode white-space character at the start of s, or 0.
std::size_t ws_prefix(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = s[0];
  // ASCII space, and tab through carriage return.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static const char* const multi[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                      "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* m : multi)
    if (s.starts_with(m)) return std::strlen(m);
  return 0;
}
// A tail of 1–3 bytes counts only when ws_prefix consumes exactly all of it. The last byte of a
// longer character therefore never matches on its own.
std::size_t ws_suffix(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    auto tail = s.substr(s.size() - len);
    if (ws_prefix(tail) == len) return len;
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Returns a view into the caller's text, so that text must outlive the result. Text that is all
// white space gives an empty view.
std::string_view trim(std::string_view s) {
  while (std::size_t k = ws_prefix(s)) s.remove_prefix(k);
  while (std::size_t k = ws_suffix(s)) s.remove_suffix(k);
  return s;
}

// s[cut] is the first byte that would be dropped. Backing up while it is a continuation byte makes
// the cut fall before a lead byte. Example: "a\xC3\xA9" with max_bytes 2 backs up to 1 and gives
// "a".
std::string_view utf8_truncate(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// Only 'A'–'Z' change, and every other byte, including UTF-8 bytes, is copied as it is.
std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// An empty needle is always found.
bool contains_ci(std::string_view h, std::string_view n) {
  return to_lower_ascii(h).find(to_lower_ascii(n)) != std::string::npos;
}

// Either letter case is accepted, and the length must match exactly.
bool is_hex_digest(std::string_view s, std::size_t digits) {
  return s.size() == digits && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Example: err 13 gives strerror(13) followed by " (os error 13)".
std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

// The forms in which a secret travels inside URLs and JSON texts: percent-encoded (reserved bytes
// only, or every byte; either letter case; '+' for blanks) and JSON-escaped (with or without
// \uXXXX for non-ASCII, either case, "\/" for slashes).
std::vector<std::string> secret_forms(std::string_view secret) {
  static constexpr char upper[] = "0123456789ABCDEF", lower[] = "0123456789abcdef";
  // The literal secret comes first, followed by 6 percent forms (2 letter cases × 3 variants) and
  // 8 JSON forms (2 cases × ASCII-only or not × slash escaped or not).
  std::vector<std::string> forms{std::string(secret)};
  auto unreserved = [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  };
  for (const char* hex : {upper, lower})
    for (int variant = 0; variant < 3; ++variant) {  // reserved only, '+' for blanks, every byte
      std::string f;
      // Example for "a b/" with upper case: variant 0 gives "a%20b%2F", variant 1 gives "a+b%2F"
      // and variant 2 gives "%61%20%62%2F".
      for (unsigned char c : secret) {
        if (variant == 1 && c == ' ') f += '+';
        else if (variant != 2 && unreserved(c)) f += char(c);
        else f += {'%', hex[c >> 4], hex[c & 15]};
      }
      forms.push_back(std::move(f));
    }
  for (const char* hex : {upper, lower})
    for (bool ascii_only : {false, true})
      for (bool escape_slash : {false, true}) {
        std::string f;
        auto u = [&](unsigned v) { f += {'\\', 'u', hex[(v >> 12) & 15], hex[(v >> 8) & 15], hex[(v >> 4) & 15], hex[v & 15]}; };
        for (std::size_t i = 0; i < secret.size(); ++i) {
          unsigned char c = static_cast<unsigned char>(secret[i]);
          switch (c) {
            case '"': f += "\\\""; continue;
            case '\\': f += "\\\\"; continue;
            case '\b': f += "\\b"; continue;
            case '\f': f += "\\f"; continue;
            case '\n': f += "\\n"; continue;
            case '\r': f += "\\r"; continue;
            case '\t': f += "\\t"; continue;
            case '/': f += escape_slash ? "\\/" : "/"; continue;
            default: break;
          }
          if (c < 0x20) {
            u(c);
          } else if (c < 0x80 || !ascii_only) {
            f += char(c);
          } else {
            // One UTF-8 sequence as its code point (a surrogate pair above U+FFFF); broken bytes stay.
            auto ch = next_utf8_char(secret.substr(i));
            if (!ch.valid) {
              f += char(c);
              continue;
            }
            unsigned cp = ch.code_point;
            i += ch.length - 1;
            // Example: U+1F600 minus 0x10000 is 0xF600. 0xD800 + 0x3D gives 0xD83D and 0xDC00 +
            // 0x200 gives 0xDE00.
            if (cp >= 0x10000) {
              cp -= 0x10000;
              u(0xD800 + (cp >> 10));
              u(0xDC00 + (cp & 0x3FF));
            } else {
              u(cp);
            }
          }
        }
        forms.push_back(std::move(f));
      }
  // Longest first, so a form is never half-masked by a shorter one inside it.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

}  // namespace

// Each form is replaced left to right without overlap. Advancing past the inserted "***" keeps the
// search from going back into replaced text. An empty secret returns the text unchanged.
std::string mask_secret(std::string_view text, std::string_view secret) {
  std::string out(text);
  if (secret.empty()) return out;
  for (const auto& form : secret_forms(secret)) {
    std::size_t pos = 0;
    while ((pos = out.find(form, pos)) != std::string::npos) {
      out.replace(pos, form.size(), "***");
      pos += 3;
    }
  }
  return out;
}

// '+' is handled only as a literal character, so "%2B" yields '+' even with plus_is_space. An
// escape needs two hex digits, so "%zz" and a trailing "%4" are copied as they are. Example:
// "a%20b+c" with plus_is_space gives "a b c".
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string raw;
  raw.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      raw.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      raw.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      raw.push_back(c);
    }
  }
  return lossy_utf8(raw);
}

// Empty text gives no lines. "a\n\nb" gives "a", "" and "b". The results are views into text.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tw
