// The official install script: fetched from a loopback server into a private temporary file, run
// with each flag as its own argument; its output forwarded, stdout before stderr.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/install/script.hpp"
#include "install_support.hpp"
#include "loopback_server.hpp"

namespace {

using namespace twinst;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class ScriptServer {
 public:
  ScriptServer() {
    http_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++hits_;
      auto it = scripts_.find(req.path);
      if (it == scripts_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/plain");
    });
    http_.start();
  }
  std::string url() const { return http_.url(); }
  void serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(mu_);
    scripts_[path] = body;
  }
  int hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> scripts_;
  int hits_ = 0;
  twtest::LoopbackServer http_;  // last: stops serving before the maps above go
};

class InstallScript : public ::testing::Test {
 protected:
  ScriptServer server;
  TempDir tmp{"tw-script-"};
  std::optional<ScopedEnv> env;
  void SetUp() override {
    fs::create_directories(tmp / "tmpdir");
    fs::create_directories(tmp / "bin");
    env.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"TIDEWELLTOOL_INSTALL_SCRIPT_SITE", server.url()},
        {"TMPDIR", (tmp / "tmpdir").string()},
        {"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"}});
  }
  std::pair<std::expected<bool, std::string>, std::vector<std::string>> run(const std::string& type,
                                                                            const std::vector<std::string>& flags) {
    RecordingSink sink;
    auto r = tw::run_install_script(sink, type, flags);
    return {r, sink.log_lines()};
  }
};

