// The self-update road: private download directory, verified installer download with
// "update-progress", and the silent installer start that ends the process about a second later.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "commands/network/upgrade.hpp"
#include "net_test_support.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

TEST(UpdateInfo, VersionPlatformAndPrivateTempDir) {
  World w;
  EXPECT_EQ(w.invoke("get_app_version", json::object()).answer["ok"], "1.2.18");
  EXPECT_EQ(w.invoke("get_platform_key", json::object()).answer["ok"], "linux-x64");

  auto a = w.invoke("get_temp_dir", json::object());
  auto b = w.invoke("get_temp_dir", json::object());
  ASSERT_TRUE(a.ok()) << a.raw;
  fs::path dir = w.tmp / "tidewell-update";
  EXPECT_EQ(a.answer["ok"], dir.string());
  EXPECT_EQ(b.answer, a.answer);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // A loose mode is repaired; a link we own is replaced by a real directory.
  ::chmod(dir.c_str(), 0777);
  ASSERT_TRUE(w.invoke("get_temp_dir", json::object()).ok());
  ::lstat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fs::remove(dir);
  fs::create_directories(w.dir / "elsewhere");
  fs::create_directory_symlink(w.dir / "elsewhere", dir);
  ASSERT_TRUE(w.invoke("get_temp_dir", json::object()).ok());
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // Something that is not a directory is refused.
  fs::remove(dir);
  write_all(dir, "x");
  auto r = w.invoke("get_temp_dir", json::object());
  EXPECT_TRUE(r.error().starts_with("创建临时目录失败: ")) << r.raw;
}

TEST(UpdateInfo, RefusesADirectoryOwnedBySomeoneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  World w;
  fs::path dir = w.tmp / "tidewell-update";
  fs::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto r = w.invoke("get_temp_dir", json::object());
  EXPECT_TRUE(r.error().starts_with("创建临时目录失败: ")) << r.raw;
  EXPECT_NE(r.error().find("其他用户"), std::string::npos);
}

json update_args(const std::string& url, const fs::path& save, const std::string& sha) {
  return {{"url", url}, {"savePath", save.string()}, {"expectedSha256", sha}};
}

TEST(DownloadUpdate, RefusesAMissingOrMalformedDigestBeforeDownloading) {
  World w;
  fs::path save = w.tmp / "tidewell-update" / "TidewellTool-setup.sh";
  for (std::string sha : {std::string(""), std::string("abc"), tw::sha256_hex(w.small) + " ", std::string(64, 'g')}) {
    auto r = w.invoke("download_update", update_args(w.url("/pkg/small.txt"), save, sha));
    ASSERT_FALSE(r.ok()) << r.raw;
    EXPECT_NE(r.error().find("SHA256 校验值"), std::string::npos) << r.error();
    EXPECT_TRUE(r.events.empty());
  }
  EXPECT_TRUE(w.server->requests().empty());
  EXPECT_FALSE(fs::exists(save.parent_path()));
}

// The bytes that came are shown at once (the first piece is never held back), and a line gone
// silent ends the attempt with nothing kept.
TEST(DownloadUpdate, ProgressShowsWhatArrivedAndAStalledLineEnds) {
  World w;
  fs::path dir = w.tmp / "tidewell-update";
  const std::string digest = tw::sha256_hex(w.big);
  auto stalled = w.invoke("download_update",
                          update_args(w.url("/_test/stall/pkg/big.bin?bytes=100007&ms=60000"), dir / "s.bin", digest),
                          {{"TIDEWELLTOOL_DOWNLOAD_STALL_TIMEOUT_MS", "2500"}});
  ASSERT_FALSE(stalled.ok()) << stalled.raw;
  EXPECT_EQ(stalled.error(), "下载中断: 连续 2.5 秒没有收到任何数据，已停止等待");
  auto ev = payloads_of(stalled, "update-progress");
  ASSERT_FALSE(ev.empty());
  // What arrived is shown, however the line split it, and the wait after it at speed 0.
  EXPECT_EQ(ev.back()["downloaded"], 100007);
  EXPECT_EQ(ev.back()["speed_kbps"], 0.0);
  EXPECT_EQ(ev.front()["total"], w.big.size());
  EXPECT_TRUE(entries(dir).empty());
}

