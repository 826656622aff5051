// Private runtime lookup and the prepared commands, in a temporary HOME.
#include <gtest/gtest.h>

#include <thread>

#include "commands/agent/runner.hpp"
#include "commands/agent/runtime.hpp"
#include "commands/install/archive.hpp"
#include "support/fake_tidewell.hpp"

namespace {

using namespace twtest;

// Writes a two-line shell script that exits 0. It then sets the permissions to owner_all, which
// replaces every bit, so the file is owner-executable and has no group or other bits. The lookups
// below only accept a node that exists as such a file.
void touch_exec(const fs::path& p) {
  write_text(p, "#!/bin/sh\nexit 0\n");
  fs::permissions(p, fs::perms::owner_all);
}

// Each test gets a fresh temporary root. Members initialise in declaration order, so home, tools
// and sys_bin are built from root, and env applies last. Because env is destroyed before root, the
// environment is restored before the folder goes away.
class Lookup : public ::testing::Test {
 protected:
  TempDir root{"tw-cli-lookup-"};
  fs::path home = root.path() / "home";
  fs::path tools = home / "kvztidewell" / "tools";
  fs::path sys_bin = root.path() / "sysbin";
  // PATH starts with sys_bin, so a test can put a node or launcher on PATH just by writing it
  // there. USERPROFILE is removed so only HOME decides the private root unless a test sets it.
  ScopedEnv env{{"HOME", home.string()}, {"USERPROFILE", std::nullopt}, {"PATH", sys_bin.string() + ":/usr/bin:/bin"}};
  // Only sys_bin is created. HOME and tools do not exist until a test writes into them, so each
  // test starts with no private runtime.
  void SetUp() override { fs::create_directories(sys_bin); }
};

TEST_F(Lookup, PrivateNodeDirectoryRules) {
  EXPECT_EQ(tw::find_private_node_dir(), std::nullopt);  // no tools directory
  write_text(tools / "node-v1.tar.gz", "archive");        // a file named node-*
  fs::create_directories(tools / "node-empty");           // a directory without node
  fs::create_directories(tools / "Node-v9" / "bin");
  touch_exec(tools / "Node-v9" / "bin" / "node");         // wrong case
  EXPECT_EQ(tw::find_private_node_dir(), std::nullopt);
  // With no usable runtime folder, the current PATH is returned unchanged.
  EXPECT_EQ(tw::path_with_private_node(), sys_bin.string() + ":/usr/bin:/bin");
  touch_exec(tools / "node-v22.0.0-linux-x64" / "bin" / "node");
  EXPECT_EQ(tw::find_private_node_dir(), tools / "node-v22.0.0-linux-x64" / "bin");
  EXPECT_EQ(tw::path_with_private_node(),
            (tools / "node-v22.0.0-linux-x64" / "bin").string() + ":" + sys_bin.string() + ":/usr/bin:/bin");
  {
    // With PATH unset, the result is the runtime's bin folder alone, with no trailing ':'.
    ScopedEnv no_path({{"PATH", std::nullopt}});
    EXPECT_EQ(tw::path_with_private_node(), (tools / "node-v22.0.0-linux-x64" / "bin").string());
  }
}

// The installer's answer and the later lookup choose the same folder, whatever order the
// folders were created in.
TEST_F(Lookup, InstallerAndLookupChooseTheSameRuntimeFolder) {
  // The folders are created in the order c, a, b, yet both lookups pick node-v22-a, the first by
  // name. The empty "node-" folder sorts first but is passed over because it has no bin/node.
  for (const char* name : {"node-v22-c", "node-v22-a", "node-v22-b"}) touch_exec(tools / name / "bin" / "node");
  fs::create_directories(tools / "node-");  // qualifies by name, holds nothing
  ASSERT_TRUE(tw::find_private_node_dir().has_value());
  EXPECT_EQ(tw::find_private_node_dir(), tools / "node-v22-a" / "bin");
  // Given the tools folder, this returns the node binary inside the same chosen runtime folder.
  EXPECT_EQ(tw::find_node_program(tools.string()), (tools / "node-v22-a" / "bin" / "node").string());
}

// USERPROFILE holds both a runtime and a package, but while HOME is set (even to a home without
// tools) neither is found. USERPROFILE is only consulted once HOME is removed.
TEST_F(Lookup, HomeWinsOverUserProfile) {
  fs::path other = root.path() / "profile";
  touch_exec(other / "kvztidewell/tools/node-v1/bin/node");
  write_text(other / "kvztidewell/tools/tidewell/package/tidewell.mjs", "");
  ScopedEnv profile({{"USERPROFILE", other.string()}});
  EXPECT_EQ(tw::find_private_node_dir(), std::nullopt);
  EXPECT_EQ(tw::locate_private_deployment().has_value(), false);
  ScopedEnv no_home({{"HOME", std::nullopt}});
  EXPECT_EQ(tw::find_private_node_dir(), other / "kvztidewell/tools/node-v1/bin");
}

TEST_F(Lookup, DeploymentPairs) {
  // PATH is limited to sys_bin so a node in /usr/bin or /bin cannot complete a deployment.
  ScopedEnv only_sys({{"PATH", sys_bin.string()}});
  // Package present, node only on PATH: PATH's node with the private script.
  write_text(tools / "tidewell/package/tidewell.mjs", "");
  EXPECT_FALSE(tw::locate_private_deployment());
  touch_exec(sys_bin / "node");
  auto dep = tw::locate_private_deployment();
  ASSERT_TRUE(dep);
  EXPECT_EQ(dep->node, sys_bin / "node");
  EXPECT_EQ(dep->entry, tools / "tidewell/package/tidewell.mjs");

  // Private node wins; without the package the global module below the runtime is the entry.
  touch_exec(tools / "node-v22/bin/node");
  // With the package removed, a private node alone is not a deployment. An entry is then needed
  // under the runtime's lib/node_modules.
  fs::remove_all(tools / "tidewell");
  EXPECT_FALSE(tw::locate_private_deployment());
  write_text(tools / "node-v22/lib/node_modules/tidewell/tidewell.mjs", "");
  dep = tw::locate_private_deployment();
  ASSERT_TRUE(dep);
  EXPECT_EQ(dep->node, tools / "node-v22/bin/node");
  EXPECT_EQ(dep->entry, tools / "node-v22/lib/node_modules/tidewell/tidewell.mjs");
  // When both exist, the copy under bin/node_modules is preferred over lib/node_modules.
  write_text(tools / "node-v22/bin/node_modules/tidewell/tidewell.mjs", "");
  EXPECT_EQ(tw::locate_private_deployment()->entry, tools / "node-v22/bin/node_modules/tidewell/tidewell.mjs");
}

TEST_F(Lookup, NoHomeFindsNothingRelative) {
  fs::path cwd = root.path() / "cwd";
  write_text(cwd / "kvztidewell/tools/tidewell/package/tidewell.mjs", "");
  touch_exec(sys_bin / "node");
  auto old = fs::current_path();
  fs::current_path(cwd);
  // Both HOME and USERPROFILE are removed. Even though a matching kvztidewell tree sits in the
  // current directory, lookup does not fall back to a relative path.
  ScopedEnv none({{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
  EXPECT_FALSE(tw::locate_private_deployment());  // a planted relative script is not picked up
  EXPECT_EQ(tw::path_with_private_node(), sys_bin.string() + ":/usr/bin:/bin");
  // The working directory is process-wide, so it is put back before later tests and before the
  // temporary root is removed.
  fs::current_path(old);
}

TEST_F(Lookup, PathEmptyPiecesAreNotTheCurrentDirectory) {
  fs::path cwd = root.path() / "cwd";
  touch_exec(cwd / "node");
  auto old = fs::current_path();
  fs::current_path(cwd);
  // The two empty PATH entries come before sys_bin. The node in the current directory stays
  // invisible, so an empty entry is skipped rather than read as ".".
  ScopedEnv p({{"PATH", "::" + sys_bin.string()}});
  EXPECT_EQ(tw::find_node_in_path(), std::nullopt);
  touch_exec(sys_bin / "node");
  EXPECT_EQ(tw::find_node_in_path(), sys_bin / "node");
  fs::current_path(old);
}

TEST_F(Lookup, BuildCliCommandModes) {
  // No deployment and no launcher: the bare name, which the runner reports as not found.
  auto bare = tw::build_cli_command("tidewell", {"doctor"});
  EXPECT_EQ(bare.program, "tidewell");
  EXPECT_EQ(bare.args, std::vector<std::string>{"doctor"});
  auto run = tw::run_process(bare);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "找不到要运行的程序（program not found）");

  // A launcher on PATH is used as it is.
  touch_exec(sys_bin / "tidewell");
  auto launcher = tw::build_cli_command("tidewell", {"--version"});
  EXPECT_EQ(launcher.program, (sys_bin / "tidewell").string());
  EXPECT_EQ(launcher.args, std::vector<std::string>{"--version"});

  // Private deployment: node, the flag, the entry, then the arguments; PATH leads with the runtime.
  touch_exec(tools / "node-v22/bin/node");
  write_text(tools / "tidewell/package/tidewell.mjs", "");
  auto dep = tw::build_cli_command("tidewell", {"gateway", "stop"});
  EXPECT_EQ(dep.program, (tools / "node-v22/bin/node").string());
  EXPECT_EQ(dep.args, (std::vector<std::string>{"--disable-warning=ExperimentalWarning",
                                                (tools / "tidewell/package/tidewell.mjs").string(), "gateway", "stop"}));
  EXPECT_EQ(dep.env_set.at("PATH"), (tools / "node-v22/bin").string() + ":" + sys_bin.string() + ":/usr/bin:/bin");

  // Any other name or path runs unchanged, without the flag, still with the private PATH.
  for (std::string other : {std::string("Tidewell"), (sys_bin / "tidewell").string()}) {
    auto cmd = tw::build_cli_command(other, {"a b", "--x"});
    EXPECT_EQ(cmd.program, other);
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"a b", "--x"}));
    EXPECT_EQ(cmd.env_set.at("PATH"), dep.env_set.at("PATH"));
  }
}

