// Profile and device registration against a fake account service on loopback, through the harness.
#include <gtest/gtest.h>

#include "commands/account/service.hpp"
#include "member_fakes.hpp"
#include "platform/registry.hpp"
#include "test_env.hpp"

namespace {

using twtest::FakeService;
using twtest::Reply;

class AccountService : public testing::Test {
 protected:
  FakeService svc;
  std::string root() const { return svc.url() + "/apiv2"; }
  twtest::InvokeResult call(const std::string& cmd, const std::string& args) {
    return twtest::invoke(cmd, args, {{"TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", root()}});
  }
  void reply_both(Reply r) {
    svc.reply("/apiv2/user/getBaseInfo", r);
    svc.reply("/apiv2/user/getClientDeviceId", r);
  }
};

// The canned record has no usericon; the expected answer still lists it as null, in declared
// position, so an absent optional field comes out as null rather than being dropped.
TEST_F(AccountService, SendsByteExactBodiesWithTheClientsHeaders) {
  reply_both({200, R"({"result":1,"data":{"device_id":7,"member_id":5,"username":"a","login_way":2,"user_token":"dt"}})"});
  // Without a token (missing, null or empty) the key is left out.
  for (const char* args : {R"({"vorsk":"D"})", R"({"vorsk":"D","userToken":null})", R"({"vorsk":"D","userToken":""})"}) {
    // All three token-less spellings must produce the same request body; the loop checks the
    // answer here and the bodies after all calls.
    auto r = call("get_client_device_id", args);
    ASSERT_TRUE(r.ok()) << r.raw;
    // Fields in their declared order, as the harness printed them.
    EXPECT_NE(r.raw.find(R"({"ok":{"device_id":7,"member_id":5,"username":"a","usericon":null,"login_way":2,"user_token":"dt"}})"),
              std::string::npos)
        << r.raw;
  }
  // The fourth request is the only one with a token; seen[3] relies on this order.
  ASSERT_TRUE(call("get_client_device_id", R"({"vorsk":"D","userToken":"tok"})").ok());
  svc.reply("/apiv2/user/getBaseInfo", {200, R"({"result":1,"data":{"member_id":5,"username":"a","login_way":2}})"});
  // Unlike get_client_device_id, get_base_info keeps an empty token as user_token "" and adds
  // lsvorsk, as seen[4] shows.
  ASSERT_TRUE(call("get_base_info", R"({"vorsk":"D","userToken":""})").ok());

  auto seen = svc.requests();
  // Five requests: three from the loop, one with a token, one base-info call. The fake records
  // them in call order, and the indexes below depend on that.
  ASSERT_EQ(seen.size(), 5u);
  // Compared byte for byte, so key order and escaping matter: keys come out sorted, and the
  // non-ASCII product name goes out as raw UTF-8 rather than escaped.
  const std::string no_token =
      "{\"app_id\":701,\"product_name\":\"Tidewell部署助手\",\"union_id\":1111,\"version\":\"1.2.18\",\"vorsk\":\"D\"}";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].body, no_token);
  EXPECT_EQ(seen[3].body,
            "{\"app_id\":701,\"product_name\":\"Tidewell部署助手\",\"union_id\":1111,\"user_token\":\"tok\",\"version\":"
            "\"1.2.18\",\"vorsk\":\"D\"}");
  EXPECT_EQ(seen[4].path, "/apiv2/user/getBaseInfo");
  EXPECT_EQ(seen[4].body,
            R"({"app_id":701,"lsvorsk":["D"],"union_id":1111,"user_token":"","version":"1.2.18","vorsk":"D"})");
  // Every request, from both commands, carries the same method and headers.
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.header("User-Agent"), "Tidewell/1.2.18");
    EXPECT_EQ(s.header("Content-Type"), "application/json");
  }
}

