// Clean-up of an old installation, step by step, in a temporary HOME: only what belongs to the
// installation goes; links are removed as links; processes outside the HOME are left alone.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "commands/agent/install_root.hpp"
#include "commands/install/cleanup.hpp"
#include "commands/install/package.hpp"
#include "lib/app_info.hpp"
#include "lib/deployment_files.hpp"
#include "install_support.hpp"
#include "platform/net.hpp"
#include "platform/registry.hpp"

namespace {

using namespace twinst;
using tw::platform::Hive;
using tw::platform::RegType;
using tw::platform::RegValue;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kRule(40, '=');

std::vector<std::string> banner() { return {kRule, "   开始清理旧的 Tidewell 环境", kRule}; }

class Cleanup : public ::testing::Test {
 protected:
  TempHome h{"用户 home"};
  fs::path bin() { return h.root() / "bin"; }
  fs::path outside() { return h.root() / "outside"; }
  std::optional<ScopedEnv> env;
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(outside());
    env.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"HOME", h.home().string()},
        {"USERPROFILE", std::nullopt},
        {"APPDATA", std::nullopt},
        {"TIDEWELLTOOL_REGISTRY_DIR", h.registry_dir().string()},
        {"PATH", bin().string() + ":/usr/bin:/bin"}});
  }
  std::pair<tw::CleanupResult, std::vector<std::string>> run() {
    RecordingSink sink;
    auto r = tw::cleanup_tidewell(sink);
    return {r, sink.log_lines()};
  }
  void set_user_path(const std::string& text, RegType type) {
    ASSERT_TRUE(tw::platform::create_registry_key(Hive::current_user, "Environment").has_value());
    ASSERT_TRUE(
        tw::platform::write_registry_value(Hive::current_user, "Environment", "Path", RegValue::string(text, type)));
  }
  // A copy of sleep named node, started from `dir`/bin/node; answered once /proc shows it running
  // that program (until its exec it shows the test's own).
  int start_fake_node(const fs::path& dir) {
    fs::create_directories(dir / "bin");
    fs::copy_file("/bin/sleep", dir / "bin/node", fs::copy_options::overwrite_existing);
    tw::ProcessSpec proc_spec;
    proc_spec.program = (dir / "bin/node").string();
    proc_spec.args = {"30"};
    auto pid = tw::spawn_detached(proc_spec);
    if (!pid) return -1;
    const fs::path program = fs::canonical(dir / "bin/node");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tw::platform::process_executable(*pid) != program && std::chrono::steady_clock::now() < deadline)
      ::usleep(2000);
    EXPECT_EQ(tw::platform::process_executable(*pid), program);
    return *pid;
  }
  // A file a deployment downloads, written through the list's hook as download_to_file does.
  static void deploy_file(const fs::path& p, const std::string& text) {
    tw::DeploymentFileWrite noted(p);
    write_text(p, text);
    noted.written();
  }
  // A deployment into `root` through the real writers: two downloads, the record, the runtime
  // unpacked by the real command, the package. Answers the runtime folder.
  fs::path deploy_into(const fs::path& root) {
    const std::string top = "node-v24.2.0-linux-x64";
    const fs::path archive = h.root() / (top + ".tar.gz");
    write_node_runtime_archive(archive, ArchiveFormat::tar_gz, top);
    deploy_file(root / "downloads/node-v24.2.0.tar.gz", "archive");
    deploy_file(root / "downloads/tidewell-2026.3.1.tar.gz", "archive");
    EXPECT_TRUE(tw::record_install_root(root.string()));
    RecordingSink sink;
    EXPECT_TRUE(tw::silent_install_node(sink, archive.string(), (root / "tools").string()));
    {
      tw::DeploymentFolderWrite noted(root / "tools/tidewell");
      write_text(root / "tools/tidewell/package/tidewell.mjs", "");
    }
    return root / "tools" / top;
  }
  std::vector<fs::path> listed_paths() {
    std::vector<fs::path> out;
    for (const auto& w : tw::deployment_writes()) out.push_back(w.path);
    return out;
  }
};

TEST_F(Cleanup, CleanMachineSaysSoInItsExactLines) {
  auto [r, lines] = run();
  EXPECT_EQ(tw::to_json(r).dump(), R"({"success":true,"total_cleaned":0,"error":null})");
  auto expected = banner();
  for (const char* l : {"[1/6] 停止 Tidewell 进程...", "  ✓ 未发现运行中的 Tidewell 进程", "[2/6] 卸载 npm 全局包...",
                        "  ✓ 未发现 npm 全局安装", "[3/6] 清理配置和数据目录...", "  ✓ 未发现配置目录", "[4/6] 清理安装目录...",
                        "  ✓ 未发现安装目录", "[5/6] 清理计划任务...", "  ✓ 未发现相关计划任务", "[6/6] 清理 PATH 环境变量...",
                        "  ✓ PATH 中无 tidewell 相关条目"})
    expected.push_back(l);
  expected.push_back(kRule);
  expected.push_back("✅ 环境干净，无需清理");
  expected.push_back("");
  EXPECT_EQ(lines, expected);
}