TEST(Runner, BothStreamsDrainedWithoutDeadlock) {
  // The child writes 1 << 20 = 1048576 bytes to each stream, far more than a pipe buffer usually
  // holds. The run finishes only if stdout and stderr are read together rather than one after the
  // other.
  auto proc_spec = tw::build_cli_command(
      system_node(), {"-e", "process.stdout.write('o'.repeat(1 << 20)); process.stderr.write('e'.repeat(1 << 20))"});
  auto out = tw::run_process(proc_spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out.size(), std::size_t(1) << 20);
  EXPECT_EQ(out->err.size(), std::size_t(1) << 20);
}

TEST(SpawnHiddenNode, DetachedInItsOwnSessionWithNullStdio) {
  FakeTidewell fake(true);
  fake.install();
  ScopedEnv env({{"HOME", fake.home().string()}, {"USERPROFILE", std::nullopt}});
  auto pid = tw::spawn_hidden_node(fake.node(), fake.entry(), {"--version", "two words"});
  ASSERT_TRUE(pid) << pid.error();
  std::vector<nlohmann::json> runs;
  // The spawned process is detached, so its record appears later. The test polls every 10 ms, up
  // to 500 times (about 5 s), and stops at the first record.
  for (int i = 0; i < 500 && runs.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runs = fake.runs();
  }
  ASSERT_EQ(runs.size(), 1u);
  const auto& r = runs[0];
  EXPECT_EQ(r["pid"], *pid);  // the wrapper exec's node: same process
  // The session id equals the pid, so the child leads its own new session.
  EXPECT_EQ(r["sid"], *pid);
  EXPECT_EQ(r["argv"], (nlohmann::json{"--version", "two words"}));
  EXPECT_EQ(r["execArgv"], (nlohmann::json{"--disable-warning=ExperimentalWarning"}));
  // The working directory is the entry script's folder, and PATH begins with the node binary's
  // folder.
  EXPECT_EQ(r["cwd"], fake.entry().parent_path().string());
  EXPECT_EQ(r["stdio"], (nlohmann::json{"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_TRUE(r["path"].get<std::string>().starts_with(fake.node().parent_path().string() + ":"));

  // A node path that does not exist makes the spawn itself fail. The error text carries the
  // operating system's message and errno 2.
  auto missing = tw::spawn_hidden_node(fake.home() / "nope" / "node", fake.entry(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "CreateProcessW 失败, 错误码: No such file or directory (os error 2)");
}

}  // namespace
