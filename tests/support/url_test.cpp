// Addresses as libcurl splits them: the one reading the window shell and the account code share.
#include <gtest/gtest.h>

#include "support/url.hpp"

namespace {

TEST(Url, PartsOfAnAbsoluteAddress) {
  auto u = tw::parse_url("HTTPS://User:pw@Account.Example.invalid:8443/api/v2?x=1&y=%20#top");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "account.example.invalid");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/api/v2");
  EXPECT_EQ(u->query, "x=1&y=%20");

  auto bare = tw::parse_url("http://[::1]");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->host, "[::1]");
  EXPECT_EQ(bare->port, "80");  // the scheme's default
  EXPECT_EQ(bare->path, "/");
  EXPECT_FALSE(bare->query);

  for (std::string_view bad : {std::string_view("not a url"), std::string_view("file:///etc/passwd"),
                               std::string_view("http://a\0b/", 11), std::string_view("http://host:65536/")})
    EXPECT_FALSE(tw::parse_url(bad)) << bad;
}

// What a page's location.origin would be, or "" for text that names no host.
TEST(Url, OriginOfAnAddress) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://Account.Example.invalid/apiv2/clientlogin?x=1", "https://account.example.invalid"},
      {"http://127.0.0.1:8080/path", "http://127.0.0.1:8080"},
      {"https://host:443/", "https://host"},
      {"http://host:80", "http://host"},
      {"http://user:pw@host:81/", "http://host:81"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"tidewell://localhost/index.html", "tidewell://localhost"},
      {"ws://h:80/", "ws://h:80"},  // the default port is dropped for http and https only
      {"http://host?q#f", "http://host"},
      {"not a url", ""},
      {"https:///nohost", ""},
      {"http:/host/", ""},
      {"file:///tmp/x.html", ""},
      {"about:blank", ""},
      {"http://host:99999/", ""},
      {"http://exa mple.invalid/", ""},
      {"http://host\t/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::origin_of(c.url), c.origin) << c.url;
  // The record and the text give the same origin.
  auto parts = tw::parse_url("https://Host:443/a?b");
  ASSERT_TRUE(parts);
  EXPECT_EQ(tw::origin_of(*parts), tw::origin_of("https://Host:443/a?b"));
}

}  // namespace

// A redirect's Location against the address that answered it, as the HTTP layer follows it.
TEST(Url, ResolveAReference) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"http://127.0.0.1:8080/a/b?x=1", "c", "http://127.0.0.1:8080/a/c"},
      {"http://127.0.0.1:8080/a/b", "/root", "http://127.0.0.1:8080/root"},
      {"http://127.0.0.1:8080/a/b", "../up?q=2", "http://127.0.0.1:8080/up?q=2"},
      {"http://127.0.0.1:8080/a/b", "https://other.invalid/x", "https://other.invalid/x"},
      {"http://127.0.0.1:8080/a/b", "/with space", "http://127.0.0.1:8080/with%20space"},
      {"", "http://host/p", "http://host/p"},
      // A window's address against the app's own origin: any scheme, and "://" in a query is no scheme.
      {"tidewell://localhost/", "deploy?x=1#top", "tidewell://localhost/deploy?x=1#top"},
      {"tidewell://localhost/", "/callback?next=https://other.invalid/", "tidewell://localhost/callback?next=https://other.invalid/"},
      {"tidewell://localhost/", "HTTP://127.0.0.1:8080/chat#token=a%2Bb", "http://127.0.0.1:8080/chat#token=a%2Bb"},
  };
  for (const auto& c : cases) {
    auto r = tw::resolve_url(c.base, c.reference);
    ASSERT_TRUE(r) << c.reference << ": " << r.error();
    EXPECT_EQ(*r, c.resolved) << c.reference;
  }
  EXPECT_FALSE(tw::resolve_url("", "relative/only"));
  EXPECT_FALSE(tw::resolve_url("tidewell://localhost/", "javascript:alert(1)"));
  EXPECT_FALSE(tw::resolve_url("http://host/", std::string_view("/a\0b", 4)));
}
