// verify_local_file_hash on real files, fetch_cdn_manifest against the loopback server, and the
// text decoding both rely on.
#include <gtest/gtest.h>

#include "commands/network/fetch.hpp"
#include "net_test_support.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

// Passes the digest in upper case, yet the raw answer must hold hash_match true and local_hash in
// the lower case that sha256_hex gives, so the comparison ignores case. The raw match also fixes
// the field order exists, hash_match, local_hash, and a hash check sends no events.
TEST(VerifyLocalFileHash, RecognisesAMatchingFileThroughTheHarness) {
  World w;
  fs::path f = w.dir / "路径 含空格" / "node.tar.gz";
  write_all(f, w.big);
  std::string d = tw::sha256_hex(w.big);
  std::string upper = d;
  // Casting to unsigned char keeps std::toupper defined for every byte value.
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  auto r = w.invoke("verify_local_file_hash", {{"filePath", f.string()}, {"expectedSha256", upper}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_NE(r.raw.find(R"({"ok":{"exists":true,"hash_match":true,"local_hash":")" + d + "\"}}"), std::string::npos)
      << r.raw;
  EXPECT_TRUE(r.events.empty());
}

// A missing file and a dangling link both answer exists false with no hash, so the link is
// followed, not counted as a file. An empty expected digest never matches, not even the empty
// file's digest. A space on either side of the expected digest is not trimmed, so it fails.
TEST(VerifyLocalFileHash, Cases) {
  World w;
  fs::path dir = w.dir / "h";
  write_all(dir / "big.bin", w.big);
  write_all(dir / "empty.bin", "");
  // The link points at "gone", which is never created.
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
  // A folder is not reported as missing: opening it fails, and the error carries the open-file
  // prefix.
  auto folder = tw::verify_local_file_hash(dir.string(), big);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("打开文件失败: ")) << folder.error();
}

