// Values written into a page's script: they read back as the same JSON and cannot end the <script>
// element they stand in, nor start a comment in it.
#include <gtest/gtest.h>

#include "support/script_literal.hpp"

namespace {

using ojson = nlohmann::ordered_json;

TEST(ScriptLiteral, ReadsBackAsTheValueAndCannotEndItsScript) {
  struct Case {
    ojson value;
    std::string literal;
  } cases[] = {
      {"</script><!--<script>", R"("\u003c/script>\u003c!--\u003cscript>")"},
      {"line\u2028and\u2029paragraph", R"("line\u2028and\u2029paragraph")"},
      {"中文 \"quoted\" \\ back", R"("中文 \"quoted\" \\ back")"},
      {ojson{{"z", 1}, {"a", ojson::array({"<b>", nullptr, true})}}, R"({"z":1,"a":["\u003cb>",null,true]})"},
      {"http://127.0.0.1:8080/#token=a<b", R"("http://127.0.0.1:8080/#token=a\u003cb")"},
  };
  for (const auto& c : cases) {
    std::string literal = tw::script_literal(c.value);
    EXPECT_EQ(literal, c.literal);
    EXPECT_EQ(literal.find('<'), std::string::npos) << literal;
    EXPECT_EQ(ojson::parse(literal), c.value) << literal;
  }
  // Bytes that are not UTF-8 become U+FFFD rather than an exception or a broken script.
  std::string bad = "a\xff" "b";
  EXPECT_EQ(tw::script_literal(bad), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
