// download_to_file against the loopback server: progress, digest outcome, failures that leave no
// half file under the target's name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "commands/network/fetch.hpp"
#include "net_test_support.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

json download_args(const std::string& url, const fs::path& dest, json sha256, unsigned step = 2) {
  return {{"url", url}, {"destPath", dest.string()}, {"sha256", sha256}, {"step", step}};
}

TEST(DownloadToFile, RightDigestVerifiesWithThrottledProgress) {
  World w;
  // About 0.8 s of paced body: several progress events, at most one per 100 ms.
  fs::path dest = w.dir / "下载 目录" / "sub dir" / "big.bin";
  std::string digest = tw::sha256_hex(w.big);
  auto t0 = std::chrono::steady_clock::now();
  auto r = w.invoke("download_to_file",
                    download_args(w.url("/_test/slow/pkg/big.bin?chunk=8192&delay_ms=20"), dest, digest, 7));
  auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.answer["ok"], (json{{"success", true}, {"path", dest.string()}, {"verified", true}}));
  EXPECT_NE(r.raw.find(R"({"ok":{"success":true,"path":")" + dest.string() + R"(","verified":true}})"), std::string::npos);
  EXPECT_EQ(read_all(dest), w.big);
  EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"big.bin"});

  // Field order as sent: step, percent, speed_kbps.
  EXPECT_NE(r.raw.find(R"("event":"deploy:progress","payload":{"step":7,"percent":)"), std::string::npos);
  auto progress = payloads_of(r, "deploy:progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_LE(progress.size(), std::size_t(wall_ms / 100 + 1));  // ~25 chunks, at most one event per 100 ms
  double last = -1;
  for (const auto& p : progress) {
    EXPECT_EQ(p["step"], 7);
    double pct = p["percent"];
    EXPECT_GE(pct, last);
    EXPECT_GT(pct, 0);
    EXPECT_LT(pct, 100.0 + 1e-9);
    EXPECT_GT(p["speed_kbps"].get<double>(), 0);
    last = pct;
  }
  auto lines = r.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "开始下载: " + w.url("/_test/slow/pkg/big.bin?chunk=8192&delay_ms=20"));
  EXPECT_EQ(lines[1], "SHA256 校验通过 ✅");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("文件已保存: .*big\\.bin \\(0\\.2 MB, 平均 \\d+\\.\\d\\d MB/s\\)")))
      << lines[2];
}

TEST(DownloadToFile, WrongDigestAnswersUnverifiedAndLeavesNothingUnderTheName) {
  World w;
  fs::path dest = w.dir / "out" / "small.txt";
  std::string wrong = "ABCDEF" + std::string(58, '0');
  auto r = w.invoke("download_to_file", download_args(w.url("/pkg/small.txt"), dest, wrong));
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.answer["ok"]["verified"], false);
  EXPECT_EQ(r.answer["ok"]["success"], true);
  EXPECT_TRUE(entries(dest.parent_path()).empty());
  auto lines = r.log_lines();
  ASSERT_EQ(lines.size(), 2u);  // nothing was saved
  EXPECT_EQ(lines[1], "SHA256 校验失败 ❌ 期望: " + wrong + " 实际: " + tw::sha256_hex(w.small));
  // Fast body: no progress event at all.
  EXPECT_TRUE(payloads_of(r, "deploy:progress").empty());

  // An earlier file under the name stays as it was.
  write_all(dest, "earlier");
  tw::NullEventSink sink;
  auto again = tw::download_to_file(sink, w.url("/pkg/small.txt"), dest.string(), wrong, 2);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->verified);
  EXPECT_EQ(read_all(dest), "earlier");
  EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"small.txt"});
}

TEST(DownloadToFile, LongestValidNameDownloadsAndTheModeFollowsTheUmask) {
  World w;
  struct Case {
    std::string name;
    mode_t umask;
    unsigned mode;
  } cases[] = {{std::string(250, 'n'), 022, 0644}, {std::string(255, 'x'), 002, 0664}, {"private.bin", 077, 0600}};
  for (const auto& c : cases) {
    fs::path dest = w.dir / "names" / c.name;
    mode_t before = ::umask(c.umask);
    tw::NullEventSink sink;
    auto r = tw::download_to_file(sink, w.url("/pkg/small.txt"), dest.string(), tw::sha256_hex(w.small), 2);
    ::umask(before);
    ASSERT_TRUE(r) << c.name.size() << ": " << r.error();
    EXPECT_EQ(read_all(dest), w.small);
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
  EXPECT_EQ(entries(w.dir / "names").size(), 3u);  // no temporary left beside them
}

TEST(DownloadToFile, CutOffBodyFailsWithTheClientTextAndLeavesNoFile) {
  World w;
  fs::path dir = w.dir / "cut";
  fs::path dest = dir / "big.bin";
  auto r = w.invoke("download_to_file", download_args(w.url("/_test/cut/pkg/big.bin"), dest, nullptr));
  ASSERT_FALSE(r.ok());
  // The cause in Chinese, then the client's own description.
  EXPECT_TRUE(std::regex_search(r.error(), std::regex("^连接中途断开（transfer closed with \\d+ bytes remaining to read）$")))
      << r.error();
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(entries(dir).empty());
  EXPECT_EQ(r.log_lines(), std::vector<std::string>{"开始下载: " + w.url("/_test/cut/pkg/big.bin")});
}

TEST(DownloadToFile, FailedTransferLeavesAnEarlierFileUntouched) {
  World w;
  fs::path dest = w.dir / "keep" / "big.bin";
  write_all(dest, "earlier complete file");
  tw::NullEventSink sink;
  auto r = tw::download_to_file(sink, w.url("/_test/cut/pkg/big.bin"), dest.string(), std::nullopt, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_all(dest), "earlier complete file");
  EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"big.bin"});

  // A complete transfer replaces it.
  auto ok = tw::download_to_file(sink, w.url("/pkg/big.bin"), dest.string(), std::nullopt, 2);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_all(dest), w.big);
}