TEST_F(Cleanup, WithoutAnAbsoluteHomeTheFirstFourStepsAreSilent) {
  std::vector<std::string> expected = banner();
  for (const char* l : {"[1/6] 停止 Tidewell 进程...", "[2/6] 卸载 npm 全局包...", "[3/6] 清理配置和数据目录...",
                        "[4/6] 清理安装目录...", "[5/6] 清理计划任务...", "  ✓ 未发现相关计划任务", "[6/6] 清理 PATH 环境变量...",
                        "  ✓ PATH 中无 tidewell 相关条目", kRule.c_str(), "✅ 环境干净，无需清理", ""})
    expected.push_back(l);
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("relative/home"),
                                          std::optional<std::string>(""), std::optional<std::string>((h.root() / "missing").string())}) {
    ScopedEnv no_home({{"HOME", home}, {"USERPROFILE", std::nullopt}});
    EXPECT_EQ(run().second, expected) << home.value_or("(unset)");
  }
}

TEST_F(Cleanup, RemovesDataAndInstallFoldersWithoutFollowingLinks) {
  // Outside things that links point to: they must survive.
  write_text(outside() / "cfg/keep.json", "keep");
  write_text(outside() / "sentinel/big.bin", std::string(3 << 20, 'x'));
  fs::create_directory_symlink(outside() / "cfg", h.home() / ".tidewell");
  write_text(h.home() / ".tidewellrc", "rc");
  write_text(h.home() / "tidewelltest/a.txt", "t");
  write_text(h.root() / "appdata/tidewell/x", "x");
  ScopedEnv appdata({{"APPDATA", (h.root() / "appdata").string()}});
  // 1,572,864 bytes of files in the install folder, plus a link that leads out of it.
  write_text(h.home() / "kvztidewell/tools/a.bin", std::string(1 << 20, 'a'));
  write_text(h.home() / "kvztidewell/tools/sub/b.bin", std::string(1 << 19, 'b'));
  fs::create_directory_symlink(outside() / "sentinel", h.home() / "kvztidewell/tools/sub/lnk");
  const auto link_size = fs::read_symlink(h.home() / "kvztidewell/tools/sub/lnk").string().size();
  ASSERT_LT(link_size, 52429u);  // small enough not to change the one decimal

  auto [r, lines] = run();
  EXPECT_EQ(r.total_cleaned, 5u);
  EXPECT_THAT(lines, Contains("  ✗ 删除配置目录: " + (h.home() / ".tidewell").string()));
  EXPECT_THAT(lines, Contains("  ✗ 删除配置目录: " + (h.home() / ".tidewellrc").string()));
  EXPECT_THAT(lines, Contains("  ✗ 删除配置目录: " + (h.home() / "tidewelltest").string()));
  EXPECT_THAT(lines, Contains("  ✗ 删除配置目录: " + (h.root() / "appdata/tidewell").string()));
  EXPECT_THAT(lines, Contains("  ✗ 删除安装目录: " + (h.home() / "kvztidewell").string() + " (1.5 MB)"));
  EXPECT_THAT(lines, Contains("✅ 清理完成！共清理 5 项"));
  EXPECT_EQ(read_text(outside() / "cfg/keep.json"), "keep");
  EXPECT_EQ(fs::file_size(outside() / "sentinel/big.bin"), 3u << 20);
  for (const char* gone : {".tidewell", ".tidewellrc", "tidewelltest", "kvztidewell"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.home() / gone))) << gone;
  EXPECT_FALSE(fs::exists(h.root() / "appdata/tidewell"));
  EXPECT_TRUE(fs::exists(h.root() / "appdata"));
}

TEST_F(Cleanup, EndsOnlyTheInstallationsOwnNodeProcesses) {
  int ours = start_fake_node(h.home() / "kvztidewell/tools/node-v22-linux-x64");
  int elsewhere_in_home = start_fake_node(h.home() / "other-runtime");
  int other_home = start_fake_node(h.root() / "someone-else/kvztidewell/tools/node-x");
  ASSERT_GT(ours, 0);
  ASSERT_GT(elsewhere_in_home, 0);
  ASSERT_GT(other_home, 0);
  auto [r, lines] = run();
  EXPECT_TRUE(wait_gone(ours));
  EXPECT_TRUE(process_alive(elsewhere_in_home));
  EXPECT_TRUE(process_alive(other_home));
  end_process(elsewhere_in_home);
  end_process(other_home);
  EXPECT_THAT(lines, Contains("  ✗ 已终止 1 个 Tidewell node 进程"));
  EXPECT_THAT(lines, Not(Contains("  ✓ 未发现运行中的 Tidewell 进程")));
}

TEST_F(Cleanup, AHomeReachedThroughALinkStillFindsItsNodeProcesses) {
  fs::create_directory_symlink(h.home(), h.root() / "home-link");
  ScopedEnv linked({{"HOME", (h.root() / "home-link").string()}});
  int ours = start_fake_node(h.home() / "kvztidewell/tools/node-v22-linux-x64");
  ASSERT_GT(ours, 0);
  auto [r, lines] = run();
  // Ended before its folder is deleted, not left running under a removed tree.
  EXPECT_TRUE(wait_gone(ours));
  if (process_alive(ours)) end_process(ours);
  EXPECT_THAT(lines, Contains("  ✗ 已终止 1 个 Tidewell node 进程"));
  EXPECT_FALSE(fs::exists(h.home() / "kvztidewell"));
}

