// The application's own small commands: home directory, versions, drives, autostart, private store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/app/app.hpp"
#include "lib/secure_store.hpp"
#include "lib/version.hpp"
#include "platform/registry.hpp"
#include "test_env.hpp"

using namespace tw;
using twtest::invoke;
using twtest::TempDir;

namespace {

TEST(HomeDir, HomeThenUserprofile) {
  auto run = [](std::map<std::string, std::string> env, std::vector<std::string> unset) {
    tw::ProcessSpec proc_spec;
    proc_spec.program = twtest::harness_path();
    proc_spec.args = {"get_home_dir", "{}"};
    proc_spec.env_set = std::move(env);
    proc_spec.env_unset = std::move(unset);
    auto out = tw::run_process(proc_spec);
    return nlohmann::json::parse(out->out);
  };
  EXPECT_EQ(run({{"HOME", ""}, {"USERPROFILE", "/u"}}, {})["ok"], "");
  EXPECT_EQ(run({{"USERPROFILE", "/u"}}, {"HOME"})["ok"], "/u");
  EXPECT_EQ(run({}, {"HOME", "USERPROFILE"})["error"], "无法获取用户主目录");
}

TEST(Versions, CompareTable) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 0},   {"", "0", 0},       {"2.0-beta", "2.0", 0},
      {"1.2", "1.3", -1},     {"1.10", "1.9", 1},    {"beta", "1", -1},  {"+1.+2", "1.2", 0},
      {"18446744073709551616", "0", 0},              {"18446744073709551615", "1", 1},
  };
  for (const auto& [a, b, want] : cases) EXPECT_EQ(compare_version_texts(a, b), want) << a << " vs " << b;
  EXPECT_EQ(parse_version_parts("1..2"), (std::vector<std::uint64_t>{1, 0, 2}));
  EXPECT_EQ(parse_version_parts(""), (std::vector<std::uint64_t>{0}));
}

TEST(Drives, FromMountTableMostFreeFirst) {
  TempDir dir;
  // Real directories so statvfs answers; devices decide what counts as a fixed drive.
  auto a = dir / "with space", b = dir / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::ofstream(dir / "mounts") << "/dev/sda1 / ext4 rw 0 0\n"
                                   "proc /proc proc rw 0 0\n"
                                   "tmpfs /tmp tmpfs rw 0 0\n"
                                   "/dev/loop0 /snap/x squashfs ro 0 0\n"
                                   "/dev/sda1 "
                                << b.string()
                                << " ext4 rw 0 0\n"  // same device again: listed once
                                   "/dev/sdb1 "
                                << dir.path().string() << "/with\\040space ext4 rw 0 0\n"
                                << "/dev/sdc1 /nonexistent-mount ext4 rw 0 0\n";
  auto drives = platform::list_fixed_drives((dir / "mounts").string());
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].mount_point, "/");
  EXPECT_EQ(drives[1].mount_point, a.string());
  EXPECT_GT(drives[0].total_bytes, 0u);

  // Ordering: most free first, equal free space keeps table order; compact JSON, sorted keys.
  std::vector<platform::FixedDrive> fixed = {{"/a", 5, 10}, {"/b", 9, 9}, {"/c", 5, 50}};
  EXPECT_EQ(disk_info_json(fixed),
            R"([{"free_bytes":9,"mount_point":"/b","total_bytes":9},)"
            R"({"free_bytes":5,"mount_point":"/a","total_bytes":10},)"
            R"({"free_bytes":5,"mount_point":"/c","total_bytes":50}])");
  EXPECT_EQ(disk_info_json({}), "[]");
}

