// Machine and dependency checks, system figures and the agent's version, with fake programs in a
// temporary HOME and a PATH limited to the test's own folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "commands/install/checks.hpp"
#include "commands/install/system.hpp"
#include "install_support.hpp"
#include "lib/dispatcher.hpp"
#include "lib/version.hpp"
#include "platform/sysinfo.hpp"

namespace {

using namespace twinst;
using tw::DependencyStatus;

// A program that prints $FAKE_OUT (a file's contents) and exits with $FAKE_EXIT.
const char* kSteeredProgram =
    "#!/bin/sh\n[ -n \"$FAKE_OUT\" ] && cat \"$FAKE_OUT\"\n[ -n \"$FAKE_ERR\" ] && cat \"$FAKE_ERR\" >&2\n"
    "exit ${FAKE_EXIT:-0}\n";

// Each test gets a temporary folder with home and bin in it, and HOME points at home. PATH
// searches bin before /usr/bin and /bin, so a fake program written into bin shadows the machine's
// own. FAKE_OUT points at out.txt, so kSteeredProgram prints whatever say() last wrote.
class DependencyCheck : public ::testing::Test {
 protected:
  TempDir tmp{"tw-checks-"};
  fs::path home() { return tmp / "home"; }
  fs::path bin() { return tmp / "bin"; }
  // This is optional so it can be emplaced in SetUp once the folders exist. It is held for the
  // whole test.
  std::optional<ScopedEnv> env;
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(bin());
    // USERPROFILE is unset so only HOME decides the home folder. FAKE_ERR is unset so the fake
    // program writes nothing to stderr.
    env.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"HOME", home().string()}, {"USERPROFILE", std::nullopt}, {"PATH", bin().string() + ":/usr/bin:/bin"},
        {"FAKE_OUT", (tmp / "out.txt").string()}, {"FAKE_ERR", std::nullopt}, {"FAKE_EXIT", "0"}});
  }
  // Overwrites the text the fake program prints and the exit code it returns, so the next check
  // sees only this answer.
  void say(const std::string& out, int exit_code = 0) {
    write_text(tmp / "out.txt", out);
    ::setenv("FAKE_EXIT", std::to_string(exit_code).c_str(), 1);
  }
};

// The table's version is the printed text with the trailing newline dropped. The requirement holds
// from major 22 up: "v21.9.9" fails, "v23" passes. A nonzero exit means not installed. Empty
// output still counts as installed, but fails the requirement.
TEST_F(DependencyCheck, NodeVersionRule) {
  write_text(home() / "kvztidewell/tools/node-v22.0.0-linux-x64/bin/node", kSteeredProgram, 0755);
  struct Case {
    const char* out;
    int exit_code;
    DependencyStatus expected;
  } cases[] = {
      {"v22.0.0\n", 0, {true, "v22.0.0", true}},  {"vv22.1", 0, {true, "vv22.1", true}},
      {"v23\n", 0, {true, "v23", true}},          {"v21.9.9", 0, {true, "v21.9.9", false}},
      {"v100.0.0", 0, {true, "v100.0.0", true}},  {"v+22.0", 0, {true, "v+22.0", true}},
      {"v-22.0", 0, {true, "v-22.0", false}},     {"v4294967296.0", 0, {true, "v4294967296.0", false}},
      {"v22.0.0", 1, {false, std::nullopt, false}}, {"", 0, {true, "", false}},
  };
  // The same program answers every case; only its output file and FAKE_EXIT change between checks.
  for (const auto& c : cases) {
    say(c.out, c.exit_code);
    auto s = tw::check_dependency("node");
    // Comparing through to_json checks installed, version and requirement together and prints both
    // whole statuses on a mismatch.
    EXPECT_EQ(tw::to_json(s), tw::to_json(c.expected)) << c.out << " exit " << c.exit_code;
  }
  // Names are exact.
  for (const char* other : {"Node", "", "npm"})
    EXPECT_EQ(tw::to_json(tw::check_dependency(other)), tw::to_json(DependencyStatus{})) << other;
  // The real node of the machine is version 20: present but too old.
  fs::remove_all(home() / "kvztidewell");
  // With the private runtime removed, the lookup falls back to node on PATH, which here can only
  // come from /usr/bin or /bin.
  auto real = tw::check_dependency("node");
  EXPECT_TRUE(real.installed);
  EXPECT_FALSE(real.meets_requirement);
}

