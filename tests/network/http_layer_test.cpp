// The HTTP layer against loopback servers: the user's NO_PROXY, redirects decided in one place,
// addresses holding blanks.
#include "support/http.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "loopback_server.hpp"
#include "test_env.hpp"

namespace {

using twtest::LoopbackServer;

// Returns the body, or "error: " plus the message, so a failed request shows up as a mismatching
// string in EXPECT_EQ rather than aborting the test; status is written only on success.
std::string get_body(const std::string& url, long* status = nullptr) {
  tw::HttpRequest req;
  req.url = url;
  req.total_timeout = std::chrono::seconds(20);
  auto r = tw::http_request(req);
  if (!r) return "error: " + r.error().message;
  if (status) *status = r->head.status;
  return r->body;
}

TEST(HttpProxy, TheUsersNoProxyIsKeptAndLoopbackAdded) {
  // A second loopback address stands for a host the user excluded from the proxy.
  httplib::Server excluded;
  excluded.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  int excluded_port = excluded.bind_to_any_port("127.0.0.2");
  ASSERT_GT(excluded_port, 0);
  std::thread serve([&] { excluded.listen_after_bind(); });
  LoopbackServer local;
  local.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("local", "text/plain"); });
  local.start();
  std::atomic<int> proxied{0};
  LoopbackServer proxy;
  proxy.server().Get(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();

  {
    // Lower-case no_proxy is unset, so the upper-case NO_PROXY alone carries the user's exclusion.
    twtest::ScopedEnv env{{"http_proxy", proxy.url()}, {"no_proxy", std::nullopt}, {"NO_PROXY", "127.0.0.2"}};
    EXPECT_EQ(get_body("http://127.0.0.2:" + std::to_string(excluded_port) + "/x"), "direct");
    EXPECT_EQ(get_body(local.url("/x")), "local");
    EXPECT_EQ(proxied, 0);
    // A host nobody excluded goes through the proxy.
    EXPECT_EQ(get_body("http://127.0.0.3:1/x"), "via proxy");
    EXPECT_EQ(proxied, 1);
  }
  // listen_after_bind blocks its thread until stop, so stop must come before join.
  excluded.stop();
  serve.join();
}

TEST(HttpRedirects, OnlyFollowedStatusesGoOnAndA304IsAnAnswer) {
  std::atomic<int> next_hits{0};
  LoopbackServer srv;
  srv.server().Get("/next", [&](const httplib::Request&, httplib::Response& res) {
    ++next_hits;
    res.set_content("next body", "text/plain");
  });
  srv.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // Every code gets a Location of /next; a 304 carries no body.
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/next");
    if (res.status != 304) res.set_content("redirect body", "text/plain");
  });
  srv.start();
  struct Case {
    int code;
    long status;
    std::string body;
    int hits;
  } cases[] = {{301, 200, "next body", 1}, {302, 200, "next body", 1}, {303, 200, "next body", 1},
               {307, 200, "next body", 1}, {308, 200, "next body", 1}, {304, 304, "", 0},
               {300, 300, "redirect body", 0}};
  for (const auto& c : cases) {
    // The counter is shared by every case, so it is reset each time.
    next_hits = 0;
    long status = 0;
    EXPECT_EQ(get_body(srv.url("/status/" + std::to_string(c.code)), &status), c.body) << c.code;
    EXPECT_EQ(status, c.status) << c.code;
    EXPECT_EQ(next_hits, c.hits) << c.code;
  }
}

TEST(HttpAddress, ABlankIsEncoded) {
  LoopbackServer srv;
  srv.server().Get("/a b/c d.txt", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("found " + req.get_param_value("q"), "text/plain");
  });
  // The Location header holds raw blanks, so following it requires encoding them, just as a given
  // URL is encoded in the line below.
  srv.server().Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/a b/c d.txt?q=x y", 302); });
  srv.start();
  EXPECT_EQ(get_body(srv.url("/a b/c d.txt?q=1 2")), "found 1 2");
  EXPECT_EQ(get_body(srv.url("/hop")), "found x y");
}

}  // namespace