TEST(Autostart, OnTemporaryRegistry) {
  TempDir reg, xdg;
  std::map<std::string, std::string> env = {{"TIDEWELLTOOL_REGISTRY_DIR", reg.path().string()},
                                            {"XDG_CONFIG_HOME", xdg.path().string()}};
  EXPECT_EQ(invoke("get_autostart", "{}", env).answer["ok"], false);
  EXPECT_EQ(invoke("set_autostart", R"({"enabled":false})", env).answer["ok"], false);
  EXPECT_EQ(invoke("set_autostart", R"({"enabled":true})", env).answer["ok"], true);
  EXPECT_EQ(invoke("set_autostart", R"({"enabled":true})", env).answer["ok"], true);
  EXPECT_EQ(invoke("get_autostart", "{}", env).answer["ok"], true);

  twtest::ScopedEnv scoped{{"TIDEWELLTOOL_REGISTRY_DIR", reg.path().string()}};
  const char* run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  auto v = platform::read_registry_value(platform::Hive::current_user, run_key, "tidewelltool");
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->type, platform::RegType::sz);
  EXPECT_EQ((*v)->text, "\"" + twtest::harness_path() + "\"");

  // Another type under the same name reads as off; switching on replaces it.
  ASSERT_TRUE(platform::write_registry_value(platform::Hive::current_user, run_key, "TidewellTool",
                                             platform::RegValue::dword(1)));
  EXPECT_EQ(invoke("get_autostart", "{}", env).answer["ok"], false);
  ASSERT_TRUE(platform::write_registry_value(platform::Hive::current_user, run_key, "TidewellTool",
                                             platform::RegValue::string("")));
  EXPECT_EQ(invoke("get_autostart", "{}", env).answer["ok"], true);
  EXPECT_EQ(invoke("set_autostart", R"({"enabled":false})", env).answer["ok"], false);
  EXPECT_EQ(invoke("get_autostart", "{}", env).answer["ok"], false);

  // A store that cannot be written refuses with the registry text and changes nothing.
  TempDir ro;
  std::filesystem::permissions(ro.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {
    auto r = invoke("set_autostart", R"({"enabled":true})",
                    {{"TIDEWELLTOOL_REGISTRY_DIR", (ro / "reg").string()}, {"XDG_CONFIG_HOME", xdg.path().string()}});
    EXPECT_TRUE(r.error().starts_with("打开注册表失败: ")) << r.raw;
  }
  std::filesystem::permissions(ro.path(), std::filesystem::perms::owner_all);
}

TEST(Autostart, DesktopLoginEntryIsWrittenReadBackAndRemoved) {
  TempDir reg, xdg, bin;
  // A program path with characters the entry's Exec line must quote.
  auto program = bin / "odd $dir `x` 50% \"q\"" / "harness";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(twtest::harness_path(), program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto run = [&](const char* command, const char* args) {
    tw::ProcessSpec proc;
    proc.program = program.string();
    proc.args = {command, args};
    proc.env_set = {{"TIDEWELLTOOL_REGISTRY_DIR", reg.path().string()}, {"XDG_CONFIG_HOME", xdg.path().string()}};
    auto out = tw::run_process(proc);
    return out ? nlohmann::json::parse(out->out, nullptr, false)["ok"] : nlohmann::json("did not start");
  };
  auto entry = xdg / "autostart" / "TidewellTool.desktop";
  EXPECT_EQ(run("set_autostart", R"({"enabled":true})"), true);
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nExec=env \"" + program.parent_path().parent_path().string() +
                            "/odd \\\\$dir \\\\`x\\\\` 50%% \\\\\"q\\\\\"/harness\"\n"),
            std::string::npos)
      << text.str();
  // The desktop's own reader (GLib's, through gio) loads and starts it.
  if (std::filesystem::exists("/usr/bin/gio")) {
    tw::ProcessSpec gio;
    gio.program = "/usr/bin/gio";
    gio.args = {"launch", entry.string()};
    gio.env_set = {{"DBUS_SESSION_BUS_ADDRESS", ""}};
    auto launched = tw::run_process(gio);
    ASSERT_TRUE(launched.has_value());
    EXPECT_EQ(launched->exit_code, 0) << launched->err;
  }
  EXPECT_EQ(run("get_autostart", "{}"), true);

  // Turned off or removed by the desktop's own settings: reads as off.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(run("get_autostart", "{}"), false);
  std::filesystem::remove(entry);
  EXPECT_EQ(run("get_autostart", "{}"), false);

  EXPECT_EQ(run("set_autostart", R"({"enabled":true})"), true);
  EXPECT_EQ(run("set_autostart", R"({"enabled":false})"), false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(run("get_autostart", "{}"), false);
}