// The registry is redirected to a temporary directory for this test. union_id is stored as the
// string "2345" but is sent as the number 2345, replacing the 1111 seen elsewhere.
TEST_F(AccountService, TheChannelIdentifierComesFromTheRegistryAtEachCall) {
  twtest::TempDir reg("tw-reg-");
  twtest::ScopedEnv env({{"TIDEWELLTOOL_REGISTRY_DIR", reg.path().string()}});
  ASSERT_TRUE(tw::platform::write_registry_value(tw::platform::Hive::local_machine, tw::member::MAKER_REGISTRY_KEY,
                                                 "union_id", tw::platform::RegValue::string("2345")));
  svc.reply("/apiv2/user/getBaseInfo", {200, R"({"result":1,"data":{"member_id":5,"username":"a","login_way":2}})"});
  ASSERT_TRUE(call("get_base_info", R"({"vorsk":"V","userToken":"t"})").ok());
  EXPECT_EQ(svc.requests().at(0).body,
            R"({"app_id":701,"lsvorsk":["V"],"union_id":2345,"user_token":"t","version":"1.2.18","vorsk":"V"})");
}

TEST_F(AccountService, MapsResultCodesToTheTextsThePageMatches) {
  struct Case {
    int status;
    std::string body;
    std::string base_info;  // error text of get_base_info ("" : success)
    std::string device_id;  // error text of get_client_device_id
  };
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  // The 500 case is decided by its result code, not its status. When data is present but lacks
  // required fields, decoding fails before the result code is looked at, so -1000 with data {}
  // gives the decode error, not the rejection text.
  const Case cases[] = {
      {200, R"({"result":-1000,"message":"x"})", "未登录或token已失效", "获取设备ID失败: x (code=-1000)"},
      {200, R"({"result":-2000,"message":"bad app"})", "app_id异常", "获取设备ID失败: bad app (code=-2000)"},
      {200, R"({"result":0})", "获取用户信息失败:  (code=0)", "获取设备ID失败:  (code=0)"},
      {500, R"({"result":-7,"message":"维护中"})", "获取用户信息失败: 维护中 (code=-7)", "获取设备ID失败: 维护中 (code=-7)"},
      {200, R"({"result":1,"data":null})", "响应中缺少 data 字段", "响应中缺少 data 字段"},
      {200, R"({"result":1})", "响应中缺少 data 字段", "响应中缺少 data 字段"},
      // a record that lacks a required field makes the whole reply unreadable
      {200, R"({"result":1,"data":{"member_id":5,"username":"a"}})", "解析响应失败: error decoding response body",
       "解析响应失败: error decoding response body"},
      {200, R"({"result":-1000,"data":{}})", "解析响应失败: error decoding response body",
       "解析响应失败: error decoding response body"},
      {502, html, "解析响应失败: error decoding response body", "解析响应失败: error decoding response body"},
  };
  for (const auto& c : cases) {
    // The content type follows the body's first character: the HTML page goes out as text/html,
    // every JSON body as application/json.
    Reply r{c.status, c.body, c.body.starts_with("<") ? "text/html" : "application/json"};
    reply_both(r);
    auto a = call("get_base_info", R"({"vorsk":"D","userToken":"t"})");
    EXPECT_EQ(a.error(), c.base_info) << c.body;
    auto b = call("get_client_device_id", R"({"vorsk":"D"})");
    EXPECT_EQ(b.error(), c.device_id) << c.body;
  }
}