// The body comes back as text and is never parsed as JSON. A leading byte order mark is dropped,
// an empty body is a success, and a 308 redirect is followed. Any other status, 304 included,
// becomes "HTTP code reason", and a code with no reason reads "<unknown status code>". A refused
// connection and a URL without a scheme both fail with the request prefix.
TEST(FetchCdnManifest, AnswersTheBodyOrTheStatus) {
  World w;
  std::string manifest = R"({"node":{"version":"24.2.0","packages":{}},"note":"中文"})";
  w.server->put_file("ruvoza/kvztidewell/manifest.json", manifest);
  w.server->put_file("ruvoza/kvztidewell/not-json.txt", "\xEF\xBB\xBFplain text, not JSON\n");
  w.server->put_file("ruvoza/kvztidewell/empty.json", "");

  // The cache-busting _t query is passed through to the server, and the answer is the body string
  // itself.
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

// Only a line whose name equals the file name counts, so the .tar.xz and .sig lines are ignored.
// So are the lines with "not a digest" and with 63 characters, which would otherwise clash with
// the valid line. A trailing CR is dropped, the mixed-case digest b comes back in lower case, and
// a " *" binary marker is accepted.
TEST(FetchNodeSha256, TakesTheLineOfExactlyThatFile) {
  World w;
  const std::string a = std::string(64, 'a'), b = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
  const std::string shasums = a + "  node-v24.2.0-linux-x64.tar.xz\n" +              // another archive kind
                              "not a digest  node-v24.2.0-linux-x64.tar.gz\n" +    // no digest
                              std::string(63, 'c') + "  node-v24.2.0-linux-x64.tar.gz\n" +
                              b + "  node-v24.2.0-linux-x64.tar.gz\r\n" +
                              std::string(64, 'd') + " *node-v24.2.0-win-x64.zip\n" +   // binary-mode marker
                              std::string(64, 'e') + "  node-v24.2.0-linux-x64.tar.gz.sig\n";
  w.server->put_file("dist/v24.2.0/SHASUMS256.txt", shasums);
  // One byte over 1 MiB, so the read stops with the size error checked below.
  w.server->put_file("dist/big/SHASUMS256.txt", std::string((1u << 20) + 1, '\n'));
  const std::string url = w.url("/dist/v24.2.0/SHASUMS256.txt");

  auto r = w.invoke("fetch_node_sha256", {{"url", url}, {"fileName", "node-v24.2.0-linux-x64.tar.gz"}});
  EXPECT_EQ(r.answer, (json{{"ok", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}})) << r.raw;
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(tw::fetch_node_sha256(url, "node-v24.2.0-win-x64.zip").value(), std::string(64, 'd'));

  // Names match exactly: no prefix, no case folding, no trimming. The error puts the name in
  // verbatim, so a leading space gives two spaces and an empty name gives two as well. Fetch
  // failures keep their own text after the checksum-file prefix, and redirects are followed.
  struct Case {
    std::string url, file, error;
  } cases[] = {
      {url, "node-v24.2.0-linux-x64", "校验文件中没有 node-v24.2.0-linux-x64 的校验值"},
      {url, "NODE-v24.2.0-linux-x64.tar.gz", "校验文件中没有 NODE-v24.2.0-linux-x64.tar.gz 的校验值"},
      {url, " node-v24.2.0-linux-x64.tar.gz", "校验文件中没有  node-v24.2.0-linux-x64.tar.gz 的校验值"},
      {url, "", "校验文件中没有  的校验值"},
      {w.url("/dist/v9/SHASUMS256.txt"), "x.tar.gz", "获取校验文件失败: HTTP 404 Not Found"},
      {w.url("/_test/redirect/2/dist/v24.2.0/SHASUMS256.txt"), "node-v24.2.0-win-x64.zip", ""},
      {w.url("/dist/big/SHASUMS256.txt"), "x", "获取校验文件失败: 读取响应失败: response body is larger than 1 MiB"},
  };
  // Maps success to an empty string so that failures can be compared as text.
  auto error_of = [](const std::expected<std::string, std::string>& r) { return r ? std::string() : r.error(); };
  for (const auto& c : cases) {
    auto got = tw::fetch_node_sha256(c.url, c.file);
    if (c.error.empty()) EXPECT_TRUE(got) << c.url;
    else EXPECT_EQ(error_of(got), c.error) << c.url;
  }
  // Only http and https, and a server that stops answering is cut off by the time limit.
  for (const std::string& bad : std::vector<std::string>{"file:///etc/passwd", "ftp://127.0.0.1/SHASUMS256.txt",
                                                        "http://127.0.0.1:" + std::to_string(closed_port()) + "/SHASUMS256.txt"})
    EXPECT_TRUE(error_of(tw::fetch_node_sha256(bad, "x")).starts_with("获取校验文件失败: 请求失败: ")) << bad;
  // The server answers but sends no body for 5000 ms, so the 300 ms limit gives a read failure
  // rather than a request failure.
  auto stalled = tw::fetch_node_sha256(w.url("/_test/stall/dist/v24.2.0/SHASUMS256.txt?ms=5000"), "x",
                                       std::chrono::milliseconds(300));
  EXPECT_TRUE(error_of(stalled).starts_with("获取校验文件失败: 读取响应失败: ")) << error_of(stalled);
}

// Two different digests for one name are refused, whatever the mode marker or line ending. The
// same digest written twice in another case or mode counts as one and comes back in lower case. A
// digest for some other name does not clash.
TEST(FetchNodeSha256, OneFileNamedWithTwoDigestsIsRefused) {
  World w;
  const std::string a(64, 'a'), b(64, 'b'), upper_a(64, 'A');
  const std::string name = "node-v24.2.0-linux-x64.tar.gz";
  struct Case {
    std::string list;
    std::string digest;  // empty: refused
  } cases[] = {
      {a + "  " + name + "\n" + b + "  " + name + "\n", ""},
      {a + " *" + name + "\r\n" + b + "  " + name + "\r\n", ""},
      // The same digest twice (any case, either mode) is one digest.
      {a + "  " + name + "\n" + upper_a + " *" + name + "\r\n", a},
      {b + "  other.tar.gz\n" + a + "  " + name + "\n", a},
  };
  // Each case is served from its own path, so the lists never share a URL.
  int i = 0;
  for (const auto& c : cases) {
    // On a failure the trace prints the list the case served.
    SCOPED_TRACE(c.list);
    const std::string rel = "dist/dup" + std::to_string(i++) + "/SHASUMS256.txt";
    w.server->put_file(rel, c.list);
    auto got = tw::fetch_node_sha256(w.url("/" + rel), name);
    if (c.digest.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "校验文件中 " + name + " 有多个不同的校验值，无法校验");
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.digest);
    }
  }
}

// A byte order mark is dropped. A byte that is not valid UTF-8 becomes the replacement character.
// The charset parameter is read quoted or bare and in any case. A UTF-16 mark decides the encoding
// even when the header names another charset. An unknown charset leaves ASCII as it is, and a
// cut-off GBK sequence becomes the replacement character.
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
  // The content type names the failing case, since the bodies are not printable.
  for (const auto& c : cases) EXPECT_EQ(tw::decode_http_text(c.body, c.content_type), c.text) << c.content_type;
}

}  // namespace