TEST_F(InstallScript, ShellScriptGetsEachFlagAsItsOwnArgument) {
  server.serve("/install.sh",
               "printf 'arg:[%s]\\n' \"$@\"\necho '   '\necho 'to stderr' >&2\nprintf 'script:%s\\n' \"$0\"\n");
  auto [r, lines] = run("sh", {"--flag one", "$(touch /tmp/never)", "--c"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "正在执行官方安装脚本 (sh)");
  EXPECT_EQ(lines[1], "arg:[--flag one]");
  EXPECT_EQ(lines[2], "arg:[$(touch /tmp/never)]");
  EXPECT_EQ(lines[3], "arg:[--c]");
  // The script ran from a private temporary folder that is gone afterwards.
  EXPECT_THAT(lines[4], StartsWith("script:" + (tmp / "tmpdir").string() + "/tidewell-install-"));
  EXPECT_EQ(lines[5], "to stderr");
  EXPECT_EQ(lines[6], "官方安装脚本执行成功 ✅");
  EXPECT_TRUE(fs::is_empty(tmp / "tmpdir"));
}

TEST_F(InstallScript, FailuresAndTheirTexts) {
  server.serve("/install.sh", "echo out\nprintf '\\033[31mboom\\033[0m  \\n' >&2\nexit 3\n");
  auto [r, lines] = run("sh", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "安装脚本执行失败: boom");
  EXPECT_THAT(lines, ElementsAre("正在执行官方安装脚本 (sh)", "out", "boom  ", "安装脚本执行失败: boom"));

  server.serve("/install.sh", "exit 1\n");
  auto [r2, lines2] = run("sh", {});
  EXPECT_EQ(r2.error(), "安装脚本执行失败: ");
  EXPECT_EQ(lines2.back(), "安装脚本执行失败: ");

  // Unknown types, checked byte for byte, after the first line.
  for (const char* type : {"PS1", "", "bash"}) {
    auto [r3, lines3] = run(type, {});
    EXPECT_EQ(r3.error(), std::string("不支持的脚本类型: ") + type);
    EXPECT_EQ(lines3, std::vector<std::string>{std::string("正在执行官方安装脚本 (") + type + ")"});
  }

  // A missing script: nothing is written or run.
  ScopedEnv site({{"TIDEWELLTOOL_INSTALL_SCRIPT_SITE", server.url() + "/nothing-here"}});
  auto [r4, lines4] = run("sh", {});
  EXPECT_EQ(r4.error(), "无法下载安装脚本");
  EXPECT_EQ(lines4.size(), 1u);
  EXPECT_TRUE(fs::is_empty(tmp / "tmpdir"));

  // No answer at all (nothing listens): the same text, as for any failed fetch.
  ScopedEnv refused({{"TIDEWELLTOOL_INSTALL_SCRIPT_SITE", "http://127.0.0.1:" + std::to_string(free_port())}});
  auto [r5, lines5] = run("sh", {});
  EXPECT_EQ(r5.error(), "无法下载安装脚本");
  EXPECT_EQ(lines5.size(), 1u);
}

// Plain http only for a loopback host, as the client that fetches the script reads the address.
TEST_F(InstallScript, OnlyHttpsOrLoopbackAddresses) {
  struct Case {
    const char* site;
    std::optional<std::string> url;  // none: refused
  } cases[] = {
      {"https://install.example.invalid/", "https://install.example.invalid/install.sh"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/install.sh"},
      {"HTTP://LocalHost:8080/", "HTTP://LocalHost:8080/install.sh"},
      {"http://[::1]:8080", "http://[::1]:8080/install.sh"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[0:0:0:0:0:0:0:1]:8080/install.sh"},  // [::1] written out
      {"http://127.1:8080", "http://127.1:8080/install.sh"},                            // 127.0.0.1 for the client
      {"http://install.example.invalid@127.0.0.1:8080", "http://install.example.invalid@127.0.0.1:8080/install.sh"},
      {"http://install.example.invalid", std::nullopt},
      {"http://127.0.0.1.example.invalid", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"http://127.0.0.1:8080@install.example.invalid", std::nullopt},  // the host is after the '@'
      {"http://user:p@ss@127.0.0.1/", std::nullopt},                   // no host the client can read
      {"http://[::1]install.example.invalid/", std::nullopt},
      {"http:/127.0.0.1/", std::nullopt},
      {"https:/install.example.invalid/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::install_script_url(c.site, "install.sh"), c.url) << c.site;
  EXPECT_EQ(tw::install_script_url("http://127.0.0.1:8080", "install.ps1"), "http://127.0.0.1:8080/install.ps1");

  ScopedEnv site({{"TIDEWELLTOOL_INSTALL_SCRIPT_SITE", "http://install.example.invalid"}});
  auto [r, lines] = run("sh", {});
  EXPECT_THAT(r.error(), StartsWith("无法下载安装脚本"));
  EXPECT_EQ(server.hits(), 0);

  // A loopback address in another spelling is fetched from.
  server.serve("/install.sh", "echo fetched\n");
  std::string port = server.url().substr(server.url().rfind(':'));
  ScopedEnv other({{"TIDEWELLTOOL_INSTALL_SCRIPT_SITE", "http://127.1" + port}});
  auto [r2, lines2] = run("sh", {});
  ASSERT_TRUE(r2.has_value()) << r2.error();
  EXPECT_THAT(lines2, Contains("fetched"));
  EXPECT_EQ(server.hits(), 1);
}

TEST_F(InstallScript, PowerShellVariant) {
  // Not installed: a clear failure before anything is fetched.
  ScopedEnv path({{"PATH", (tmp / "bin").string()}});
  auto [r, lines] = run("ps1", {"-x"});
  EXPECT_EQ(r.error(), "PowerShell 执行失败: 未找到 PowerShell (pwsh 或 powershell)");
  EXPECT_EQ(server.hits(), 0);
  // A stand-in pwsh that shows how it was called: the fetched file with -File, the flags apart.
  write_text(tmp / "bin/pwsh", "#!/bin/sh\nprintf '[%s]' \"$@\"; echo\n", 0755);
  server.serve("/install.ps1", "Write-Host hi\n");
  auto [r2, lines2] = run("ps1", {"-Tag", "a b"});
  ASSERT_TRUE(r2.has_value()) << r2.error();
  ASSERT_EQ(lines2.size(), 3u);
  EXPECT_THAT(lines2[1], StartsWith("[-NoProfile][-NonInteractive][-ExecutionPolicy][Bypass][-File][" +
                                    (tmp / "tmpdir").string() + "/tidewell-install-"));
  EXPECT_THAT(lines2[1], ::testing::EndsWith(".ps1][-Tag][a b]"));
}

TEST(InstallScriptHarness, UnknownTypeThroughTheDispatcher) {
  auto r = invoke("run_install_script", R"({"scriptType":"zsh","flags":[]})");
  EXPECT_EQ(r.error(), "不支持的脚本类型: zsh");
  EXPECT_EQ(r.log_lines(), std::vector<std::string>{"正在执行官方安装脚本 (zsh)"});
}

}  // namespace
