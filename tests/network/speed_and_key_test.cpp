// test_network_speed over a primary and fall-back addresses, and verify_api_key against a fake
// OpenAI-compatible provider.
#include <gtest/gtest.h>

#include <regex>

#include "commands/network/fetch.hpp"
#include "support/http.hpp"
#include "net_test_support.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& re) {
  std::regex r(re);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, r); });
}

TEST(TestNetworkSpeed, FallsBackToTheSecondAddressWhenTheFirstIsDown) {
  World w;
  std::string down = "http://127.0.0.1:" + std::to_string(closed_port()) + "/pkg/big.bin";
  std::string up = w.url("/pkg/big.bin");
  auto r = w.invoke("test_network_speed",
                    {{"url", down}, {"timeoutMs", 5000}, {"sampleBytes", 65536}, {"fallbackUrls", {up}}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.answer["ok"]["reachable"], true);
  EXPECT_GT(r.answer["ok"]["speed_kbps"].get<double>(), 0);
  EXPECT_NE(r.raw.find(R"({"ok":{"reachable":true,"speed_kbps":)"), std::string::npos);

  auto lines = r.log_lines();
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "[测速] 主URL #1: " + down);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\[测速\\] attempt 1 连接失败: .+"))) << lines[1];
  EXPECT_EQ(lines[2], "[测速] 第2次重试...");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("\\[测速\\] attempt 2 连接失败: .+"))) << lines[3];
  EXPECT_EQ(lines[4], "[测速] 结果: reachable=false, speed=0.0 KB/s, latency=0ms");
  EXPECT_EQ(lines[5], "[测速] 备选URL #2: " + up);
  // The server honoured the Range: exactly the sample came back.
  EXPECT_TRUE(std::regex_match(lines[6], std::regex("\\[测速\\] HTTP 206 \\| Content-Length: 65536 \\| 延迟: \\d+ms")))
      << lines[6];
  EXPECT_TRUE(std::regex_match(lines[7], std::regex("\\[测速\\] 下载 65536 bytes 耗时 \\d+\\.\\d{3}s \\(纯下载\\), 总耗时 \\d+\\.\\d{3}s")))
      << lines[7];
  EXPECT_TRUE(std::regex_match(lines[8], std::regex("\\[测速\\] 计算速度: \\d+\\.\\d KB/s \\(\\d+\\.\\d\\d MB/s\\)")))
      << lines[8];
  EXPECT_TRUE(std::regex_match(lines[9], std::regex("\\[测速\\] 结果: reachable=true, speed=\\d+\\.\\d KB/s, latency=\\d+ms")))
      << lines[9];

  auto reqs = w.server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["range"], "bytes=0-65535");
  EXPECT_EQ(reqs[0].headers["accept-encoding"], "identity");
  EXPECT_EQ(reqs[0].headers["accept"], "*/*");
  EXPECT_EQ(reqs[0].headers["user-agent"], tw::BROWSER_USER_AGENT);
}

TEST(TestNetworkSpeed, StatusBodyAndUnreachableOutcomes) {
  World w;
  twtest::ScopedEnv fast({{"TIDEWELLTOOL_TEST_TIME_SCALE", "0.05"}});
  {
    // Every address answers 404: reachable without a speed, the last one's latency.
    twtest::RecordingSink sink;
    auto r = tw::test_network_speed(sink, w.url("/a.bin"), 2000, 1024, std::vector<std::string>{w.url("/b.bin")});
    EXPECT_TRUE(r.reachable);
    EXPECT_EQ(r.speed_kbps, 0);
    EXPECT_EQ(w.server->requests().size(), 2u);  // a status is not retried
    EXPECT_TRUE(has_line(sink.log_lines(), "\\[测速\\] HTTP 404 \\| Content-Length: 9 \\| 延迟: \\d+ms"));
  }
  {
    // sampleBytes 0 asks for the first byte only; a missing fall-back list means just the address.
    w.server->clear_requests();
    twtest::RecordingSink sink;
    auto r = tw::test_network_speed(sink, w.url("/pkg/small.txt"), 2000, 0, std::nullopt);
    EXPECT_TRUE(r.reachable);
    EXPECT_GT(r.speed_kbps, 0);
    ASSERT_EQ(w.server->requests().size(), 1u);
    EXPECT_EQ(w.server->requests()[0].headers["range"], "bytes=0-0");
  }
  {
    // A server that ignores Range and is slower than the limit: two body failures, unreachable.
    twtest::RecordingSink sink;
    auto r = tw::test_network_speed(sink, w.url("/_test/stall/pkg/big.bin?ms=3000"), 200, 1024,
                                    std::vector<std::string>{});
    EXPECT_FALSE(r.reachable);
    EXPECT_EQ(r.latency_ms, 0u);
    EXPECT_TRUE(has_line(sink.log_lines(), "\\[测速\\] attempt 1 读取body失败: .+"));
    EXPECT_TRUE(has_line(sink.log_lines(), "\\[测速\\] attempt 2 读取body失败: .+"));
  }
  {
    // An empty 2xx body is retried, then counts as unreachable; an invalid address fails to connect.
    twtest::RecordingSink sink;
    auto r = tw::test_network_speed(sink, w.url("/_test/status/204"), 2000, 1024,
                                    std::vector<std::string>{"not a url"});
    EXPECT_FALSE(r.reachable);
    EXPECT_TRUE(has_line(sink.log_lines(), "\\[测速\\] 下载 0 bytes 耗时 .*"));
    EXPECT_TRUE(has_line(sink.log_lines(), "\\[测速\\] attempt 2 连接失败: .+"));
  }
}