// The version is the last whitespace-separated word of the output. Output that is only blank gives
// no version but still counts as installed and meeting the requirement. Exit 128 gives the default
// status.
TEST_F(DependencyCheck, GitAnswersItsLastWord) {
  write_text(bin() / "git", kSteeredProgram, 0755);
  say("git version 2.47.1.windows.2\n");
  EXPECT_EQ(tw::to_json(tw::check_dependency("git")), tw::to_json(DependencyStatus{true, "2.47.1.windows.2", true}));
  say("   \n");
  EXPECT_EQ(tw::to_json(tw::check_dependency("git")), tw::to_json(DependencyStatus{true, std::nullopt, true}));
  say("git version 2.0", 128);
  EXPECT_EQ(tw::to_json(tw::check_dependency("git")), tw::to_json(DependencyStatus{}));
}

// A program that hangs on its version counts as not there once the time-out (short here) has passed,
// and is ended.
TEST_F(DependencyCheck, AHungProgramCountsAsNotThere) {
  // The timeout drops to 300 ms so the test does not wait long. The script records its own pid in
  // out.txt.pid and then execs sleep, so the recorded pid is the sleeping process.
  ScopedEnv timeout({{"TIDEWELLTOOL_VERSION_CHECK_TIMEOUT_MS", "300"}});
  write_text(bin() / "git", "#!/bin/sh\necho $$ > \"$FAKE_OUT.pid\"\nexec sleep 600\n", 0755);
  EXPECT_EQ(tw::to_json(tw::check_dependency("git")), tw::to_json(DependencyStatus{}));
  int pid = std::atoi(read_text(tmp / "out.txt.pid").c_str());
  ASSERT_GT(pid, 0);
  // kill with signal 0 still succeeds on a zombie, so a nonzero result shows the check both ended
  // the process and waited for it.
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
}

// The cases run in order: nothing at all, then a launcher on PATH, then a private deployment that
// must take precedence over that launcher.
TEST_F(DependencyCheck, TidewellFromTheDeploymentElseTheLauncher) {
  // Neither deployed nor on PATH: not installed.
  EXPECT_EQ(tw::to_json(tw::check_dependency("tidewell")), tw::to_json(DependencyStatus{}));
  // A launcher on PATH.
  write_text(bin() / "tidewell", kSteeredProgram, 0755);
  say("1.0.0-launcher\n");
  EXPECT_EQ(tw::check_dependency("tidewell").version, "1.0.0-launcher");
  // A private deployment wins, run through the private node with the entry script.
  write_text(home() / "kvztidewell/tools/node-v22.0.0-linux-x64/bin/node", node_wrapper_script(), 0755);
  write_text(home() / "kvztidewell/tools/tidewell/package/tidewell.mjs",
             "console.log('deployed ' + process.execArgv.join(' ') + ' ' + process.argv.slice(2).join(' '))\n");
  // The deployed script echoes node's execArgv and its own arguments, proving the warning flag
  // goes to node and --version goes to the script.
  EXPECT_EQ(tw::check_dependency("tidewell").version, "deployed --disable-warning=ExperimentalWarning --version");
}

// Tabs and newlines split words like spaces do; text that is only whitespace yields no word.
TEST(LastWord, SplitsOnWhiteSpace) {
  EXPECT_EQ(tw::last_word("git version 2.1"), "2.1");
  EXPECT_EQ(tw::last_word("one"), "one");
  EXPECT_EQ(tw::last_word("a\tb\n"), "b");
  EXPECT_FALSE(tw::last_word(" \n ").has_value());
}