TEST(DownloadUpdate, ProgressDigestAndFailures) {
  World w;
  fs::path dir = w.tmp / "tidewell-update";
  {
    // A paced body without a declared length: percent 0 until the closing 100.
    auto r = w.invoke("download_update",
                      update_args(w.url("/_test/chunked/pkg/big.bin?chunk=16384&delay_ms=40"), dir / "a.bin",
                                  tw::sha256_hex(w.big)));
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.answer["ok"], (dir / "a.bin").string());
    auto ev = payloads_of(r, "update-progress");
    ASSERT_GE(ev.size(), 3u);
    for (std::size_t i = 0; i + 1 < ev.size(); ++i) {
      EXPECT_EQ(ev[i]["percent"], 0);
      EXPECT_EQ(ev[i]["total"], 0);
    }
    EXPECT_EQ(ev.back(), (json{{"downloaded", w.big.size()}, {"total", 0}, {"percent", 100}, {"speed_kbps", 0.0}}));
    EXPECT_NE(r.raw.find(R"("payload":{"downloaded":)" + std::to_string(w.big.size()) +
                         R"(,"total":0,"percent":100,"speed_kbps":0.0}})"),
              std::string::npos);
    EXPECT_TRUE(r.log_lines().empty());
    struct stat st {};
    ::stat((dir / "a.bin").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
  {
    // Fast, with a length and an upper-case digest: the piece that came (never held back), then the
    // closing event.
    std::string upper = tw::sha256_hex(w.small);
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    auto r = w.invoke("download_update", update_args(w.url("/pkg/small.txt"), dir / "b.txt", upper));
    ASSERT_TRUE(r.ok()) << r.raw;
    auto ev = payloads_of(r, "update-progress");
    ASSERT_GE(ev.size(), 2u);  // a wait for the first byte may be shown too
    EXPECT_EQ(ev[ev.size() - 2]["downloaded"], w.small.size());
    EXPECT_EQ(ev[ev.size() - 2]["percent"], 100);
    EXPECT_EQ(ev.back(), (json{{"downloaded", w.small.size()}, {"total", w.small.size()}, {"percent", 100}, {"speed_kbps", 0.0}}));
  }
  {
    // A mismatch removes the file and shows the digest as given.
    std::string wrong = "AA" + std::string(62, '0');
    auto r = w.invoke("download_update", update_args(w.url("/pkg/small.txt"), dir / "c.txt", wrong));
    EXPECT_EQ(r.error(), "SHA256 校验失败\n期望: " + wrong + "\n实际: " + tw::sha256_hex(w.small));
    EXPECT_GE(payloads_of(r, "update-progress").size(), 2u);  // what came, then the closing event
    EXPECT_FALSE(fs::exists(dir / "c.txt"));
  }
  {
    auto r = w.invoke("download_update", update_args(w.url("/nope.sh"), dir / "d.sh", tw::sha256_hex(w.small)));
    EXPECT_EQ(r.error(), "HTTP 错误: 404 Not Found");
    EXPECT_FALSE(fs::exists(dir / "d.sh"));
  }
  {
    auto r = w.invoke("download_update", update_args(w.url("/_test/cut/pkg/big.bin"), dir / "e.bin", tw::sha256_hex(w.big)));
    EXPECT_TRUE(r.error().starts_with("下载中断: ")) << r.error();
    EXPECT_FALSE(fs::exists(dir / "e.bin"));
  }
  {
    int port = closed_port();
    auto r = w.invoke("download_update", update_args("http://127.0.0.1:" + std::to_string(port) + "/x", dir / "f.bin",
                                                     tw::sha256_hex(w.big)));
    EXPECT_TRUE(r.error().starts_with("连接失败: ")) << r.error();
  }
  EXPECT_EQ(entries(dir), (std::vector<std::string>{".a.bin.sha256", ".b.txt.sha256", "a.bin", "b.txt"}));
}

// A fake installer: appends its name and its arguments as one line to a record file.
std::string fake_installer(const fs::path& record, const std::string& name = "installer") {
  return "#!/bin/sh\nprintf '%s %s\\n' '" + name + "' \"$*\" >> '" + record.string() + "'\n";
}

// Long enough that only a fault reaches it, on however busy a machine.
constexpr std::chrono::seconds kDeadline{60};

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit = kDeadline) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p) && fs::file_size(p) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What shows that no refused installer ran: a verified one started afterwards records itself, and an
// installer started before it would have recorded itself first.
void start_a_verified_installer_afterwards(World& w, const std::string& dir, const fs::path& record) {
  const std::string later = fake_installer(record, "later");
  w.server->put_file("app/later.sh", later);
  fs::path save = fs::path(dir) / "later.sh";
  ASSERT_TRUE(w.invoke("download_update", update_args(w.url("/app/later.sh"), save, tw::sha256_hex(later))).ok());
  auto r = w.invoke("install_update", {{"filePath", save.string()}}, {{"TIDEWELL_INVOKE_LINGER_MS", "0"}});
  ASSERT_TRUE(r.ok()) << r.raw;
  ASSERT_TRUE(wait_for_file(record));
}