TEST_F(Cleanup, GatewayPortStopEndsOnlyOurGateway) {
  // A Tidewell gateway on the configured port is ended.
  std::uint16_t port = free_port();
  write_text(h.home() / ".tidewell/tidewell.json", nlohmann::json{{"gateway", {{"port", port}}}}.dump());
  int gateway = start_node_listener(port, h.root() / "gw/tidewell.mjs");
  ASSERT_GT(gateway, 0);
  auto [r, lines] = run();
  EXPECT_TRUE(wait_gone(gateway));
  end_process(gateway);
  const std::string p = std::to_string(port);
  EXPECT_THAT(lines, Contains("正在停止 Gateway 进程 (端口 " + p + ")..."));
  EXPECT_THAT(lines, Contains("  ✗ 已终止 Gateway 进程 (端口 " + p + ")"));
  EXPECT_EQ(r.total_cleaned, 2u);  // the port stop and the .tidewell folder

  // Anything else on the port (a Node.js program of the user's, a Perl one) is named and left alone.
  for (bool node : {true, false}) {
    std::uint16_t other = free_port();
    write_text(h.home() / ".tidewell/tidewell.json", nlohmann::json{{"gateway", {{"port", other}}}}.dump());
    int listener = -1;
    if (node) {
      listener = start_node_listener(other);
    } else {
      tw::ProcessSpec perl;
      perl.program = "perl";
      perl.args = {"-MIO::Socket::INET", "-e",
                   // Retries: the probe below briefly binds the same port while this starts.
                   "my $s; for (1..300) { $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => " +
                       std::to_string(other) + ", Listen => 1, ReuseAddr => 0) and last; select(undef, undef, undef, 0.01) } "
                       "$s or die; sleep 30;"};
      listener = tw::spawn_detached(perl).value_or(-1);
      for (int i = 0; i < 300 && HeldPort(other).held(); ++i) ::usleep(10000);
    }
    ASSERT_GT(listener, 0);
    auto [r2, lines2] = run();
    EXPECT_TRUE(process_alive(listener));
    end_process(listener);
    EXPECT_THAT(lines2, Contains(HasSubstr("端口 " + std::to_string(other) + " 已被其他程序占用 (")));
    EXPECT_THAT(lines2, Contains(HasSubstr("PID " + std::to_string(listener) + ")，未终止该进程")));
    EXPECT_THAT(lines2, Not(Contains(HasSubstr("✗ 已终止 Gateway 进程"))));
  }

  // Values that are no port: no stop at all. (A text of digits is that port.)
  for (const char* bad : {R"({"gateway":{"port":18789.5}})", R"({"gateway":{"port":"18789x"}})",
                          R"({"gateway":{"port":65616}})", R"({"gateway":{"port":-1}})", "not json"}) {
    write_text(h.home() / ".tidewell/tidewell.json", bad);
    auto [r3, lines3] = run();
    EXPECT_THAT(lines3, Not(Contains(HasSubstr("正在停止 Gateway 进程")))) << bad;
  }
}

TEST_F(Cleanup, UninstallsFromEachPrivateRuntimeAndDeletesShims) {
  const fs::path x = h.tools() / "node-v22.0.0-linux-x64";
  write_text(x / "lib/node_modules/tidewell/tidewell.mjs", "");
  write_text(x / "bin/tidewell", "#!/bin/sh\n", 0755);
  write_text(x / "bin/npm",
             "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$*\" \"$npm_config_prefix\" \"$PATH\" >> \"" + (h.root() / "npm.log").string() +
                 "\"\n",
             0755);
  const fs::path y = h.tools() / "node-v20-flat";
  write_text(y / "node_modules/tidewell/tidewell.mjs", "");
  write_text(y / "tidewell.cmd", "@echo off");
  write_text(h.tools() / "node-", "a file");
  auto [r, lines] = run();
  std::vector<std::string> step2;
  auto from = std::find(lines.begin(), lines.end(), "[2/6] 卸载 npm 全局包...");
  auto to = std::find(lines.begin(), lines.end(), "[3/6] 清理配置和数据目录...");
  step2.assign(from + 1, to);
  // Runtimes in name order.
  EXPECT_EQ(step2, (std::vector<std::string>{"  发现 npm 全局安装: " + (y / "node_modules/tidewell").string(),
                                             "  发现 npm 全局安装: " + (x / "lib/node_modules/tidewell").string(),
                                             "  ✗ 已通过 npm uninstall -g 卸载"}));
  std::string log = read_text(h.root() / "npm.log");
  EXPECT_THAT(log, ::testing::StartsWith("uninstall -g tidewell|" + x.string() + "|" + (x / "bin").string() + ":"));
  EXPECT_FALSE(fs::exists(x / "bin/tidewell"));
  EXPECT_FALSE(fs::exists(y / "tidewell.cmd"));
  // Only the runtime without npm: it is still found, and nothing counts.
  fs::remove_all(h.home() / "kvztidewell");
  write_text(y / "node_modules/tidewell/tidewell.mjs", "");
  auto [r2, lines2] = run();
  EXPECT_THAT(lines2, Contains("  发现 npm 全局安装: " + (y / "node_modules/tidewell").string()));
  EXPECT_THAT(lines2, Contains("  ✓ 未发现 npm 全局安装"));
}

