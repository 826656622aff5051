// verify_local_file_hash on real files, fetch_cdn_manifest against the loopback server, and the
// text decoding both rely on.
#include <gtest/gtest.h>

#include "commands/network.hpp"
#include "net_test_support.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

TEST(VerifyLocalFileHash, RecognisesAMatchingFileThroughTheHarness) {
  World w;
  fs::path f = w.dir / "路径 含空格" / "node.tar.gz";
  write_all(f, w.big);
  std::string d = tw::sha256_hex(w.big);
  std::string upper = d;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  auto r = w.invoke("verify_local_file_hash", {{"filePath", f.string()}, {"expectedSha256", upper}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_NE(r.raw.find(R"({"ok":{"exists":true,"hash_match":true,"local_hash":")" + d + "\"}}"), std::string::npos)
      << r.raw;
  EXPECT_TRUE(r.events.empty());
}

TEST(VerifyLocalFileHash, Cases) {
  World w;
  fs::path dir = w.dir / "h";
  write_all(dir / "big.bin", w.big);
  write_all(dir / "empty.bin", "");
  fs::create_symlink(dir / "gone", dir / "dangling");
  std::string big = tw::sha256_hex(w.big), empty = tw::sha256_hex("");
  struct Case {
    std::string file, expected;
    bool exists, match;
    std::optional<std::string> hash;
  } cases[] = {
      {"missing.bin", big, false, false, std::nullopt},
      {"dangling", big, false, false, std::nullopt},
      {"empty.bin", empty, true, true, empty},
      {"empty.bin", "", true, false, empty},
      {"big.bin", big, true, true, big},
      {"big.bin", big + " ", true, false, big},
      {"big.bin", " " + big, true, false, big},
  };
  for (const auto& c : cases) {
    auto r = tw::verify_local_file_hash((dir / c.file).string(), c.expected);
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    EXPECT_EQ(r->exists, c.exists) << c.file;
    EXPECT_EQ(r->hash_match, c.match) << c.file << " vs '" << c.expected << "'";
    EXPECT_EQ(r->local_hash, c.hash) << c.file;
  }
  auto folder = tw::verify_local_file_hash(dir.string(), big);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("打开文件失败: ")) << folder.error();
}

TEST(FetchCdnManifest, AnswersTheBodyOrTheStatus) {
  World w;
  std::string manifest = R"({"node":{"version":"24.2.0","packages":{}},"note":"中文"})";
  w.server->put_file("ruvoza/kvztidewell/manifest.json", manifest);
  w.server->put_file("ruvoza/kvztidewell/not-json.txt", "\xEF\xBB\xBFplain text, not JSON\n");
  w.server->put_file("ruvoza/kvztidewell/empty.json", "");

  auto r = w.invoke("fetch_cdn_manifest", {{"url", w.url("/ruvoza/kvztidewell/manifest.json?_t=1700000000000")}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.answer["ok"], manifest);
  EXPECT_TRUE(r.events.empty());

  EXPECT_EQ(tw::fetch_cdn_manifest(w.url("/ruvoza/kvztidewell/not-json.txt")).value(), "plain text, not JSON\n");
  EXPECT_EQ(tw::fetch_cdn_manifest(w.url("/ruvoza/kvztidewell/empty.json")).value(), "");
  EXPECT_EQ(tw::fetch_cdn_manifest(w.url("/_test/redirect/3/ruvoza/kvztidewell/manifest.json?code=308")).value(),
            manifest);
  EXPECT_EQ(tw::fetch_cdn_manifest(w.url("/nope/manifest.json")).error(), "HTTP 404 Not Found");
  EXPECT_EQ(tw::fetch_cdn_manifest(w.url("/_test/status/304")).error(), "HTTP 304 Not Modified");
  EXPECT_EQ(tw::fetch_cdn_manifest(w.url("/_test/status/599")).error(), "HTTP 599 <unknown status code>");
  auto refused = tw::fetch_cdn_manifest("http://127.0.0.1:" + std::to_string(closed_port()) + "/manifest.json");
  EXPECT_TRUE(refused.error().starts_with("请求失败: ")) << refused.error();
  EXPECT_TRUE(tw::fetch_cdn_manifest("manifest.json").error().starts_with("请求失败: "));

  // Head at once, body never: the time limit ends it as a body failure.
  auto stalled = tw::fetch_cdn_manifest(w.url("/_test/stall/ruvoza/kvztidewell/manifest.json?ms=5000"),
                                        std::chrono::milliseconds(300));
  EXPECT_TRUE(stalled.error().starts_with("读取响应失败: ")) << stalled.error();
}

TEST(DecodeHttpText, CharsetAndByteOrderMark) {
  struct Case {
    std::string body, content_type, text;
  } cases[] = {
      {"{\"a\":1}", "application/json", "{\"a\":1}"},
      {"\xEF\xBB\xBF{}", "application/json", "{}"},
      {"ok\xFFok", "text/plain", "ok\xEF\xBF\xBDok"},
      {"\xD6\xD0\xCE\xC4", "text/plain; charset=GBK", "中文"},
      {"\xD6\xD0\xCE\xC4", "text/plain; charset=\"gb2312\"", "中文"},
      {"caf\xE9", "text/html; charset=iso-8859-1", "café"},
      {std::string("\xFF\xFE" "A\0B\0", 6), "text/plain", "AB"},
      {std::string("\xFE\xFF\0A\0B", 6), "text/plain; charset=gbk", "AB"},  // the mark wins over the header
      {"plain", "text/plain; charset=no-such-charset", "plain"},
      {"\xD6", "text/plain; charset=gbk", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::decode_http_text(c.body, c.content_type), c.text) << c.content_type;
}

}  // namespace