// The exit's steps as the body takes them: the wait it asks for (held until the test lets it go),
// then the end.
struct ExitSteps {
  std::promise<std::chrono::milliseconds> asked;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> ended;
};

TEST(InstallUpdate, AnswersThenEndsTheProcessOneSecondLater) {
  World w;
  twtest::ScopedEnv env({{"TMPDIR", w.tmp.string()}, {"XDG_DATA_HOME", (w.home / "data").string()}});
  fs::path record = w.dir / "installer-argv.txt";
  const std::string installer = fake_installer(record);
  w.server->put_file("app/setup.sh", installer);
  auto dir = tw::get_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  fs::path save = fs::path(*dir) / "setup.sh";
  twtest::RecordingSink sink;
  auto dl = tw::download_update(sink, w.url("/app/setup.sh"), save.string(), tw::sha256_hex(installer));
  ASSERT_TRUE(dl) << dl.error();

  auto steps = std::make_shared<ExitSteps>();
  auto asked = steps->asked.get_future();
  auto ended = steps->ended.get_future();
  tw::ExitAfterInstall exit;
  exit.wait = [steps](std::chrono::milliseconds d) {
    steps->asked.set_value(d);
    steps->released.wait();
  };
  exit.end = [steps] { steps->ended.set_value(); };
  auto r = tw::install_update(save.string(), exit);
  ASSERT_TRUE(r) << r.error();

  // Answered; the end waits one second, and comes only after that wait.
  ASSERT_EQ(asked.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(asked.get(), std::chrono::seconds(1));
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  steps->release.set_value();
  EXPECT_EQ(ended.wait_for(kDeadline), std::future_status::ready);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(read_all(record), "installer /S\n");
}

TEST(InstallUpdate, StartsTheVerifiedInstallerSilentlyAndEndsTheProcess) {
  World w;
  fs::path record = w.dir / "installer-argv.txt";
  w.server->put_file("app/TidewellTool-1.2.19-setup.sh", fake_installer(record));
  std::string digest = tw::sha256_hex(fake_installer(record));
  std::string dir = w.invoke("get_temp_dir", json::object()).answer["ok"];
  fs::path save = fs::path(dir) / "TidewellTool-1.2.19-setup.sh";
  auto dl = w.invoke("download_update", update_args(w.url("/app/TidewellTool-1.2.19-setup.sh"), save, digest));
  ASSERT_TRUE(dl.ok()) << dl.raw;

  // The harness would stay ten minutes after answering: the body ends it, with code 0.
  tw::ProcessSpec proc_spec;
  proc_spec.program = twtest::harness_path();
  proc_spec.args = {"install_update", json{{"filePath", save.string()}}.dump()};
  proc_spec.env_set = w.env({{"TIDEWELL_INVOKE_LINGER_MS", "600000"}});
  proc_spec.timeout = kDeadline;
  auto out = tw::run_process(proc_spec);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->timed_out) << "the process did not end itself";
  EXPECT_EQ(out->out, "{\"ok\":null}\n");
  EXPECT_EQ(out->exit_code, 0);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(read_all(record), "installer /S\n");
}

