// The bounded reader for JSON from outside: size and nesting are refused before decoding.
#include <gtest/gtest.h>

#include "commands/account/records.hpp"
#include "lib/settings.hpp"
#include "support/json_reader.hpp"
#include "test_env.hpp"

namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonReader, RefusesTooDeepOrTooLargeBeforeDecoding) {
  const tw::JsonBounds bounds{64, 3};
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {nested(3), ""},
      {"{\"a\":{\"b\":[1]}}", ""},
      {nested(4), "JSON 嵌套过深: 超过 3 层"},
      {"[{\"a\":[{}]}]", "JSON 嵌套过深: 超过 3 层"},
      // Brackets inside strings, escaped quotes included, do not nest.
      {"[\"[[[[\\\"[[[[\"]", ""},
      {std::string(65, ' ') , "JSON 数据过大: 65 字节，上限 64 字节"},
  };
  for (const auto& c : cases) {
    auto r = tw::read_json(c.text, bounds);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // A parse failure gives the parser's message without its internal prefix.
  auto bad = tw::read_json("{\"a\": ,}", bounds);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("parse error at line 1")) << bad.error();
}

TEST(JsonReader, HostileNestingIsRefusedWithTheDefaultBounds) {
  // 100,000 levels: decoded, this would exhaust the stack of whoever walks the tree.
  auto r = tw::read_json<nlohmann::ordered_json>(nested(100000, '{', '}'), tw::outside_json_bounds());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSON 嵌套过深: 超过 512 层");
  EXPECT_TRUE(tw::read_json(nested(512), tw::outside_json_bounds()));
}

TEST(JsonReader, ANulByteIsRefusedWhereverItIs) {
  // The parser takes a NUL for the end of the text: found by fuzz_config_rewrite, where the text
  // after it was silently dropped.
  using namespace std::string_literals;
  const tw::JsonBounds bounds{64, 8};
  for (const auto& [text, error] : {std::pair{"{\"a\":1}\0{\"b\":2}"s, "JSON 数据含有 NUL 字节 (第 8 字节)"s},
                                    std::pair{"[\"x\0\"]"s, "JSON 数据含有 NUL 字节 (第 4 字节)"s},
                                    std::pair{"\0"s, "JSON 数据含有 NUL 字节 (第 1 字节)"s}}) {
    auto r = tw::read_json(text, bounds);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_FALSE(tw::member::read_base_info_reply("{\"result\":1}\0{}"s));
}

TEST(JsonReader, BoundsAreSettings) {
  twtest::ScopedEnv env({{"TIDEWELLTOOL_JSON_MAX_DEPTH", "8"}, {"TIDEWELLTOOL_JSON_MAX_BYTES", "not a number"}});
  EXPECT_EQ(tw::outside_json_bounds().max_depth, 8u);
  EXPECT_EQ(tw::outside_json_bounds().max_bytes, 64u << 20);  // a malformed value keeps the default
}

}  // namespace