// The fake provider answers by key: sk-<status>[-variant].
TEST(VerifyApiKey, MapsProviderAnswersToTexts) {
  World w;
  std::string base = w.url("/v1");
  struct Case {
    std::string key;
    bool ok;
    std::string text;
  } cases[] = {
      {"sk-ok", true, "API 验证成功 (HTTP 200)"},
      {"sk-401", false, R"(API Key 无效或已过期 (HTTP 401): {"error":{"message":"fake provider answered 401"}})"},
      {"sk-402", false, R"(API 请求失败 (HTTP 402): {"error":{"message":"fake provider answered 402"}})"},
      {"sk-404", false, R"(API 请求失败 (HTTP 404): {"error":{"message":"fake provider answered 404"}})"},
      {"sk-429", false, R"(API 请求失败 (HTTP 429): {"error":{"message":"fake provider answered 429"}})"},
  };
  for (const auto& c : cases) {
    auto r = w.invoke("verify_api_key", {{"baseUrl", base}, {"apiKey", c.key}, {"modelId", "glm-4"}});
    if (c.ok) {
      EXPECT_EQ(r.answer["ok"], c.text) << r.raw;
    } else {
      EXPECT_EQ(r.error(), c.text) << r.raw;
    }
    EXPECT_TRUE(r.events.empty());
  }
}

TEST(VerifyApiKey, BodyCutsAndRequestShape) {
  World w;
  EXPECT_EQ(tw::verify_api_key(w.url("/v1"), "sk-403", "m").error(),
            R"(API Key 无效或已过期 (HTTP 403): {"error":{"message":"fake provider answered 403"}})");
  EXPECT_EQ(tw::verify_api_key(w.url("/v1"), "sk-500-long", "m").error(),
            "API 请求失败 (HTTP 500): " + std::string(200, 'a'));
  std::string cjk;
  for (int i = 0; i < 66; ++i) cjk += "错";
  EXPECT_EQ(tw::verify_api_key(w.url("/v1"), "sk-401-cjk", "m").error(), "API Key 无效或已过期 (HTTP 401): " + cjk);
  // A 200 that is not the API's JSON (a login page, a wrong path) is no success.
  const std::string not_api = "该地址不像是 API 地址：应答不是 API 的 JSON (HTTP 200)，请检查 API 地址";
  for (const char* key : {"sk-200-empty", "sk-200-html", "sk-200-otherjson"})
    EXPECT_EQ(tw::verify_api_key(w.url("/v1"), key, "m").error(), not_api) << key;
  // An error page shows a short cause (its title at most), never its markup; a key the provider
  // echoes is masked.
  const std::pair<const char*, std::string> refused_pages[] = {
      {"sk-502-page", "API 请求失败 (HTTP 502): 应答是一个网页，不是 API 的应答（502 Bad Gateway & more）"},
      {"sk-403-page", "API Key 无效或已过期 (HTTP 403): 应答是一个网页，不是 API 的应答（403 Bad Gateway & more）"},
      {"sk-500-html", "API 请求失败 (HTTP 500): 应答是一个网页，不是 API 的应答"},
      {"sk-401-echo", R"(API Key 无效或已过期 (HTTP 401): {"error":{"message":"Incorrect API key provided: ***"}})"},
  };
  for (const auto& [key, text] : refused_pages) EXPECT_EQ(tw::verify_api_key(w.url("/v1"), key, "m").error(), text) << key;

  // Trailing slashes go, the key goes out exactly as given, no User-Agent, a compact sorted body.
  w.server->clear_requests();
  ASSERT_TRUE(tw::verify_api_key(w.url("/v1///"), "sk-ok", "model-x").has_value());
  auto r1 = tw::verify_api_key(w.url("/v1"), " sk-ok", "model-x");
  EXPECT_TRUE(r1.error().starts_with("API Key 无效或已过期 (HTTP 401)"));
  auto reqs = w.server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].body, R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":"model-x","stream":false})");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer sk-ok");
  EXPECT_EQ(reqs[0].headers.count("user-agent"), 0u);
  EXPECT_EQ(reqs[1].headers["authorization"], "Bearer  sk-ok");

  // Refused before anything is sent, and the key never shows in the text.
  w.server->clear_requests();
  auto broken = tw::verify_api_key(w.url("/v1"), "sk-ok\r\nX-Injected: 1", "m");
  EXPECT_TRUE(broken.error().starts_with("请求失败: ")) << broken.error();
  EXPECT_EQ(broken.error().find("sk-ok"), std::string::npos);
  EXPECT_TRUE(tw::verify_api_key("", "sk-ok", "m").error().starts_with("请求失败: "));
  EXPECT_TRUE(tw::verify_api_key(w.server->base().substr(7) + "/v1", "sk-ok", "m").error().starts_with("请求失败: "));
  EXPECT_TRUE(w.server->requests().empty());
  auto refused = tw::verify_api_key("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1", "sk-ok", "m");
  EXPECT_TRUE(refused.error().starts_with("请求失败: ")) << refused.error();
}

}  // namespace