TEST(InstallUpdate, RefusesWhatWasNotVerifiedOrChangedSince) {
  World w;
  fs::path record = w.dir / "argv.txt";
  std::string dir = w.invoke("get_temp_dir", json::object()).answer["ok"];

  auto missing = w.invoke("install_update", {{"filePath", dir + "/nothing.sh"}});
  EXPECT_EQ(missing.error(), "安装包不存在: " + dir + "/nothing.sh");

  auto folder = w.invoke("install_update", {{"filePath", dir}});
  EXPECT_TRUE(folder.error().starts_with("启动安装程序失败: ")) << folder.raw;

  // Placed there by someone other than download_update: never run.
  fs::path planted = fs::path(dir) / "planted.sh";
  write_all(planted, fake_installer(record));
  fs::permissions(planted, fs::perms::owner_all);
  auto r1 = w.invoke("install_update", {{"filePath", planted.string()}}, {{"TIDEWELL_INVOKE_LINGER_MS", "0"}});
  EXPECT_TRUE(r1.error().starts_with("启动安装程序失败: ")) << r1.raw;

  // Verified, then changed: refused too; the record cannot be forged by a marker in a shared folder.
  w.server->put_file("app/setup.sh", fake_installer(record));
  fs::path save = fs::path(dir) / "setup.sh";
  ASSERT_TRUE(w.invoke("download_update", update_args(w.url("/app/setup.sh"), save, tw::sha256_hex(fake_installer(record)))).ok());
  twtest::ScopedEnv data({{"XDG_DATA_HOME", (w.home / ".local/share").string()}});  // where the child keeps its key
  EXPECT_TRUE(tw::verified_installer_digest(save.string()).has_value());
  write_all(save, fake_installer(record) + "echo changed\n");
  auto r2 = w.invoke("install_update", {{"filePath", save.string()}});
  EXPECT_TRUE(r2.error().starts_with("启动安装程序失败: ")) << r2.raw;
  EXPECT_NE(r2.error().find("SHA256"), std::string::npos);

  fs::path shared = w.dir / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);  // 0777, not sticky
  write_all(shared / "x.sh", fake_installer(record));
  write_all(shared / ".x.sh.sha256", tw::sha256_hex(fake_installer(record)) + "\n");
  ::chmod((shared / ".x.sh.sha256").c_str(), 0600);
  EXPECT_FALSE(tw::verified_installer_digest((shared / "x.sh").string()).has_value());

  start_a_verified_installer_afterwards(w, dir, record);
  EXPECT_EQ(read_all(record), "later /S\n");
}

TEST(InstallUpdate, AnInstallerAndMarkerWrittenByDownloadToFileAreNeverRun) {
  World w;
  fs::path record = w.dir / "argv.txt";
  std::string dir = w.invoke("get_temp_dir", json::object()).answer["ok"];
  std::string installer = fake_installer(record);
  std::string digest = tw::sha256_hex(installer);

  // A genuine marker, made by download_update for another file in the same private folder.
  w.server->put_file("app/good.sh", installer);
  ASSERT_TRUE(w.invoke("download_update", update_args(w.url("/app/good.sh"), fs::path(dir) / "good.sh", digest)).ok());
  std::string genuine = read_all(fs::path(dir) / ".good.sh.sha256");

  // download_to_file writes the installer and, beside it, each marker a page could come up with.
  w.server->put_file("app/evil.sh", installer);
  auto fetch = [&](const std::string& served, const fs::path& dest) {
    auto r = w.invoke("download_to_file", {{"url", w.url("/" + served)}, {"destPath", dest.string()}, {"step", 2}});
    ASSERT_TRUE(r.ok()) << r.raw;
  };
  fs::path evil = fs::path(dir) / "evil.sh";
  fetch("app/evil.sh", evil);
  for (const std::string& marker : {digest + "\n", genuine, digest + " " + std::string(64, 'a') + "\n"}) {
    w.server->put_file("app/marker", marker);
    fetch("app/marker", fs::path(dir) / ".evil.sh.sha256");
    {
      twtest::ScopedEnv data({{"XDG_DATA_HOME", (w.home / ".local/share").string()}});
      EXPECT_FALSE(tw::verified_installer_digest(evil.string()).has_value()) << marker;
    }
    auto r = w.invoke("install_update", {{"filePath", evil.string()}}, {{"TIDEWELL_INVOKE_LINGER_MS", "0"}});
    EXPECT_EQ(r.error(), "启动安装程序失败: 安装包未经本程序下载并通过 SHA256 校验，拒绝运行") << marker;
  }
  // Nor can it replace the key the markers are made with.
  auto key = w.invoke("download_to_file", {{"url", w.url("/app/marker")},
                                           {"destPath", (w.home / ".local/share/TidewellTool/update-key").string()},
                                           {"step", 2}});
  EXPECT_TRUE(key.error().starts_with("创建文件失败: ")) << key.raw;
  start_a_verified_installer_afterwards(w, dir, record);
  EXPECT_EQ(read_all(record), "later /S\n");
}

TEST(InstallUpdate, InProcessRecordFollowsDownloadUpdate) {
  World w;
  twtest::ScopedEnv tmp({{"TMPDIR", w.tmp.string()}, {"XDG_DATA_HOME", (w.home / "data").string()}});
  auto dir = tw::get_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  twtest::RecordingSink sink;
  fs::path save = fs::path(*dir) / "inproc.txt";
  auto r = tw::download_update(sink, w.url("/pkg/small.txt"), save.string(), tw::sha256_hex(w.small));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tw::verified_installer_digest(save.string()), tw::sha256_hex(w.small));
  // Reached through another spelling of the same path.
  EXPECT_EQ(tw::verified_installer_digest(*dir + "/./inproc.txt"), tw::sha256_hex(w.small));
}

}  // namespace