TEST(DownloadToFile, DigestComparisonRules) {
  World w;
  std::string d = tw::sha256_hex(w.small);
  std::string upper = d;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> sha;
    bool verified;
    bool logged;
  } cases[] = {{std::nullopt, true, false}, {d, true, true},        {upper, true, true},
               {" " + d, false, true},      {d + " ", false, true}, {"", false, true}};
  for (const auto& c : cases) {
    twtest::RecordingSink sink;
    fs::path dest = w.dir / "digest" / "f.txt";
    auto r = tw::download_to_file(sink, w.url("/pkg/small.txt"), dest.string(), c.sha, 2);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->verified, c.verified) << c.sha.value_or("<none>");
    // Start, the digest line when checked, and the saved line only for a file that passed.
    EXPECT_EQ(sink.log_lines().size(), 1u + c.logged + c.verified) << c.sha.value_or("<none>");
  }
}

TEST(DownloadToFile, EmptyBodyAndChunkedBody) {
  World w;
  twtest::RecordingSink sink;
  fs::path dest = w.dir / "e" / "empty.bin";
  auto r = tw::download_to_file(sink, w.url("/pkg/empty.bin"), dest.string(), tw::sha256_hex(""), 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->verified);
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
  EXPECT_EQ(sink.log_lines().back(), "文件已保存: " + dest.string() + " (0.0 MB, 平均 0.00 MB/s)");

  // Without a declared length every progress event says 0 percent.
  twtest::RecordingSink chunked;
  fs::path dest2 = w.dir / "c" / "big.bin";
  auto r2 = tw::download_to_file(chunked, w.url("/_test/chunked/pkg/big.bin?chunk=16384&delay_ms=40"),
                                 dest2.string(), std::nullopt, 3);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(read_all(dest2), w.big);
  int events = 0;
  for (const auto& [name, p] : chunked.events())
    if (name == "deploy:progress") {
      ++events;
      EXPECT_EQ(p["percent"], 0.0);
    }
  EXPECT_GE(events, 2);
}

TEST(DownloadToFile, FailuresBeforeTheBodyTouchNothing) {
  World w;
  fs::path dir = w.dir / "nothing";
  fs::path dest = dir / "f.bin";
  int port = closed_port();
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {w.url("/missing.bin"), "HTTP 错误: 404 Not Found"},
      {w.url("/_test/status/599"), "HTTP 错误: 599 <unknown status code>"},
      {w.url("/_test/redirect/11/pkg/small.txt"), "连接失败: "},  // more than 10 redirects
      {"http://127.0.0.1:" + std::to_string(port) + "/x", "连接失败: "},
      {"file:///etc/hostname", "连接失败: "},
      {"127.0.0.1/pkg/small.txt", "连接失败: "},
  };
  for (const auto& c : cases) {
    tw::NullEventSink sink;
    auto r = tw::download_to_file(sink, c.url, dest.string(), std::nullopt, 2);
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << c.url << " -> " << r.error();
    EXPECT_FALSE(fs::exists(dir)) << c.url;
  }
}

TEST(DownloadToFile, RedirectsAreFollowed) {
  World w;
  for (int code : {301, 302, 303, 307, 308}) {
    tw::NullEventSink sink;
    fs::path dest = w.dir / "r" / (std::to_string(code) + ".txt");
    auto r = tw::download_to_file(sink, w.url("/_test/redirect/10/pkg/small.txt?code=" + std::to_string(code)),
                                  dest.string(), tw::sha256_hex(w.small), 2);
    ASSERT_TRUE(r) << code << ": " << r.error();
    EXPECT_TRUE(r->verified);
  }
}

TEST(DownloadToFile, TargetThatIsADirectoryFailsCleanly) {
  World w;
  fs::path dest = w.dir / "isdir";
  fs::create_directories(dest / "inner");
  tw::NullEventSink sink;
  auto r = tw::download_to_file(sink, w.url("/pkg/small.txt"), dest.string(), std::nullopt, 2);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
  EXPECT_EQ(entries(w.dir.path()), (std::vector<std::string>{"home", "isdir", "served", "tmp"}));
}

TEST(DownloadToFile, BodyTimeLimitEndsAStalledTransfer) {
  World w;
  fs::path dest = w.dir / "stall" / "f.bin";
  tw::NullEventSink sink;
  auto r = tw::download_to_file(sink, w.url("/_test/stall/pkg/big.bin?ms=5000"), dest.string(), std::nullopt, 2,
                                std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("imed out"), std::string::npos) << r.error();
  EXPECT_TRUE(entries(dest.parent_path()).empty());
}

}  // namespace
