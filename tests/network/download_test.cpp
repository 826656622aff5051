// download_to_file against the loopback server: progress, digest outcome, failures that leave no
// half file under the target's name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <regex>
#include <thread>

#include "commands/network/fetch.hpp"
#include "commands/network/network.hpp"
#include "commands/network/upgrade.hpp"
#include "net_test_support.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

json download_args(const std::string& url, const fs::path& dest, json sha256, unsigned step = 2) {
  return {{"url", url}, {"destPath", dest.string()}, {"sha256", sha256}, {"step", step}};
}

// A clock that moves on by a fixed step at every reading, so the progress cadence is counted in
// its time, not the machine's.
struct SteppingClock {
  std::chrono::milliseconds step;
  std::shared_ptr<std::atomic<long long>> readings = std::make_shared<std::atomic<long long>>(0);
  std::chrono::steady_clock::time_point operator()() const {
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + step * (++*readings);
  }
  std::chrono::milliseconds elapsed() const { return step * readings->load(); }
};

TEST(DownloadToFile, RightDigestVerifiesWithThrottledProgress) {
  World w;
  fs::path dest = w.dir / "下载 目录" / "sub dir" / "big.bin";
  std::string digest = tw::sha256_hex(w.big);
  const std::string url = w.url("/_test/slow/pkg/big.bin?chunk=8192&delay_ms=20");
  auto r = w.invoke("download_to_file", download_args(url, dest, digest, 7));
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.answer["ok"], (json{{"success", true}, {"path", dest.string()}, {"verified", true}}));
  EXPECT_NE(r.raw.find(R"({"ok":{"success":true,"path":")" + dest.string() + R"(","verified":true}})"), std::string::npos);
  EXPECT_EQ(read_all(dest), w.big);
  EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"big.bin"});
  // Field order as sent: step, percent, speed_kbps, downloaded.
  EXPECT_NE(r.raw.find(R"("event":"deploy:progress","payload":{"step":7,"percent":)"), std::string::npos);
  // Once bytes come on this paced line, every event shows them and a speed.
  auto paced = payloads_of(r, "deploy:progress");
  ASSERT_GE(paced.size(), 3u);
  for (const auto& p : paced) {
    if (p["downloaded"] == 0) continue;  // waiting for the first byte
    EXPECT_GT(p["percent"].get<double>(), 0);
    EXPECT_GT(p["speed_kbps"].get<double>(), 0);
  }
  auto lines = r.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "开始下载: " + url);
  EXPECT_EQ(lines[1], "SHA256 校验通过 ✅");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("文件已保存: .*big\\.bin \\(0\\.2 MB, 平均 \\d+\\.\\d\\d MB/s\\)")))
      << lines[2];

  // The cadence, on a clock that moves 30 ms at every reading: ~25 pieces give several events, at
  // most one per 100 ms of that clock besides the first piece and the final count.
  SteppingClock clock{std::chrono::milliseconds(30)};
  tw::DownloadLimits limits;
  limits.now = clock;
  twtest::RecordingSink sink;
  fs::path dest2 = w.dir / "again" / "big.bin";
  auto direct = tw::download_to_file(sink, url, dest2.string(), digest, 7, limits);
  ASSERT_TRUE(direct) << direct.error();
  std::vector<nlohmann::ordered_json> progress;
  for (const auto& [name, p] : sink.events())
    if (name == "deploy:progress") progress.push_back(p);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_LE(progress.size(), std::size_t(clock.elapsed() / std::chrono::milliseconds(100) + 2));
  double last = -1;
  for (const auto& p : progress) {
    EXPECT_EQ(p["step"], 7);
    double pct = p["percent"];
    EXPECT_GE(pct, last);
    EXPECT_LT(pct, 100.0 + 1e-9);
    last = pct;
  }
  EXPECT_EQ(last, 100.0);  // the final count is what arrived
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
  // Even a body that comes in one piece is reported: the bytes that arrived, never nothing.
  auto progress = payloads_of(r, "deploy:progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["percent"], 100.0);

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
  EXPECT_TRUE(std::regex_search(r.error(), std::regex("^下载中断: 连接中途断开（transfer closed with \\d+ bytes remaining to read）$")))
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

// A server that sends part of the file and goes silent: the attempt ends once nothing has come for
// the stall limit (a short setting here), and meanwhile the page hears, with the speed at 0, that
// the download waits. Nothing stays behind.
TEST(DownloadToFile, AStalledLineEndsTheAttemptAndReadsZeroWhileWaiting) {
  World w;
  fs::path dest = w.dir / "stall" / "big.bin";
  const std::size_t first = 50000;
  auto r = w.invoke("download_to_file",
                    download_args(w.url("/_test/stall/pkg/big.bin?bytes=50000&ms=60000"), dest, nullptr),
                    {{"TIDEWELLTOOL_DOWNLOAD_STALL_TIMEOUT_MS", "2500"}});
  ASSERT_FALSE(r.ok()) << r.raw;
  EXPECT_EQ(r.error(), "下载中断: 连续 2.5 秒没有收到任何数据，已停止等待");
  EXPECT_TRUE(entries(dest.parent_path()).empty());
  auto progress = payloads_of(r, "deploy:progress");
  ASSERT_GE(progress.size(), 2u) << r.raw;
  // The first piece is reported as it arrived; the waiting events show all that came, at speed 0.
  auto first_bytes = std::find_if(progress.begin(), progress.end(), [](const json& p) { return p["downloaded"] > 0; });
  ASSERT_NE(first_bytes, progress.end());
  EXPECT_GT((*first_bytes)["speed_kbps"].get<double>(), 0);
  EXPECT_EQ(progress.back()["speed_kbps"].get<double>(), 0.0);
  EXPECT_NEAR(progress.back()["percent"].get<double>(), double(first) / double(w.big.size()) * 100.0, 1e-6);
}

// Without a Content-Length there is no percent, but every event carries the bytes received: the
// page, which knows the manifest's size, shows progress from them.
TEST(DownloadToFile, EveryEventCarriesTheBytesReceived) {
  World w;
  fs::path dest = w.dir / "sized" / "big.bin";
  auto r = w.invoke("download_to_file",
                    download_args(w.url("/_test/chunked/pkg/big.bin?chunk=16384&delay_ms=30"), dest, nullptr, 3));
  ASSERT_TRUE(r.ok()) << r.raw;
  auto progress = payloads_of(r, "deploy:progress");
  ASSERT_GE(progress.size(), 2u);
  std::uint64_t last = 0;
  bool partway = false;
  for (const auto& p : progress) {
    EXPECT_EQ(p["percent"], 0.0);
    auto got = p["downloaded"].get<std::uint64_t>();
    EXPECT_GE(got, last);
    partway = partway || (got > 0 && got < w.big.size());
    last = got;
  }
  EXPECT_TRUE(partway);
  EXPECT_EQ(last, w.big.size());
}

// A window closed mid-download leaves ".tw-…" files in the install folder's downloads and in the
// update folder: those of a run that is over go at the next start, those of this run at its close;
// a file another run is still writing stays.
TEST(PartialDownloads, AreRemovedAtCloseAndAtTheNextStart) {
  World w;
  fs::path downloads = w.home / "kvztidewell" / "downloads";
  fs::path update = w.tmp / "tidewell-update";
  for (const fs::path& f : {downloads / ".tw-abcd1234", update / ".tw-0a1b2c3d", downloads / "node-v24.2.0.tar.gz",
                            downloads / ".tw-live0000"})
    write_all(f, "partial");
  int live = ::open((downloads / ".tw-live0000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);  // another window's transfer, still running
  twtest::ScopedEnv env({{"HOME", w.home.string()},
                         {"USERPROFILE", w.home.string()},
                         {"TMPDIR", w.tmp.string()},
                         {"TIDEWELLTOOL_REGISTRY_DIR", (w.home / "registry").string()}});

  // This run's own transfer in flight, stopped once its file is gone.
  std::atomic<bool> stop{false};
  tw::DownloadLimits limits;
  limits.stall = std::chrono::minutes(10);
  limits.cancelled = [&] { return stop.load(); };
  fs::path dest = downloads / "tidewell-2026.3.1.tar.gz";
  std::thread transfer([&] {
    tw::NullEventSink sink;
    (void)tw::download_to_file(sink, w.url("/_test/stall/pkg/big.bin?bytes=1000&ms=60000"), dest.string(), std::nullopt,
                               2, limits);
  });
  auto ours = [&] {
    auto names = entries(downloads);
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".tw-"); });
  };
  for (int i = 0; i < 2000 && ours() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ours(), 3);

  tw::remove_partial_downloads();
  EXPECT_EQ(entries(downloads), (std::vector<std::string>{".tw-live0000", "node-v24.2.0.tar.gz"}));
  EXPECT_TRUE(entries(update).empty());
  stop = true;
  transfer.join();
  EXPECT_EQ(entries(downloads), (std::vector<std::string>{".tw-live0000", "node-v24.2.0.tar.gz"}));
  ::close(live);
}