// What the user reads when switching on cannot be done: the cause in Chinese, the system's words after it.
TEST(Autostart, FailuresAreSaidInChinese) {
  TempDir dir;
  std::ofstream(dir / "a-file") << "x";
  std::filesystem::create_directories(dir / "reg");
  std::ofstream(dir / "reg" / "HKEY_CURRENT_USER.json") << "{ cut sho";
  struct Case {
    std::string registry, config_home, error;
  } cases[] = {
      // The desktop's config folder is a file: the login entry has nowhere to go.
      {(dir / "ok-reg").string(), (dir / "a-file").string(),
       "写入自启动项失败: 路径中有一级不是文件夹（Not a directory (os error 20)）"},
      {(dir / "reg").string(), (dir / "config").string(),
       "打开注册表失败: 注册表文件已损坏: " + (dir / "reg" / "HKEY_CURRENT_USER.json").string()},
  };
  for (const auto& c : cases) {
    auto r = invoke("set_autostart", R"({"enabled":true})",
                    {{"TIDEWELLTOOL_REGISTRY_DIR", c.registry}, {"XDG_CONFIG_HOME", c.config_home}});
    EXPECT_EQ(r.error(), c.error) << r.raw;
  }
}

// Without a session bus the store is the private file (a desktop's Secret Service is never touched).
std::map<std::string, std::string> file_store_env(const TempDir& data) {
  return {{"XDG_DATA_HOME", data.path().string()}, {"DBUS_SESSION_BUS_ADDRESS", ""}};
}

TEST(SecureStore, PrivateFileRoundTrip) {
  TempDir data;
  auto env = file_store_env(data);
  EXPECT_EQ(invoke("secure_store_get", R"({"key":"tidewell_user_token"})", env).answer["ok"], nullptr);
  EXPECT_TRUE(invoke("secure_store_set", R"({"key":"tidewell_user_token","value":"t0k"})", env).ok());
  EXPECT_EQ(invoke("secure_store_get", R"({"key":"tidewell_user_token"})", env).answer["ok"], "t0k");
  auto file = data / "TidewellTool/secure-store.json";
  auto perms = std::filesystem::status(file).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  EXPECT_TRUE(invoke("secure_store_delete", R"({"key":"tidewell_user_token"})", env).ok());
  EXPECT_EQ(invoke("secure_store_get", R"({"key":"tidewell_user_token"})", env).answer["ok"], nullptr);
}

TEST(SecureStore, ProcessesWritingAtOnceLoseNoKey) {
  TempDir data;
  auto env = file_store_env(data);
  constexpr int writers = 100;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < writers; ++i)
    threads.emplace_back([&, i] {
      auto args = nlohmann::json{{"key", "k" + std::to_string(i)}, {"value", "v" + std::to_string(i)}}.dump();
      if (invoke("secure_store_set", args, env).ok()) ++answered;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, writers);
  std::ifstream in(data / "TidewellTool/secure-store.json");
  auto stored = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.size(), std::size_t(writers));
  for (int i = 0; i < writers; ++i) EXPECT_EQ(stored.value("k" + std::to_string(i), ""), "v" + std::to_string(i)) << i;
  // No temporary copy was left beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data / "TidewellTool")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"secure-store.json", "secure-store.lock"}));
}

// One stray byte must not cost every other key: the damaged file is kept byte for byte and the
// caller is told once; later calls work on a fresh store.
TEST(SecureStore, ADamagedStoreIsKeptAsideNotOverwritten) {
  TempDir data;
  auto env = file_store_env(data);
  auto dir = data / "TidewellTool";
  std::filesystem::create_directories(dir);
  nlohmann::json keys = nlohmann::json::object();
  for (int i = 0; i < 100; ++i) keys["k" + std::to_string(i)] = "v" + std::to_string(i);
  const std::string damaged = keys.dump() + "x";
  std::ofstream(dir / "secure-store.json", std::ios::binary) << damaged;

  auto first = invoke("secure_store_set", R"({"key":"tidewell_user_token","value":"t0k"})", env);
  ASSERT_FALSE(first.ok()) << first.raw;
  auto aside = dir / "secure-store.json.damaged-1";
  EXPECT_NE(first.error().find(aside.string()), std::string::npos) << first.error();
  std::ifstream in(aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);

  EXPECT_TRUE(invoke("secure_store_set", R"({"key":"tidewell_user_token","value":"t0k"})", env).ok());
  EXPECT_EQ(invoke("secure_store_get", R"({"key":"tidewell_user_token"})", env).answer["ok"], "t0k");
  // A second damage keeps the first copy too.
  std::ofstream(dir / "secure-store.json", std::ios::binary | std::ios::app) << "]";
  EXPECT_FALSE(invoke("secure_store_get", R"({"key":"tidewell_user_token"})", env).ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "secure-store.json.damaged-2"));
  std::ifstream again(aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), damaged);
}

}  // namespace