// The page ends a stored sign-in on the rejection text alone: only the service's own rejection gives it,
// whatever words a message of the service or its status carry.
TEST_F(AccountService, OnlyTheServicesRejectionGivesTheRejectionText) {
  using tw::member::TOKEN_REJECTED_ERROR;
  // A copy of the rejection text, placed inside message bodies to show that matching words alone
  // never produce it.
  const std::string imitation = TOKEN_REJECTED_ERROR;
  // The status varies (200 and 401) and the message varies or is missing; result -1000 alone
  // decides.
  const Reply rejections[] = {
      {200, R"({"result":-1000,"message":"x"})"},
      {200, R"({"result":-1000})"},
      {401, R"({"result":-1000,"message":"token expired"})"},
  };
  for (const auto& r : rejections) {
    svc.reply("/apiv2/user/getBaseInfo", r);
    EXPECT_EQ(call("get_base_info", R"({"vorsk":"D","userToken":"t"})").error(), TOKEN_REJECTED_ERROR) << r.body;
  }
  // A message equal to the rejection text is still wrapped with the generic prefix and its code.
  // -2000 maps to its own fixed text and ignores the message.
  const std::pair<Reply, std::string> others[] = {
      {{503, R"({"result":-503,"message":"token 校验服务繁忙，请稍后再试"})"},
       "获取用户信息失败: token 校验服务繁忙，请稍后再试 (code=-503)"},
      {{503, R"({"result":-503,"message":")" + imitation + R"("})"}, "获取用户信息失败: " + imitation + " (code=-503)"},
      {{200, R"({"result":0,"message":")" + imitation + R"("})"}, "获取用户信息失败: " + imitation + " (code=0)"},
      {{200, R"({"result":-1001,"message":"未登录"})"}, "获取用户信息失败: 未登录 (code=-1001)"},
      {{200, R"({"result":-2000,"message":")" + imitation + R"("})"}, "app_id异常"},
      {{503, "<html>" + imitation + "</html>", "text/html"}, "解析响应失败: error decoding response body"},
  };
  for (const auto& [reply, text] : others) {
    svc.reply("/apiv2/user/getBaseInfo", reply);
    EXPECT_EQ(call("get_base_info", R"({"vorsk":"D","userToken":"t"})").error(), text) << reply.body;
  }
}

TEST_F(AccountService, TransportFailures) {
  // Nothing listening.
  std::string dead = "http://127.0.0.1:" + std::to_string(twtest::closed_port()) + "/apiv2";
  auto r = twtest::invoke("get_base_info", R"({"vorsk":"D","userToken":"t"})",
                          {{"TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", dead}});
  // The transport error names the full request URL, root plus /user/getBaseInfo.
  EXPECT_EQ(r.error(), "网络请求失败: error sending request for url (" + dead + "/user/getBaseInfo)");
  // The body breaks off after the head.
  reply_both({200, R"({"result":1,"da)", "application/json", {}, true});
  EXPECT_EQ(call("get_client_device_id", R"({"vorsk":"D"})").error(), "解析响应失败: request or response body error");
  // A missing required argument is refused before the body runs.
  EXPECT_EQ(call("get_base_info", R"({"vorsk":"D"})").error(), "invalid args `userToken` for command `get_base_info`: command get_base_info missing required key userToken");
}

TEST_F(AccountService, RedirectsAreFollowedOnlyWithinTheServicesOrigin) {
  FakeService elsewhere;
  elsewhere.reply("/steal", {200, R"({"result":1,"data":{"member_id":1,"username":"x","login_way":1}})"});
  // Same origin: followed, the body is sent again (307 keeps method and body).
  svc.reply("/apiv2/user/getBaseInfo", {307, "", "text/plain", {{"Location", "/apiv2/v2/getBaseInfo"}}});
  svc.reply("/apiv2/v2/getBaseInfo", {200, R"({"result":1,"data":{"member_id":5,"username":"a","login_way":2}})"});
  auto ok = call("get_base_info", R"({"vorsk":"D","userToken":"secret"})");
  ASSERT_TRUE(ok.ok()) << ok.raw;
  auto seen = svc.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  // The redirected request repeats the original body byte for byte, token included.
  EXPECT_EQ(seen[1].body, seen[0].body);

  // Another origin: refused, and the token never leaves.
  svc.reply("/apiv2/user/getBaseInfo", {307, "", "text/plain", {{"Location", elsewhere.url() + "/steal"}}});
  auto refused = call("get_base_info", R"({"vorsk":"D","userToken":"secret"})");
  // The error names the originally requested URL, not the redirect target.
  EXPECT_EQ(refused.error(), "网络请求失败: error following redirect for url (" + root() + "/user/getBaseInfo)");
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
