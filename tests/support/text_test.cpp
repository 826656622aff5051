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

}  // namespace
