// Text helpers: regressions found by the fuzz targets (inputs in tests/fixtures/fuzz/).
#include <gtest/gtest.h>

#include "support/text.hpp"
#include "test_env.hpp"

namespace {

using twtest::fuzz_fixture;

bool is_utf8(const std::string& s) { return tw::lossy_utf8(s) == s; }

TEST(StripAnsiEscapes, NeverCutsACharacterApart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b中文", "中文"},
      {"a\x1b(中", "a(中"},  // outside a CSI sequence only the ESC goes
      {"\x1b)\xEF\xBF\xBD", ")\xEF\xBF\xBD"},
      {"\x1b(", "("},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::strip_ansi_escapes(c.in), c.out) << c.in;

  // The fuzz input: a length byte, then ESC and the first byte of a three-byte character.
  std::string found = fuzz_fixture("text/escape-before-multibyte");
  ASSERT_EQ(found.size(), 3u);
  std::string text = tw::lossy_utf8(found.substr(1));
  EXPECT_TRUE(is_utf8(tw::strip_ansi_escapes(text)));
  EXPECT_EQ(tw::strip_ansi_escapes(text), "\xEF\xBF\xBD");
}

// One decoder serves the lossy reading, the check and every caller that walks characters: each case
// gives the bytes, the code points read and whether the whole text is well-formed.
TEST(Utf8Decoder, ReadsWellFormedTextAndReplacesTheRestAsTheWebDoes) {
  struct Case {
    std::string bytes;
    std::u32string read;
    bool valid;
  } cases[] = {
      {"", U"", true},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3), true},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"\u00E9\u4E2D\U0001F600", true},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
      {"\x80", U"\uFFFD", false},                        // a lone continuation byte
      {"\xC0\xAF", U"\uFFFD\uFFFD", false},             // overlong: each byte on its own
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false},  // overlong, caught at the second byte
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},  // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"\xF5\x80", U"\uFFFD\uFFFD", false},
      {"\xE4\xB8", U"\uFFFD", false},                    // cut off: one replacement for the beginning
      {"\xE4\xB8" "a", U"\uFFFDa", false},
      {"\xF0\x9F\x98\xE4\xB8\xAD", U"\uFFFD\u4E2D", false},
  };
  for (const auto& c : cases) {
    std::u32string read;
    std::string lossy;
    for (std::string_view rest = c.bytes; !rest.empty();) {
      auto ch = tw::next_utf8_char(rest);
      ASSERT_GE(ch.length, 1u);
      read.push_back(ch.code_point);
      tw::append_utf8(lossy, ch.code_point);
      rest.remove_prefix(ch.length);
    }
    EXPECT_EQ(read, c.read) << c.bytes;
    EXPECT_EQ(tw::is_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(tw::lossy_utf8(c.bytes), lossy) << c.bytes;
    EXPECT_EQ(tw::lossy_utf8(c.bytes) == c.bytes, c.valid) << c.bytes;
  }
}

}  // namespace