// A root that others can write to may hold a planted npm: the clean-up runs nothing from it.
TEST_F(Cleanup, RunsNoNpmFromARootOthersCanWrite) {
  const fs::path chosen = h.home() / "chosen";
  const fs::path marker = h.root() / "npm-ran";
  for (const fs::path& runtime : {chosen / "tools/node-v22.0.0-linux-x64", h.tools() / "node-v22.0.0-linux-x64"}) {
    write_text(runtime / "lib/node_modules/tidewell/tidewell.mjs", "");
    write_text(runtime / "bin/npm", "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755);
  }
  ASSERT_TRUE(tw::record_install_root(chosen.string()));
  fs::permissions(chosen, fs::perms::all);
  fs::permissions(h.tools(), fs::perms::all);
  auto [r, lines] = run();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("  发现 npm 全局安装: "))));
}

TEST_F(Cleanup, RuntimesReachedThroughLinksAreLeftAlone) {
  // The whole install folder, and one runtime inside a real one, are links to folders outside HOME.
  const fs::path linked_install = outside() / "install";
  const fs::path linked_runtime = outside() / "runtime";
  for (const fs::path& rt : {linked_install / "tools/node-v22-linux-x64", linked_runtime}) {
    write_text(rt / "lib/node_modules/tidewell/tidewell.mjs", "");
    write_text(rt / "bin/tidewell", "#!/bin/sh\n", 0755);
    write_text(rt / "tidewell.cmd", "@echo off");
  }
  fs::create_directory_symlink(linked_install, h.home() / "kvztidewell");
  auto [r, lines] = run();
  EXPECT_THAT(lines, Not(Contains(HasSubstr("发现 npm 全局安装: "))));
  fs::remove(h.home() / "kvztidewell");
  fs::create_directories(h.tools());
  fs::create_directory_symlink(linked_runtime, h.tools() / "node-v20-linked");
  run();
  for (const fs::path& rt : {linked_install / "tools/node-v22-linux-x64", linked_runtime}) {
    EXPECT_TRUE(fs::exists(rt / "bin/tidewell")) << rt;
    EXPECT_TRUE(fs::exists(rt / "tidewell.cmd")) << rt;
  }
}

TEST_F(Cleanup, ChosenRootLosesOnlyItsInstallationAndTheRecord) {
  const fs::path chosen = h.home() / "我的 部署";
  const fs::path runtime = chosen / "tools/node-v22-linux-x64";
  write_text(chosen / "tools/tidewell/package/tidewell.mjs", std::string(1 << 20, 'p'));
  write_text(runtime / "lib/node_modules/tidewell/tidewell.mjs", "");
  write_text(runtime / "bin/npm", "#!/bin/sh\necho \"$*\" >> '" + (h.root() / "npm.log").string() + "'\n", 0755);
  write_text(chosen / "downloads/node-v22.0.0.tar.gz", std::string(1 << 19, 'n'));
  write_text(chosen / "downloads/tidewell-2026.3.1.tar.gz", "t");
  write_text(chosen / "downloads/tidewell-deps-2026.3.1.tar.gz", "d");
  // The user's own things in the same folder, and a runtime-named link leading out of it.
  write_text(chosen / "notes.txt", "mine");
  write_text(chosen / "tools/mytool/run.sh", "mine");
  write_text(chosen / "downloads/report.pdf", "mine");
  write_text(outside() / "elsewhere/keep.bin", "keep");
  fs::create_directory_symlink(outside() / "elsewhere", chosen / "tools/node-linked");
  set_user_path("/usr/bin;" + (runtime / "bin").string() + ";" + (chosen / "toolsx").string(), RegType::sz);
  ASSERT_TRUE(tw::record_install_root(chosen.string()));
  int node = start_fake_node(runtime);
  ASSERT_GT(node, 0);

  auto [r, lines] = run();
  EXPECT_TRUE(wait_gone(node));
  end_process(node);
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_THAT(lines, Contains("  ✗ 已终止 1 个 Tidewell node 进程"));
  EXPECT_THAT(lines, Contains("  发现 npm 全局安装: " + (runtime / "lib/node_modules/tidewell").string()));
  // Each part that goes is named, never the user's folder as a whole.
  EXPECT_THAT(lines, Contains("  ✗ 删除安装目录: " + (chosen / "tools/tidewell").string() + " (1.0 MB)"));
  EXPECT_THAT(lines, Contains(::testing::StartsWith("  ✗ 删除安装目录: " + runtime.string() + " (")));
  EXPECT_THAT(lines, Contains("  ✗ 删除安装文件: " + (chosen / "downloads/node-v22.0.0.tar.gz").string() + " (0.5 MB)"));
  EXPECT_THAT(lines, Contains("  ✗ 删除安装文件: " + (chosen / "downloads/tidewell-deps-2026.3.1.tar.gz").string() + " (0.0 MB)"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("删除安装目录: " + chosen.string() + " ("))));
  EXPECT_THAT(lines, Contains("  ✗ 移除 PATH 条目: " + (runtime / "bin").string()));
  EXPECT_EQ(read_text(h.root() / "npm.log"), "uninstall -g tidewell\n");
  // The link is not one of the names a deployment writes: it stays, as a link.
  EXPECT_TRUE(fs::is_symlink(chosen / "tools/node-linked"));
  fs::remove(chosen / "tools/node-linked");
  EXPECT_EQ(tree_listing(chosen), (std::vector<std::string>{"downloads", "downloads/report.pdf", "notes.txt", "tools",
                                                            "tools/mytool", "tools/mytool/run.sh"}));
  EXPECT_EQ(read_text(outside() / "elsewhere/keep.bin"), "keep");
  EXPECT_EQ((*tw::platform::read_registry_value(Hive::current_user, "Environment", "Path"))->text,
            "/usr/bin;" + (chosen / "toolsx").string());
  EXPECT_EQ(tw::recorded_install_root(), std::nullopt);

  // Without the list nobody knows who made the folders: they stay, empty; a second run finds nothing.
  fs::remove_all(chosen);
  write_text(chosen / "tools/tidewell/package/package.json", "{}");
  write_text(chosen / "downloads/tidewell-2026.3.1.tar.gz", "t");
  ASSERT_TRUE(tw::record_install_root(chosen.string()));
  EXPECT_THAT(run().second, Contains("  ✗ 删除安装目录: " + (chosen / "tools/tidewell").string() + " (0.0 MB)"));
  EXPECT_EQ(tree_listing(chosen), (std::vector<std::string>{"downloads", "tools"}));
  EXPECT_THAT(run().second, Contains("✅ 环境干净，无需清理"));
}

