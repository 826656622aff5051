// Signed usage reports against a fake report service on loopback.
#include <gtest/gtest.h>

#include "commands/account/event_report.hpp"
#include "member_fakes.hpp"
#include "support/hash.hpp"
#include "test_env.hpp"

namespace {

using tw::member::event_report_signature;
using twtest::FakeService;
using twtest::Reply;

const std::string kDevice = "0123456789ABCDEF0123456789ABCDEF";

// The signature is the MD5 hex of a, p, v and m joined as text, with integers in decimal and a
// minus sign kept, then 16 characters taken from offset 8.
TEST(EventReportSignature, IsTheMiddleOfTheMd5OfAPVM) {
  EXPECT_EQ(event_report_signature(701, kDevice, "1.2.18.0", 3), "d0866e7eca9415f7");
  EXPECT_EQ(event_report_signature(-1, kDevice, "1.2.18.0", 3), tw::md5_hex("-1" + kDevice + "1.2.18.03").substr(8, 16));
  EXPECT_EQ(event_report_signature(701, "D", "1.2.18.0", -3), tw::md5_hex("701D1.2.18.0-3").substr(8, 16));
  // Each signed value changes it.
  const auto base = event_report_signature(701, kDevice, "1.2.18.0", 3);
  EXPECT_NE(event_report_signature(702, kDevice, "1.2.18.0", 3), base);
  EXPECT_NE(event_report_signature(701, kDevice + "0", "1.2.18.0", 3), base);
  EXPECT_NE(event_report_signature(701, kDevice, "1.2.18.1", 3), base);
  EXPECT_NE(event_report_signature(701, kDevice, "1.2.18.0", 4), base);
}

class ReportService : public testing::Test {
 protected:
  FakeService svc;
  // Only a, u and m vary between tests; the device and version are fixed.
  twtest::InvokeResult send(const std::string& endpoint, int a = 701, int u = 1111, int m = 3) {
    nlohmann::json args = {{"endpoint", endpoint}, {"v", "1.2.18.0"}, {"a", a}, {"u", u}, {"p", kDevice}, {"m", m}};
    return twtest::invoke("send_event_report", args.dump(), {{"TIDEWELLTOOL_REPORT_SERVICE_ROOT", svc.url()}});
  }
};

TEST_F(ReportService, PostsTheSignedBodyAndAnswersTheServicesInteger) {
  // A trailing newline in the reply is tolerated.
  svc.reply("/api/clientevent", {200, "1\n", "text/plain"});
  auto r = send("clientevent");
  EXPECT_EQ(r.answer, (nlohmann::json{{"ok", 1}})) << r.raw;
  // u and the endpoint are not signed.
  svc.reply("/api/clientact", {200, "1", "text/plain"});
  ASSERT_TRUE(send("clientact", 701, 2345).ok());

  auto seen = svc.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  // Keys come out sorted, and k is identical in both bodies because u is left out of the
  // signature.
  EXPECT_EQ(seen[0].body, R"({"a":701,"k":"d0866e7eca9415f7","m":3,"p":")" + kDevice + R"(","u":1111,"v":"1.2.18.0"})");
  EXPECT_EQ(seen[1].body, R"({"a":701,"k":"d0866e7eca9415f7","m":3,"p":")" + kDevice + R"(","u":2345,"v":"1.2.18.0"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  // No User-Agent header is sent here, unlike the account service requests.
  EXPECT_FALSE(seen[0].header("User-Agent").has_value());
}

TEST_F(ReportService, ReadsTheReplyBodyWhateverTheStatus) {
  const std::string html = "<html><body>500 Internal Server Error</body></html>";
  struct Case {
    int status;
    std::string body;
    std::optional<int> value;  // none: the parse failure text with the body as received
  };
  // Parsing ignores the status. Surrounding whitespace and a leading + are accepted, and the int
  // maximum fits. Empty, out of range, a decimal, a lone sign or HTML all fail, and the error
  // quotes the body exactly as received.
  const Case cases[] = {
      {200, "1\n", 1},          {200, " -5 ", -5}, {200, "+7", 7},     {500, "0", 0},
      {200, "\t2147483647\r\n", 2147483647},       {200, "", std::nullopt},
      {200, "2147483648", std::nullopt},           {200, "1.0", std::nullopt},
      {200, "+", std::nullopt},                    {502, html, std::nullopt},
  };
  for (const auto& c : cases) {
    svc.reply("/api/clientevent", {c.status, c.body, "text/plain"});
    auto r = send("clientevent");
    if (c.value) EXPECT_EQ(r.answer, (nlohmann::json{{"ok", *c.value}})) << c.body;
    else EXPECT_EQ(r.error(), "响应解析失败: " + c.body);
  }
}

TEST_F(ReportService, EndpointIsInsertedAsPassedAndFailuresAreNamed) {
  svc.reply("/api/a/b", {200, "9", "text/plain"});
  EXPECT_EQ(send("a/b").answer, (nlohmann::json{{"ok", 9}}));

  // A body cut off after the head gives the read-failure text, not the parse-failure text.
  svc.reply("/api/cut", {200, "12345", "text/plain", {}, true});
  EXPECT_TRUE(send("cut").error().starts_with("读取响应失败: ")) << send("cut").raw;

  std::string dead = "http://127.0.0.1:" + std::to_string(twtest::closed_port());
  auto r = twtest::invoke("send_event_report",
                          R"({"endpoint":"clientevent","v":"1","a":1,"u":1,"p":"x","m":1})",
                          {{"TIDEWELLTOOL_REPORT_SERVICE_ROOT", dead}});
  EXPECT_TRUE(r.error().starts_with("请求失败: ")) << r.raw;

  // A redirect loop ends with a failure; a redirect to another site is not followed.
  svc.reply("/api/loop", {302, "", "text/plain", {{"Location", "/api/loop"}}});
  EXPECT_TRUE(send("loop").error().starts_with("请求失败: ")) << send("loop").raw;
  FakeService other;
  // A 308 to another origin is refused, and the other service receives nothing.
  svc.reply("/api/away", {308, "", "text/plain", {{"Location", other.url() + "/api/away"}}});
  EXPECT_TRUE(send("away").error().starts_with("请求失败: "));
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