// A held port is reported as taken, with a suggestion above it, within 100 ports, that can really
// be bound.
TEST(PortCheck, TakenPortSuggestsTheNextFreeOneAndNeverWrapsPast65535) {
  HeldPort held;
  ASSERT_TRUE(held.held());
  auto r = tw::check_port_available(held.port());
  EXPECT_FALSE(r.available);
  EXPECT_GT(r.suggested_port, held.port());
  EXPECT_LE(int(r.suggested_port), int(held.port()) + 100);
  EXPECT_TRUE(tw::can_bind_loopback(r.suggested_port));

  // A free port is reported available, with itself as the suggestion.
  std::uint16_t free = free_port();
  EXPECT_EQ(tw::to_json(tw::check_port_available(free)), tw::to_json(tw::PortCheckResult{true, free}));

  // Port 0 would always bind; it is never reported as available.
  EXPECT_FALSE(tw::check_port_available(0).available);

  // The top of the range: no candidates beyond 65535, no wrap to 0..99.
  std::vector<std::unique_ptr<HeldPort>> top;
  // Holds every port from 65530 to 65535; if any is already busy, the range test cannot be
  // arranged and is skipped.
  for (int p = 65530; p <= 65535; ++p) {
    top.push_back(std::make_unique<HeldPort>(std::uint16_t(p)));
    if (!top.back()->held()) GTEST_SKIP() << "port " << p << " is in use on this machine";
  }
  // With no free candidate above, the suggestion is the requested port itself.
  EXPECT_EQ(tw::to_json(tw::check_port_available(65535)), tw::to_json(tw::PortCheckResult{false, 65535}));
  EXPECT_EQ(tw::to_json(tw::check_port_available(65530)), tw::to_json(tw::PortCheckResult{false, 65530}));
  top.pop_back();  // 65535 free again
  // Once 65535 is released, 65531 is still taken and 65535 is the only free port above it.
  EXPECT_EQ(tw::to_json(tw::check_port_available(65531)), tw::to_json(tw::PortCheckResult{false, 65535}));
}

// Calls go by command name with JSON arguments; a success carries its result under "ok". The port
// 70000 does not fit in 16 bits, so that call fails.
TEST(PortCheck, ThroughTheHarness) {
  HeldPort held;
  auto r = invoke("check_port_available", nlohmann::json{{"port", held.port()}}.dump());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.answer["ok"]["available"], false);
  EXPECT_EQ(invoke("check_port_available", R"({"port":70000})").ok(), false);
}

// The home path holds non-ASCII text and a space. A plain file at the install folder's name does
// not count. A runtime holding only bin/node does not count until
// lib/node_modules/tidewell/tidewell.mjs exists in it. An unset HOME gives false.
TEST(Deployed, LooksForThePackageOrAGlobalInstall) {
  TempDir tmp("tw-checks-");
  fs::path home = tmp / "家 home";
  fs::create_directories(home);
  ScopedEnv env({{"HOME", home.string()}, {"USERPROFILE", std::nullopt}});
  EXPECT_FALSE(tw::is_tidewell_deployed());
  write_text(home / "kvztidewell", "a file, not the folder");
  EXPECT_FALSE(tw::is_tidewell_deployed());
  fs::remove(home / "kvztidewell");
  write_text(home / "kvztidewell/tools/tidewell/package/package.json", "{}");
  EXPECT_TRUE(tw::is_tidewell_deployed());
  fs::remove_all(home / "kvztidewell/tools/tidewell");
  write_text(home / "kvztidewell/tools/node-v22-linux-x64/bin/node", "#!/bin/sh\n", 0755);
  EXPECT_FALSE(tw::is_tidewell_deployed());
  write_text(home / "kvztidewell/tools/node-v22-linux-x64/lib/node_modules/tidewell/tidewell.mjs", "");
  EXPECT_TRUE(tw::is_tidewell_deployed());
  ScopedEnv no_home({{"HOME", std::nullopt}});
  EXPECT_FALSE(tw::is_tidewell_deployed());
}

TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {{"1.2.18", "1.2.9", 1}, {"1.2", "1.2.0.0", 0}, {"", "0", 0},          {"2", "10", -1},
               {"1.x", "1.0", 0},      {"1.2.0-beta", "1.2.0", 0}, {"1.10", "1.9", 1}, {"+3.0", "3", 0}};
  for (const auto& c : cases) EXPECT_EQ(tw::compare_version_texts(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  auto r = invoke("compare_versions", R"({"a":"1.2.18","b":"1.2.9"})");
  EXPECT_EQ(r.answer, (nlohmann::json{{"ok", 1}}));
}

// parse_proc_stat skips the aggregate "cpu" line, keeping cpu0 and cpu1. For cpu0, busy is 200
// (user 100 + system 100). Idle is 800, the idle field 700 plus iowait 100, so iowait counts as
// idle time.
TEST(SystemFigures, ParsersAndTheMean) {
  const char* stat =
      "cpu  400 0 200 1400 0 0 0 0 0 0\n"
      "cpu0 100 0 100 700 100 0 0 0 0 0\n"
      "cpu1 300 0 100 700 0 0 0 0 0 0\n"
      "intr 1 2 3\nctxt 5\n";
  auto before = tw::platform::parse_proc_stat(stat);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].busy, 200u);
  EXPECT_EQ(before[0].idle, 800u);
  auto after = before;
  // Load is busy delta over total delta: cpu0 is 50/(50+50) = 50 % and cpu1 is 100/100 = 100 %, a
  // mean of 75.
  after[0].busy += 50, after[0].idle += 50;  // 50 %
  after[1].busy += 100;                      // 100 %
  auto loads = tw::platform::cpu_loads(before, after);
  EXPECT_EQ(loads, (std::vector<double>{50.0, 100.0}));
  EXPECT_DOUBLE_EQ(tw::mean_cpu_usage(loads), 75.0);
  // The mean is clamped to 0..100: empty gives 0, 150 gives 100 and -4 gives 0. NaN passes through
  // unclamped.
  EXPECT_EQ(tw::mean_cpu_usage({}), 0.0);
  EXPECT_EQ(tw::mean_cpu_usage({150.0}), 100.0);
  EXPECT_EQ(tw::mean_cpu_usage({-4.0}), 0.0);
  EXPECT_TRUE(std::isnan(tw::mean_cpu_usage({NAN})));

  // Values in kB are multiplied by 1024. Without a MemAvailable line the parse yields nothing.
  auto mem = tw::platform::parse_meminfo("MemTotal:       16318344 kB\nMemFree:  1 kB\nMemAvailable:   12000000 kB\n");
  ASSERT_TRUE(mem.has_value());
  EXPECT_EQ(mem->total_bytes, 16318344ull * 1024);
  EXPECT_EQ(mem->available_bytes, 12000000ull * 1024);
  EXPECT_FALSE(tw::platform::parse_meminfo("MemTotal: 5 kB\n").has_value());

  // A NaN CPU figure is written as JSON null; the dump fixes both the field names and their order.
  tw::SystemResources r;
  r.cpu_usage = NAN;
  EXPECT_TRUE(tw::to_json(r)["cpu_usage"].is_null());
  EXPECT_EQ(tw::to_json(r).dump(),
            R"({"cpu_usage":null,"memory_used_bytes":0,"memory_total_bytes":0,"disk_used_bytes":0,"disk_total_bytes":0})");
}