// A deployment into a folder the user chose, written through the real writers' hooks: the clean-up
// removes exactly what it wrote, ends only our runtime, and leaves the user's own things, with the
// folder, alone. The same with the home folder itself as the root ("~/kvztidewell/..").
TEST_F(Cleanup, AChosenRootLosesExactlyWhatADeploymentWrote) {
  ScopedEnv data({{"XDG_DATA_HOME", (h.root() / "data-home").string()}});
  for (const fs::path& chosen : {h.home() / "data", h.home()}) {
    SCOPED_TRACE(chosen.string());
    // The user's own things, some with names like a deployment's.
    const std::vector<std::string> mine = {"tools/node-v20.0.0-linux-x64/bin/node", "tools/node-red/flows/flows.json",
                                           "tools/node-helper.sh", "downloads/node-v18.20.0-linux-x64.tar.xz",
                                           "downloads/tidewell-meeting-notes.txt", "notes.txt"};
    for (const auto& f : mine) write_text(chosen / f, "mine", 0755);
    fs::remove(chosen / "tools/node-v20.0.0-linux-x64/bin/node");
    fs::copy_file("/bin/sleep", chosen / "tools/node-v20.0.0-linux-x64/bin/node");
    const auto before = tree_listing(chosen);

    const fs::path runtime = deploy_into(chosen);
    int ours = start_fake_node(runtime);
    int users = start_fake_node(chosen / "tools/node-v20.0.0-linux-x64");
    ASSERT_GT(ours, 0);
    ASSERT_GT(users, 0);

    auto [r, lines] = run();
    EXPECT_TRUE(wait_gone(ours));
    EXPECT_TRUE(process_alive(users));
    end_process(users);
    end_process(ours);
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_THAT(lines, Contains("  ✗ 已终止 1 个 Tidewell node 进程"));
    EXPECT_THAT(lines, Contains(::testing::StartsWith("  ✗ 删除安装目录: " + runtime.string() + " (")));
    EXPECT_THAT(lines, Contains("  ✗ 删除安装文件: " + (chosen / "downloads/node-v24.2.0.tar.gz").string() + " (0.0 MB)"));
    auto after = tree_listing(chosen);
    std::erase_if(after, [](const std::string& p) { return p.starts_with(".tidewell"); });
    EXPECT_EQ(after, before);
    EXPECT_EQ(tw::recorded_install_root(), std::nullopt);
    EXPECT_TRUE(tw::deployment_writes().empty());
  }
}

// The user replaced what a deployment wrote with their own things at the same place (their own
// runtime, running): the list's identities tell them apart, so nothing of theirs is ended or
// removed, and the stale lines go.
TEST_F(Cleanup, AStaleListNeitherEndsNorRemovesWhatTheUserPutInItsPlace) {
  ScopedEnv data({{"XDG_DATA_HOME", (h.root() / "data-home").string()}});
  const fs::path chosen = h.home() / "data";
  const fs::path runtime = deploy_into(chosen);
  fs::remove_all(chosen / "tools");
  fs::remove_all(chosen / "downloads");
  // Their own runtime unpacked at the very place, with a global tool of their own, and running.
  write_text(runtime / "lib/node_modules/mytool/index.js", "mine");
  write_text(chosen / "downloads/node-v24.2.0.tar.gz", "mine");
  int users = start_fake_node(runtime);
  ASSERT_GT(users, 0);
  const auto before = tree_listing(chosen);

  auto [r, lines] = run();
  EXPECT_TRUE(process_alive(users));
  end_process(users);
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_THAT(lines, Not(Contains(HasSubstr("已终止"))));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("✗ 删除安装"))));
  EXPECT_EQ(tree_listing(chosen), before);
  // Only the folder the deployment made and that still is it stays listed.
  EXPECT_EQ(listed_paths(), std::vector<fs::path>{chosen});
  EXPECT_EQ(tw::recorded_install_root(), std::nullopt);
}