// A cancelled run stops its transfer (it used to finish unseen in the background), and nothing of
// it stays; a download started afterwards is not affected.
TEST(DownloadToFile, CancelStopsATransferInFlight) {
  World w;
  fs::path dest = w.dir / "cancel" / "big.bin";
  std::optional<std::expected<tw::DownloadResult, std::string>> outcome;
  std::thread transfer([&] {
    tw::NullEventSink sink;
    outcome = tw::download_to_file(sink, w.url("/_test/stall/pkg/big.bin?bytes=1000&ms=60000"), dest.string(),
                                   std::nullopt, 2);
  });
  auto partial = [&] { return fs::exists(dest.parent_path()) && !entries(dest.parent_path()).empty(); };
  for (int i = 0; i < 2000 && !partial(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(partial());
  auto r = w.invoke("cancel_downloads", json::object());  // another process: no effect here
  EXPECT_TRUE(r.ok()) << r.raw;
  tw::cancel_downloads();
  transfer.join();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), "下载已取消");
  EXPECT_TRUE(entries(dest.parent_path()).empty());

  tw::NullEventSink sink;
  EXPECT_TRUE(tw::download_to_file(sink, w.url("/pkg/small.txt"), dest.string(), tw::sha256_hex(w.small), 2));
}

// The two downloads guard their destination alike and fail in the same words, each failure with
// its prefix; a cancel is only that.
TEST(BothDownloads, GuardAndFailInOneWording) {
  World w;
  twtest::ScopedEnv data({{"XDG_DATA_HOME", (w.home / ".local/share").string()}});
  write_all(w.dir / "a-file", "x");
  fs::create_directories(w.dir / "a-folder" / "inner");
  const std::string digest = tw::sha256_hex(w.big);
  struct Case {
    std::string url;
    std::string dest;
    std::string text;  // the start of the answer
    bool cancel = false;
  } cases[] = {
      {w.url("/pkg/big.bin"), (w.dir / "nul").string() + std::string(1, '\0') + "x", "创建文件失败: Invalid argument (os error 22)"},
      {w.url("/pkg/big.bin"), (w.home / ".local/share/TidewellTool/big.bin").string(), "创建文件失败: 不允许写入本程序的数据目录 "},
      {w.url("/missing.bin"), (w.dir / "m/big.bin").string(), "HTTP 错误: 404 Not Found"},
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/x", (w.dir / "c/big.bin").string(), "连接失败: "},
      {w.url("/pkg/big.bin"), (w.dir / "a-file/sub/big.bin").string(), "创建目录失败: "},
      {w.url("/_test/cut/pkg/big.bin"), (w.dir / "cut/big.bin").string(), "下载中断: 连接中途断开（"},
      {w.url("/pkg/big.bin"), (w.dir / "a-folder").string(), "创建文件失败: "},  // the name is a folder's
      {w.url("/_test/stall/pkg/big.bin?bytes=1000&ms=60000"), (w.dir / "x/big.bin").string(), "下载已取消", true},
  };
  for (const auto& c : cases) {
    tw::DownloadLimits limits;
    if (c.cancel) limits.cancelled = [] { return true; };
    tw::NullEventSink sink;
    auto file = tw::download_to_file(sink, c.url, c.dest, digest, 2, limits);
    auto update = tw::download_update(sink, c.url, c.dest, digest, limits);
    ASSERT_FALSE(file) << c.text;
    ASSERT_FALSE(update) << c.text;
    EXPECT_TRUE(file.error().starts_with(c.text)) << file.error();
    EXPECT_EQ(file.error(), update.error());
  }
  EXPECT_FALSE(fs::exists(w.home / ".local/share/TidewellTool/big.bin"));
  EXPECT_EQ(entries(w.dir / "a-folder"), std::vector<std::string>{"inner"});
}

}  // namespace