TEST(SystemFigures, RealMachine) {
  auto r = invoke("get_system_resources");
  ASSERT_TRUE(r.ok()) << r.raw;
  const auto& j = r.answer["ok"];
  EXPECT_GE(j["cpu_usage"].get<double>(), 0.0);
  EXPECT_LE(j["cpu_usage"].get<double>(), 100.0);
  EXPECT_GT(j["memory_total_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_LE(j["memory_used_bytes"].get<std::uint64_t>(), j["memory_total_bytes"].get<std::uint64_t>());
  EXPECT_GT(j["disk_total_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_LE(j["disk_used_bytes"].get<std::uint64_t>(), j["disk_total_bytes"].get<std::uint64_t>());
}

// The sample runs on the pool it is handed, never on the calling task's thread.
TEST(SystemFigures, CpuSampleOnTheBlockingPool) {
  // Each posted task runs on a new thread that is joined before post returns, so the sample has
  // finished by the time get_system_resources reads it. With drop set, the task never runs.
  struct Recording : tw::TaskRunner {
    std::vector<std::thread::id> ran_on;
    bool drop = false;
    void post(std::function<void()> task) override {
      if (drop) return;  // a cancelled sample
      std::thread([&, task] { ran_on.push_back(std::this_thread::get_id()); task(); }).join();
    }
  };
  Recording pool;
  auto r = tw::get_system_resources(pool);
  // Exactly one task is posted for the CPU sample.
  ASSERT_EQ(pool.ran_on.size(), 1u);
  EXPECT_NE(pool.ran_on[0], std::this_thread::get_id());
  EXPECT_GE(r.cpu_usage, 0.0);
  EXPECT_LE(r.cpu_usage, 100.0);
  EXPECT_GT(r.memory_total_bytes, 0u);

  Recording dropping;
  dropping.drop = true;
  auto dropped = tw::get_system_resources(dropping);
  // A sample that never ran leaves CPU usage at 0, while memory is still measured.
  EXPECT_EQ(dropped.cpu_usage, 0.0);
  EXPECT_GT(dropped.memory_total_bytes, 0u);
}

// Colour escape codes and surrounding whitespace are stripped. A nonzero exit with version-like
// output still succeeds. The same "node:internal" text fails with exit 1 but comes back as the
// version with exit 0. Empty or blank output always fails.
TEST_F(DependencyCheck, TidewellVersionTexts) {
  fs::path prog = bin() / "tw-fake";
  write_text(prog, kSteeredProgram, 0755);
  struct Case {
    const char* out;
    int exit_code;
    std::optional<std::string> answer;  // none: "未安装或版本获取失败"
  } cases[] = {
      {"\x1b[32m2026.2.1\x1b[0m\n", 0, "2026.2.1"},
      {"  2026.2.1  \n\n", 3, "2026.2.1"},  // an exit code alone does not fail
      {"node:internal\n    throw err;\n", 1, std::nullopt},
      {"node:internal\n    throw err;\n", 0, "node:internal\n    throw err;"},
      {"Error: Cannot find module\n", 2, std::nullopt},
      {"", 0, std::nullopt},
      {" \n\t", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    say(c.out, c.exit_code);
    auto v = tw::get_tidewell_version(prog.string());
    if (c.answer) {
      ASSERT_TRUE(v.has_value()) << c.out << v.error();
      EXPECT_EQ(*v, *c.answer);
    } else {
      ASSERT_FALSE(v.has_value()) << c.out;
      EXPECT_EQ(v.error(), "未安装或版本获取失败");
    }
  }
  // An empty program path and no program at all give the same message. A missing file gives the
  // same prefix, followed by an operating-system-dependent reason.
  EXPECT_EQ(tw::get_tidewell_version(std::string("")).error(), "无法执行 tidewell --version: 找不到要运行的程序（program not found）");
  EXPECT_THAT(tw::get_tidewell_version((tmp / "missing").string()).error(),
              ::testing::StartsWith("无法执行 tidewell --version: "));
  // No deployment and no launcher on PATH: nothing can be started.
  EXPECT_EQ(tw::get_tidewell_version(std::nullopt).error(), "无法执行 tidewell --version: 找不到要运行的程序（program not found）");
}

}  // namespace