// A root reached through a link (a second disk) is recorded as the real folder, so the clean-up
// finds and removes what went there. A record an older version left naming the link itself is not
// followed: nothing is removed and the answer says what was left.
TEST_F(Cleanup, ARootReachedThroughALinkIsCleanedAsTheRealFolder) {
  ScopedEnv data({{"XDG_DATA_HOME", (h.root() / "data-home").string()}});
  const fs::path real = h.home() / "disk2/data";
  const fs::path link = h.home() / "data";
  fs::create_directories(real);
  write_text(real / "mine.txt", "mine");
  fs::create_directory_symlink(real, link);
  auto recorded = tw::record_install_root(link.string());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, real);
  EXPECT_EQ(tw::recorded_install_root(), real);
  // Written through the link, as the chosen path reads.
  const fs::path runtime = deploy_into(link);
  EXPECT_EQ(tw::recorded_install_root(), real);
  set_user_path("/usr/bin;" + (real / "tools/node-v24.2.0-linux-x64/bin").string(), RegType::sz);
  int ours = start_fake_node(real / runtime.lexically_relative(link));
  ASSERT_GT(ours, 0);

  auto [r, lines] = run();
  EXPECT_TRUE(wait_gone(ours));
  end_process(ours);
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_GE(r.total_cleaned, 4u);
  EXPECT_EQ(tree_listing(real), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ((*tw::platform::read_registry_value(Hive::current_user, "Environment", "Path"))->text, "/usr/bin");
  EXPECT_EQ(tw::recorded_install_root(), std::nullopt);

  // An older record naming the link.
  deploy_into(link);
  ASSERT_TRUE(tw::platform::write_registry_value(Hive::current_user, tw::MAKER_REGISTRY_KEY, tw::kInstallRootValue,
                                                 RegValue::string(link.string())));
  const auto before = tree_listing(real);
  auto [r2, lines2] = run();
  EXPECT_FALSE(r2.success);
  const std::string left = "已跳过安装目录: " + link.string() + " (路径中有链接)";
  EXPECT_EQ(r2.error, left);
  EXPECT_THAT(lines2, Contains("  ⚠️ " + left));
  EXPECT_EQ(tree_listing(real), before);
  EXPECT_EQ(tw::recorded_install_root(), link);
}

// A recorded root that is no longer the user's alone (made again by someone else after a restart,
// say) is left out of every step: no process ended, nothing run, removed or taken off PATH. In a
// root that still is, a runtime replaced by a link to the user's own runtime elsewhere is never
// followed: neither that runtime's process nor its files are touched.
TEST_F(Cleanup, ARootOthersCanChangeIsLeftOutOfEveryStep) {
  ScopedEnv data({{"XDG_DATA_HOME", (h.root() / "data-home").string()}});
  const fs::path chosen = h.home() / "chosen";
  const fs::path own = h.home() / "own-runtime";
  const fs::path marker = h.root() / "npm-ran";
  const fs::path runtime = deploy_into(chosen);
  fs::remove_all(runtime);
  write_text(own / "lib/node_modules/tidewell/tidewell.mjs", "");
  write_text(own / "bin/npm", "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755);
  fs::create_directory_symlink(own, runtime);
  // The package moved away by hand and linked back: the listed folder inside is reached only
  // through the link.
  fs::rename(chosen / "tools/tidewell", h.home() / "moved-tidewell");
  fs::create_directory_symlink(h.home() / "moved-tidewell", chosen / "tools/tidewell");
  set_user_path((runtime / "bin").string(), RegType::sz);
  int users = start_fake_node(own);
  ASSERT_GT(users, 0);

  for (bool open_to_others : {true, false}) {
    SCOPED_TRACE(open_to_others);
    fs::permissions(chosen, open_to_others ? fs::perms::all
                                           : fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
    auto [r, lines] = run();
    EXPECT_TRUE(process_alive(users));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("已终止"))));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(own / "lib/node_modules/tidewell/tidewell.mjs"));
    EXPECT_TRUE(fs::exists(h.home() / "moved-tidewell/package/tidewell.mjs"));
    EXPECT_TRUE(fs::is_symlink(runtime));
    if (open_to_others) {
      const std::string left = "已跳过安装目录: " + chosen.string() + " (可被其他用户修改)";
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.error, left);
      EXPECT_THAT(lines, Contains("  ⚠️ " + left));
      EXPECT_TRUE(fs::exists(chosen / "downloads/node-v24.2.0.tar.gz"));
      EXPECT_EQ((*tw::platform::read_registry_value(Hive::current_user, "Environment", "Path"))->text, (runtime / "bin").string());
      EXPECT_EQ(tw::recorded_install_root(), chosen);
    } else {
      EXPECT_TRUE(r.success) << r.error.value_or("");
      EXPECT_FALSE(fs::exists(chosen / "downloads/node-v24.2.0.tar.gz"));
    }
  }
  end_process(users);
}

