// The account service's records, the channel identifier and the strict number reader.
#include <gtest/gtest.h>

#include "commands/account/common.hpp"
#include "commands/account/records.hpp"
#include "commands/account/service.hpp"
#include "platform/registry.hpp"
#include "test_env.hpp"

namespace {

using namespace tw::member;

// Each body goes through read_base_info_reply, and the data record's to_json dump is compared with
// the expected text. From the rows: result must be an integer within int32 range (1.0, 1e0, "1"
// and 2147483648 are refused). A key repeated at any level is refused, even an unknown one.
// member_id has int64 range and login_way int32 range. usericon may be missing and is then written
// as null. The array form needs exactly four items. A byte-order mark, trailing text, non-JSON and
// an empty body are all refused.
TEST(AccountRecords, ReadsBaseInfoRepliesByTheStrictRules) {
  struct Case {
    const char* body;
    const char* written;  // the data record as sent to the page; nullptr: unreadable
  };
  const Case cases[] = {
      {R"({"result":1,"data":{"member_id":5,"username":"a","login_way":2}})",
       R"({"member_id":5,"username":"a","usericon":null,"login_way":2})"},
      // keys in any order, unknown keys skipped whatever their value, white space around
      {R"( {"ts":[1,{"x":{}}],"data":{"login_way":2,"usericon":"http://i/p.png","username":"张","member_id":-9,"extra":1.5},"result":1} )"
       "\n",
       R"({"member_id":-9,"username":"张","usericon":"http://i/p.png","login_way":2})"},
      // positional array form, for the record and for the envelope
      {R"({"result":1,"data":[5,"a",null,2]})", R"({"member_id":5,"username":"a","usericon":null,"login_way":2})"},
      {R"([1,null,[5,"a","u",2]])", R"({"member_id":5,"username":"a","usericon":"u","login_way":2})"},
      {R"({"result":1,"data":{"member_id":9223372036854775807,"username":"a","login_way":-2147483648}})",
       R"({"member_id":9223372036854775807,"username":"a","usericon":null,"login_way":-2147483648})"},
      // unreadable
      {R"({"result":1.0,"data":null})", nullptr},
      {R"({"result":1e0})", nullptr},
      {R"({"result":"1"})", nullptr},
      {R"({"result":2147483648})", nullptr},
      {R"({"result":1,"result":1})", nullptr},
      {R"({"result":1,"ts":1,"ts":2})", nullptr},
      {R"({"result":1,"data":{"member_id":5,"member_id":5,"username":"a","login_way":2}})", nullptr},
      {R"({"result":1,"data":{"member_id":"5","username":"a","login_way":2}})", nullptr},
      {R"({"result":1,"data":{"member_id":9223372036854775808,"username":"a","login_way":2}})", nullptr},
      {R"({"result":1,"data":{"member_id":5,"username":"a","login_way":2147483648}})", nullptr},
      {R"({"result":1,"data":{"member_id":5,"username":7,"login_way":2}})", nullptr},
      {R"({"result":1,"data":{"member_id":5,"username":"a"}})", nullptr},
      {R"({"result":1,"data":[5,"a",null]})", nullptr},
      {R"({"result":1,"data":[5,"a",null,2,0]})", nullptr},
      {R"({"result":1,"data":{}})", nullptr},
      {R"({"result":0,"data":[]})", nullptr},
      {R"({"message":"x"})", nullptr},
      {R"({"result":1} x)", nullptr},
      {"\xEF\xBB\xBF{\"result\":1}", nullptr},
      {"<html><body>502 Bad Gateway</body></html>", nullptr},
      {"", nullptr},
  };
  // A null expected text means the reply must be refused; such rows skip the record checks.
  for (const auto& c : cases) {
    auto r = read_base_info_reply(c.body);
    if (!c.written) {
      EXPECT_FALSE(r.has_value()) << c.body;
      continue;
    }
    // On an unexpected refusal, the reader's error text is printed with the body.
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error();
    ASSERT_TRUE(r->data.has_value()) << c.body;
    EXPECT_EQ(to_json(*r->data).dump(), c.written) << c.body;
  }
}

// A non-success code with a message and null data is still a readable envelope, keeping both
// fields.
TEST(AccountRecords, EnvelopeKeepsCodeAndMessage) {
  auto r = read_base_info_reply(R"({"result":-1000,"message":"过期","data":null})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->result, -1000);
  EXPECT_EQ(r->message, "过期");
  EXPECT_FALSE(r->data.has_value());
  // A deeply nested skipped value is refused rather than read without bound.
  std::string deep = R"({"result":1,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(read_base_info_reply(deep).has_value());
}

// The device record adds device_id and user_token to the base fields. Without user_token the reply
// is refused; usericon still defaults to null.
TEST(AccountRecords, DeviceInfoNeedsEveryRequiredField) {
  auto ok = read_device_info_reply(
      R"({"result":1,"data":{"device_id":42,"member_id":0,"username":"","login_way":0,"user_token":"t"}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(to_json(*ok->data).dump(),
            R"({"device_id":42,"member_id":0,"username":"","usericon":null,"login_way":0,"user_token":"t"})");
  EXPECT_FALSE(read_device_info_reply(R"({"result":1,"data":{"device_id":42,"member_id":0,"username":"","login_way":0}})")
                   .has_value());
}

// The strict readers take an optional single sign and decimal digits only: no blanks, hex, decimal
// point or second sign. Values outside the type's range are refused rather than clamped.
TEST(AccountRecords, StrictIntegers) {
  EXPECT_EQ(parse_i32_strict("+7"), 7);
  EXPECT_EQ(parse_i32_strict("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_i64_strict("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64_strict("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1a", "+-1", "2147483648", "0x10", "1.0"})
    EXPECT_FALSE(parse_i32_strict(bad).has_value()) << bad;
  EXPECT_FALSE(parse_i64_strict("9223372036854775808").has_value());
  EXPECT_FALSE(parse_i64_strict("99999999999999999999").has_value());
}

// With no registry key, read_union_id gives 1111. From the rows: string and expand-string values
// are read, and so is a multi-string with exactly one part. A DWORD, two parts, or a number
// outside 1..65535 falls back to 1111. Trailing NULs are dropped, so "12\0\0" gives 12, and a
// leading '+' is accepted.
TEST(UnionId, ReadsTheMakersKeyWithinRange) {
  using tw::platform::RegType;
  using tw::platform::RegValue;
  twtest::TempDir reg("tw-reg-");
  twtest::ScopedEnv env({{"TIDEWELLTOOL_REGISTRY_DIR", reg.path().string()}});
  EXPECT_EQ(read_union_id(), 1111) << "no key";

  // Builds a multi-string value from its parts.
  auto multi = [](std::vector<std::string> parts) {
    RegValue v;
    v.type = RegType::multi_sz;
    v.multi = std::move(parts);
    return v;
  };
  struct Case {
    RegValue value;
    std::int32_t expected;
  };
  const Case cases[] = {
      {RegValue::string("2345"), 2345},
      {RegValue::string("+7"), 7},
      {RegValue::string("0"), 1111},
      {RegValue::string("-5"), 1111},
      {RegValue::string("65535"), 65535},
      {RegValue::string("65536"), 1111},
      {RegValue::string(" 12"), 1111},
      {RegValue::string("12a"), 1111},
      {RegValue::string(std::string("12\0\0", 4)), 12},
      {RegValue::string("77", RegType::expand_sz), 77},
      {RegValue::dword(12), 1111},
      {multi({"12"}), 12},
      {multi({"12", "34"}), 1111},
  };
  // Each row overwrites the same value before reading, so rows do not depend on one another.
  for (const auto& c : cases) {
    ASSERT_TRUE(tw::platform::write_registry_value(tw::platform::Hive::local_machine, MAKER_REGISTRY_KEY, "union_id",
                                                   c.value));
    EXPECT_EQ(read_union_id(), c.expected) << c.value.text;
  }
  // The harness answers the same through get_union_id_cmd.
  ASSERT_TRUE(tw::platform::write_registry_value(tw::platform::Hive::local_machine, MAKER_REGISTRY_KEY, "union_id",
                                                 RegValue::string("4321")));
  // The harness gets the registry directory through its environment and answers ok with the number
  // read.
  auto r = twtest::invoke("get_union_id_cmd", "{}", {{"TIDEWELLTOOL_REGISTRY_DIR", reg.path().string()}});
  EXPECT_EQ(r.answer, (nlohmann::json{{"ok", 4321}})) << r.raw;
}

}  // namespace