// A folder that the deployment made and that holds nothing else goes too; an older installation
// without the list loses only the exact names a deployment writes.
TEST_F(Cleanup, AFolderTheDeploymentMadeGoesWhenEmptyAndOlderInstallationsLoseExactNames) {
  ScopedEnv data({{"XDG_DATA_HOME", (h.root() / "data-home").string()}});
  const fs::path made = h.home() / "made/by/deployment";
  deploy_file(made / "downloads/tidewell-2026.3.1.tar.gz", "t");
  ASSERT_TRUE(tw::record_install_root(made.string()));
  run();
  EXPECT_FALSE(fs::exists(h.home() / "made"));

  const fs::path old = h.home() / "older";
  for (const char* f : {"tools/tidewell/package/tidewell.mjs", "tools/node-v22.1.0-linux-x64/bin/node",
                        "tools/node-v22.1.0-linux-x64/lib/node_modules/tidewell/tidewell.mjs", "downloads/node-v22.1.0.tar.gz",
                        "downloads/tidewell-2026.3.1.zip", "downloads/tidewell-deps-2026.3.1.tar.gz",
                        // the user's: a runtime without Tidewell, names that only look alike
                        "tools/node-v20.0.0-linux-x64/bin/node", "tools/node-red/x", "downloads/node-v18.20.0-linux-x64.tar.xz",
                        "downloads/tidewell-meeting-notes.txt", "downloads/node-v22.tar.gz.part"})
    write_text(old / f, "x");
  ASSERT_TRUE(tw::record_install_root(old.string()));
  run();
  const std::vector<std::string> users = {"downloads", "downloads/node-v18.20.0-linux-x64.tar.xz", "downloads/node-v22.tar.gz.part",
                                          "downloads/tidewell-meeting-notes.txt", "tools", "tools/node-red", "tools/node-red/x",
                                          "tools/node-v20.0.0-linux-x64", "tools/node-v20.0.0-linux-x64/bin",
                                          "tools/node-v20.0.0-linux-x64/bin/node"};
  EXPECT_EQ(tree_listing(old), users);

  // Lines from before identities were kept prove nothing: only the exact names go, and a line whose
  // path holds a NUL (the writer never lists one) is not read at all.
  for (const char* f : {"tools/tidewell/package/tidewell.mjs", "downloads/node-v22.1.0.tar.gz"}) write_text(old / f, "x");
  fs::create_directories(tw::deployment_list_path().parent_path());
  std::ofstream(tw::deployment_list_path(), std::ios::app)
      << nlohmann::json{{"kind", "entry"}, {"path", (old / "tools/node-red").string()}}.dump() << "\n"
      << nlohmann::json{{"kind", "entry"}, {"path", (old / "downloads").string() + std::string(1, '\0') + "/x"}}.dump() << "\n"
      << nlohmann::json{{"kind", "entry"}, {"path", (old / "tools/tidewell").string()}}.dump() << "\n";
  EXPECT_THAT(listed_paths(), Not(Contains((old / "downloads").string() + std::string(1, '\0') + "/x")));
  ASSERT_TRUE(tw::record_install_root(old.string()));
  run();
  EXPECT_EQ(tree_listing(old), users);
}

// Sets or clears the immutable flag of a file (root on a file system that has the flag); false when
// that cannot be done here.
bool set_immutable(const fs::path& file, bool on) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// Holds the immutable flag on a file for the scope (held false when that cannot be done here).
struct ImmutableFile {
  fs::path path;
  bool held;
  explicit ImmutableFile(fs::path p) : path(std::move(p)), held(set_immutable(path, true)) {}
  ~ImmutableFile() {
    if (held) set_immutable(path, false);
  }
};

TEST_F(Cleanup, AFolderThatStaysIsReportedAndNotCounted) {
  write_text(h.home() / ".tidewell/tidewell.json", "{}");
  write_text(h.home() / ".tidewell/stuck/locked.bin", "x");
  write_text(h.home() / "tidewelltest/a.txt", "t");
  fs::path locked = h.home() / ".tidewell/stuck/locked.bin";
  ImmutableFile hold(locked);
  if (!hold.held) GTEST_SKIP() << "no immutable flag here (needs root and a file system with it)";

  auto [r, lines] = run();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.total_cleaned, 1u);  // tidewelltest only
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(*r.error, "删除失败: " + locked.string() + ": 没有访问权限（Operation not permitted (os error 1)）");
  EXPECT_THAT(lines, Contains("  ⚠️ 删除失败: " + locked.string() + ": 没有访问权限（Operation not permitted (os error 1)）"));
  EXPECT_THAT(lines, Contains("⚠️ 部分清理失败: 共清理 1 项，1 项删除失败"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("✅"))));
  // Everything else went; the tree is left as small as it could be made.
  EXPECT_FALSE(fs::exists(h.home() / "tidewelltest"));
  EXPECT_FALSE(fs::exists(h.home() / ".tidewell/tidewell.json"));
  EXPECT_TRUE(fs::exists(locked));
}

TEST_F(Cleanup, AChosenRootThatCannotBeEmptiedKeepsItsRecord) {
  const fs::path chosen = h.home() / "chosen";
  const fs::path locked = chosen / "tools/tidewell/package/tidewell.mjs";
  write_text(locked, "x");
  ASSERT_TRUE(tw::record_install_root(chosen.string()));
  ImmutableFile hold(locked);
  if (!hold.held) GTEST_SKIP() << "no immutable flag here (needs root and a file system with it)";
  auto [r, lines] = run();
  EXPECT_FALSE(r.success);
  EXPECT_THAT(lines, Contains(HasSubstr("  ⚠️ 删除失败: " + locked.string())));
  // Still there, so still found: the next clean-up tries again.
  EXPECT_EQ(tw::recorded_install_root(), chosen);
}

TEST(CleanupParts, TreesDeeperThanTheOpenFileLimitAreRemoved) {
  TempDir tmp("tw-clean-");
  // 3,000 levels: deeper than the descriptors allowed below and longer than PATH_MAX as one path.
  int fd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdirat(fd, "tree", 0755), 0);
  int level = ::openat(fd, "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(fd);
  for (int i = 0; i < 3000 && level >= 0; ++i) {
    ::close(::openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0444));
    ASSERT_EQ(::mkdirat(level, "d", i % 100 == 0 ? 0555 : 0755), 0);  // some read-only on the way
    int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
  }
  ASSERT_GE(level, 0);
  ::close(level);

  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto removed = tw::force_remove_dir(tmp / "tree");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "tree")));
}

TEST(ScheduledTasks, ParserTakesTheFirstFieldWithoutQuotes) {
  auto text = read_text(fs::path(TW_SOURCE_DIR) / "tests/fixtures/install/schtasks_query.csv");
  EXPECT_EQ(tw::parse_schtasks_csv(text),
            (std::vector<std::string>{"\\Microsoft\\Windows\\Defrag\\ScheduledDefrag", "\\TidewellGateway", "TaskName",
                                      "\\MyApps\\tidewell-update", "\\Backup", "\\KVZTIDEWELL 网关"}));
  EXPECT_TRUE(tw::parse_schtasks_csv("").empty());
  EXPECT_EQ(tw::parse_schtasks_csv("header\nplain name without comma"), std::vector<std::string>{"plain name without comma"});
}

TEST_F(Cleanup, ScheduledTasksGoThroughTheToolWhenItExists) {
  const fs::path fixture = fs::path(TW_SOURCE_DIR) / "tests/fixtures/install/schtasks_query.csv";
  write_text(bin() / "schtasks",
             "#!/bin/sh\nif [ \"$1\" = /query ]; then cat '" + fixture.string() + "'; exit 0; fi\n"
             "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + (h.root() / "schtasks.log").string() + "'\n"
             "echo >> '" + (h.root() / "schtasks.log").string() + "'\n",
             0755);
  auto [r, lines] = run();
  EXPECT_EQ(r.total_cleaned, 3u);
  EXPECT_THAT(lines, Contains("  ✗ 删除计划任务: \\TidewellGateway"));
  EXPECT_THAT(lines, Contains("  ✗ 删除计划任务: \\MyApps\\tidewell-update"));
  EXPECT_THAT(lines, Contains("  ✗ 删除计划任务: \\KVZTIDEWELL 网关"));
  EXPECT_EQ(read_text(h.root() / "schtasks.log"),
            "[/delete][/tn][\\TidewellGateway][/f]\n[/delete][/tn][\\MyApps\\tidewell-update][/f]\n"
            "[/delete][/tn][\\KVZTIDEWELL 网关][/f]\n");
}

TEST_F(Cleanup, PathEntriesGoAndTheValueKeepsItsType) {
  set_user_path("C:\\a;;C:\\Users\\x\\kvztidewell\\tools\\node-x;C:\\b;", RegType::expand_sz);
  auto [r, lines] = run();
  EXPECT_EQ(r.total_cleaned, 1u);
  EXPECT_THAT(lines, Contains("  ✗ 移除 PATH 条目: C:\\Users\\x\\kvztidewell\\tools\\node-x"));
  auto v = tw::platform::read_registry_value(Hive::current_user, "Environment", "Path");
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->text, "C:\\a;C:\\b");
  EXPECT_EQ((*v)->type, RegType::expand_sz);

  set_user_path(" /opt/TIDEWELL/bin ;/usr/bin; ;/home/u/KvzTidewell/x", RegType::sz);
  auto split = tw::split_tidewell_path_entries(" /opt/TIDEWELL/bin ;/usr/bin; ;/home/u/KvzTidewell/x");
  EXPECT_EQ(split.removed, (std::vector<std::string>{" /opt/TIDEWELL/bin ", "/home/u/KvzTidewell/x"}));
  EXPECT_EQ(split.kept, std::vector<std::string>{"/usr/bin"});
  EXPECT_EQ(run().first.total_cleaned, 2u);
  EXPECT_EQ((*tw::platform::read_registry_value(Hive::current_user, "Environment", "Path"))->type, RegType::sz);
}

TEST(CleanupParts, SizeCountsLinksAsLinksAndRemovalNeverFollows) {
  TempDir tmp("tw-clean-");
  write_text(tmp / "tree/a", std::string(1000, 'a'));
  write_text(tmp / "keep/k", std::string(5000, 'k'));
  fs::create_directory_symlink(tmp / "keep", tmp / "tree/lnk");
  const auto link_len = fs::read_symlink(tmp / "tree/lnk").string().size();
  EXPECT_EQ(tw::dir_size_bytes(tmp / "tree"), 1000u + link_len);
  EXPECT_EQ(tw::dir_size_bytes(tmp / "missing"), 0u);
  tw::force_remove_dir(tmp / "tree");
  EXPECT_FALSE(fs::exists(tmp / "tree"));
  EXPECT_EQ(fs::file_size(tmp / "keep/k"), 5000u);
  tw::force_remove_dir(tmp / "missing");  // nothing to do
  EXPECT_FALSE(tw::system_install_root().has_value());
}

}  // namespace
