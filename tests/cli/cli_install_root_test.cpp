// A deployment into a folder the user chose: the record command, and the lookups, the deployed
// check and the gateway finding that deployment, against the fake command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/agent/gateway.hpp"
#include "commands/agent/runtime.hpp"
#include "commands/agent/install_root.hpp"
#include "commands/install/checks.hpp"
#include "lib/app_info.hpp"
#include "lib/deployment_files.hpp"
#include "platform/registry.hpp"
#include "support/fake_tidewell.hpp"

namespace {

using namespace twtest;
using nlohmann::json;
using tw::platform::Hive;

TEST(ChosenInstallRoot, RecordCommandTakesOnlyAnAbsolutePath) {
  FakeTidewell fake;
  const auto env = fake.env();
  struct Case {
    json args;
    std::string error;  // empty: accepted
  } cases[] = {
      {{{"installRoot", ""}}, "记录安装目录失败: 安装目录为空"},
      {{{"installRoot", "  "}}, "记录安装目录失败: 安装目录为空"},
      {{{"installRoot", "relative/部署"}}, "记录安装目录失败: 安装目录必须是绝对路径: relative/部署"},
      {{{"installRoot", "~/kvztidewell"}}, "记录安装目录失败: 安装目录必须是绝对路径: ~/kvztidewell"},
      {json::object(),
       "invalid args `installRoot` for command `record_install_root`: command record_install_root missing required key "
       "installRoot"},
      {{{"installRoot", (fake.home() / "我的 部署/./tw/").string()}}, ""},
  };
  for (const auto& c : cases) {
    auto r = invoke("record_install_root", c.args.dump(), env);
    if (c.error.empty()) {
      // The answer is the folder as recorded.
      EXPECT_EQ(r.answer, (json{{"ok", (fake.home() / "我的 部署/tw").string()}})) << r.raw;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.args.dump();
    }
    EXPECT_TRUE(r.events.empty());
  }
  // Stored normalised, in the user's hive beside the application's other values.
  ScopedEnv reg({{"TIDEWELLTOOL_REGISTRY_DIR", env.at("TIDEWELLTOOL_REGISTRY_DIR")}, {"HOME", fake.home().string()}});
  auto v = tw::platform::read_registry_value(Hive::current_user, tw::MAKER_REGISTRY_KEY, tw::kInstallRootValue);
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->text, (fake.home() / "我的 部署/tw").string());
  EXPECT_EQ(tw::recorded_install_root(), fake.home() / "我的 部署/tw");

  // A store that cannot be written: the cause follows the fixed text.
  auto blocked = env;
  write_text(fake.root() / "not-a-folder", "x");
  blocked["TIDEWELLTOOL_REGISTRY_DIR"] = (fake.root() / "not-a-folder").string();
  auto r = invoke("record_install_root", json{{"installRoot", "/opt/tw"}}.dump(), blocked);
  EXPECT_TRUE(r.error().starts_with("记录安装目录失败: ")) << r.raw;
  EXPECT_GT(r.error().size(), std::string("记录安装目录失败: ").size());
}

// The wizard asks check_install_root before anything is written; record_install_root applies the
// same rule. Refused: a NUL or a line break, a relative path, what is no folder or cannot be made,
// a folder (or its tools/) that another user could write to, a folder inside one that everyone may
// write to (sticky or not: what is made there can be made again by someone else after a restart),
// and this program's data folder. A root is answered, and recorded, resolved through links.
TEST(ChosenInstallRoot, CheckAndRecordRefuseUnusableRoots) {
  FakeTidewell fake;
  const auto env = fake.env();
  const fs::path r = fake.home();
  write_text(r / "a-file", "x");
  fs::create_directories(r / "shared");
  fs::permissions(r / "shared", fs::perms::all);
  fs::create_directories(r / "open-tools/tools");
  fs::permissions(r / "open-tools/tools", fs::perms::all);
  fs::create_directories(r / "sticky/mine");
  fs::permissions(r / "sticky", fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(r / "disk2/data");
  fs::create_directory_symlink(r / "disk2/data", r / "data");
  fs::create_directory_symlink(r / "sticky/mine", r / "linked-mine");
  const fs::path data = r / ".local/share/TidewellTool";
  fs::create_directories(data);
  const std::string in_shared = "安装目录位于所有用户都可写入的文件夹 ";
  const std::string only_ours = " 中，请选择仅当前用户可写的文件夹: ";
  struct Case {
    std::string root;
    std::string error;   // empty: accepted
    std::string answer = "";  // when accepted: the folder as recorded, if not the root as given
  } cases[] = {
      {(r / "projects").string() + std::string(1, '\0') + "/elsewhere", "安装目录不能包含空字符或换行符"},
      {(r / "two\nlines").string(), "安装目录不能包含空字符或换行符"},
      {(r / "cr\r").string(), "安装目录不能包含空字符或换行符"},
      {"relative-kvz", "安装目录必须是绝对路径: relative-kvz"},
      {(r / "a-file").string(), "安装目录不是文件夹: " + (r / "a-file").string()},
      {(r / "a-file/below").string(), "无法创建安装目录: " + (r / "a-file/below").string()},
      {(r / "shared").string(), "安装目录可被其他用户修改，请选择仅当前用户可写的文件夹: " + (r / "shared").string()},
      {(r / "shared/new").string(), in_shared + (r / "shared").string() + only_ours + (r / "shared/new").string()},
      {(r / "open-tools").string(), "安装目录可被其他用户修改，请选择仅当前用户可写的文件夹: " + (r / "open-tools").string()},
      // Sticky, as /tmp and /dev/shm are: still everyone's.
      {(r / "sticky/mine/").string(), in_shared + (r / "sticky").string() + only_ours + (r / "sticky/mine").string()},
      {(r / "sticky/new").string(), in_shared + (r / "sticky").string() + only_ours + (r / "sticky/new").string()},
      // Judged where a link leads.
      {(r / "linked-mine").string(), in_shared + (r / "sticky").string() + only_ours + (r / "linked-mine").string()},
      {(r / "data/tw").string(), "", (r / "disk2/data/tw").string()},
      {(r / "data").string(), "", (r / "disk2/data").string()},
      // This program's own data folder, and what lies in it.
      {data.string(), "不允许写入本程序的数据目录 " + data.string()},
      {(data / "tw").string(), "不允许写入本程序的数据目录 " + (data / "tw").string()},
      {(r / "新 目录/tw").string(), ""},
      {r.string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto check = invoke("check_install_root", json{{"installRoot", c.root}}.dump(), env);
    auto record = invoke("record_install_root", json{{"installRoot", c.root}}.dump(), env);
    if (c.error.empty()) {
      const std::string answer = c.answer.empty() ? tw::normal_root(c.root).string() : c.answer;
      EXPECT_EQ(check.answer, (json{{"ok", answer}})) << check.raw;
      EXPECT_EQ(record.answer, (json{{"ok", answer}})) << record.raw;
    } else {
      EXPECT_EQ(check.error(), c.error);
      EXPECT_EQ(record.error(), "记录安装目录失败: " + c.error);
    }
  }
  // Nothing was made by asking.
  EXPECT_FALSE(fs::exists(r / "sticky/new"));
  EXPECT_FALSE(fs::exists(r / "新 目录"));
  EXPECT_FALSE(fs::exists(r / "disk2/data/tw"));

  // A new folder in the system's shared folders.
  for (const fs::path shared : {"/tmp", "/dev/shm"}) {
    struct stat st {};
    if (::stat(shared.c_str(), &st) != 0 || !(st.st_mode & S_IWOTH)) continue;
    const fs::path root = shared / ("tw-never-made-" + std::to_string(::getpid()));
    auto check = invoke("check_install_root", json{{"installRoot", root.string()}}.dump(), env);
    EXPECT_EQ(check.error(), in_shared + shared.string() + only_ours + root.string());
    EXPECT_FALSE(fs::exists(root));
  }
}

// Folders a deployment's downloads made follow the umask (002 on many desktops): being the
// deployment's own, they are made the user's alone once the root is recorded. Only then, only at
// the root, its tools/ and downloads/, and only while they still are what the deployment made: a
// refused root changes nothing, and neither the user's own folder of the same mode nor a folder of
// theirs shared with their group above or below loses its group write.
TEST(ChosenInstallRoot, FoldersADeploymentMadeUnderAWideUmaskPassTheRecord) {
  FakeTidewell fake;
  const auto env = fake.env();
  ScopedEnv scoped({{"HOME", fake.home().string()},
                    {"XDG_DATA_HOME", (fake.root() / "data").string()},
                    {"TIDEWELLTOOL_REGISTRY_DIR", env.at("TIDEWELLTOOL_REGISTRY_DIR")}});
  const auto wide = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;
  const auto shared = wide | fs::perms::set_gid;
  auto download = [](const fs::path& file) {
    tw::DeploymentFileWrite noted(file);
    write_text(file, "archive");
    noted.written();
  };
  const fs::path made = fake.home() / "made";
  download(made / "downloads/node-v22.0.0.tar.gz");
  const fs::path own = fake.home() / "users-own";
  fs::create_directories(own);
  // In the user's projects/, a deployment made team/tw; the user then shared team with their group.
  const fs::path team = fake.home() / "projects/team";
  fs::create_directories(team.parent_path());
  download(team / "tw/downloads/node-v22.0.0.tar.gz");
  for (const fs::path& p : {made, made / "downloads", own, team.parent_path(), team / "tw", team / "tw/downloads"})
    fs::permissions(p, wide);
  fs::permissions(team, shared);

  EXPECT_FALSE(tw::record_install_root(own.string()));
  EXPECT_EQ(fs::status(own).permissions(), wide);
  EXPECT_FALSE(tw::record_install_root(team.parent_path().string()));  // the user's own, open to the group
  EXPECT_EQ(fs::status(team).permissions(), shared);
  EXPECT_EQ(fs::status(team / "tw/downloads").permissions(), wide);

  ASSERT_TRUE(tw::record_install_root(made.string()));
  for (const fs::path& p : {made, made / "downloads"})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::group_write, fs::perms::none) << p;
  // Below a folder the group may write to, the deployment's own folder is refused as it is.
  EXPECT_FALSE(tw::record_install_root((team / "tw").string()));
  EXPECT_EQ(fs::status(team).permissions(), shared);
  EXPECT_EQ(fs::status(team / "tw").permissions(), wide);

  // A folder the deployment made, removed and made again by the user: theirs, left as it is.
  fs::remove_all(made / "downloads");
  fs::create_directories(made / "downloads");
  fs::permissions(made / "downloads", wide);
  ASSERT_TRUE(tw::record_install_root(made.string()));
  EXPECT_EQ(fs::status(made / "downloads").permissions(), wide);
}

// A root that became writable by others after it was recorded: nothing is looked up, nor run, there.
TEST(ChosenInstallRoot, ALookupRunsNothingFromARootOthersCanWrite) {
  FakeTidewell fake;
  const fs::path chosen = fake.home() / "chosen";
  const fs::path marker = fake.root() / "planted-ran";
  write_text(chosen / "tools/node-0/bin/node", "#!/bin/sh\ntouch '" + marker.string() + "'\necho v99.0.0\n");
  fs::permissions(chosen / "tools/node-0/bin/node", fs::perms::owner_all);
  const auto env = fake.env();
  ASSERT_TRUE(invoke("record_install_root", json{{"installRoot", chosen.string()}}.dump(), env).ok());
  // While the folder is the user's alone, its runtime is the one a lookup runs.
  invoke("check_dependency", R"({"name":"node"})", env);
  ASSERT_TRUE(fs::exists(marker));
  for (const fs::path& opened : {chosen, chosen / "tools"}) {
    fs::remove(marker);
    fs::permissions(opened, fs::perms::all);
    auto r = invoke("check_dependency", R"({"name":"node"})", env);
    EXPECT_FALSE(fs::exists(marker)) << opened << r.raw;
    fs::permissions(opened, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
}

TEST(ChosenInstallRoot, DeploymentThereIsDeployedAndItsGatewayStarts) {
  FakeTidewell fake(/*odd_name=*/true);
  const fs::path chosen = fake.home() / "选择的 目录" / "tw";
  fake.set_install_root(chosen);
  fake.install();
  fake.write_config_port();
  const auto env = fake.env(0.1);

  // Nothing recorded: the default folder alone is looked at, and it is empty.
  EXPECT_EQ(invoke("is_tidewell_deployed", "{}", env).answer["ok"], false);
  EXPECT_EQ(invoke("check_dependency", R"({"name":"tidewell"})", env).answer["ok"]["installed"], false);

  ASSERT_TRUE(invoke("record_install_root", json{{"installRoot", chosen.string()}}.dump(), env).ok());
  EXPECT_EQ(invoke("is_tidewell_deployed", "{}", env).answer["ok"], true);
  auto version = invoke("check_dependency", R"({"name":"tidewell"})", env);
  EXPECT_EQ(version.answer["ok"]["installed"], true) << version.raw;

  // tidewellBin null: the gateway runs from the chosen folder.
  auto start = invoke("start_gateway", R"({"tidewellBin":null})", env);
  ASSERT_TRUE(start.ok()) << start.raw;
  auto runs = fake.runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back()["argv"], (json{"gateway", "--allow-unconfigured"}));
  EXPECT_EQ(runs.back()["cwd"], fake.entry().parent_path().string());
  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"]["running"], true);
  auto stop = invoke("stop_gateway", "{}", env);
  ASSERT_TRUE(stop.ok()) << stop.raw;
  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"]["running"], false);
}

TEST(ChosenInstallRoot, LookupOrderStaleAndHandWrittenRecords) {
  FakeTidewell fake;
  fake.install();  // the default folder holds a deployment
  const fs::path chosen = fake.home() / "chosen";
  const auto env = fake.env();
  ScopedEnv scoped({{"HOME", fake.home().string()},
                    {"USERPROFILE", std::nullopt},
                    {"TIDEWELLTOOL_REGISTRY_DIR", env.at("TIDEWELLTOOL_REGISTRY_DIR")},
                    {"PATH", env.at("PATH")}});
  const fs::path default_bin = fake.node_dir() / "bin";
  EXPECT_EQ(tw::install_roots(), std::vector<fs::path>{fake.home() / "kvztidewell"});
  EXPECT_EQ(tw::find_private_node_dir(), default_bin);

  // The recorded root comes first: it is the latest deployment.
  write_text(chosen / "tools/node-v24.0.0-linux-x64/bin/node", "#!/bin/sh\n");
  write_text(chosen / "tools/tidewell/package/tidewell.mjs", "");
  ASSERT_TRUE(tw::record_install_root(chosen.string()));
  EXPECT_EQ(tw::install_roots(), (std::vector<fs::path>{chosen, fake.home() / "kvztidewell"}));
  EXPECT_EQ(tw::find_private_node_dir(), chosen / "tools/node-v24.0.0-linux-x64/bin");
  auto dep = tw::locate_private_deployment();
  ASSERT_TRUE(dep);
  EXPECT_EQ(dep->node, chosen / "tools/node-v24.0.0-linux-x64/bin/node");
  EXPECT_EQ(dep->entry, chosen / "tools/tidewell/package/tidewell.mjs");
  EXPECT_TRUE(tw::path_with_private_node().starts_with((chosen / "tools/node-v24.0.0-linux-x64/bin").string() + ":"));

  // Recording the default folder itself lists it once.
  ASSERT_TRUE(tw::record_install_root((fake.home() / "kvztidewell/").string()));
  EXPECT_EQ(tw::install_roots(), std::vector<fs::path>{fake.home() / "kvztidewell"});

  // A recorded folder that is gone: the default deployment is found as before.
  ASSERT_TRUE(tw::record_install_root((fake.home() / "removed by hand").string()));
  EXPECT_EQ(tw::locate_private_deployment()->entry, fake.entry());
  EXPECT_TRUE(tw::is_tidewell_deployed());

  // A hand-edited relative record is ignored, so the working directory never stands in.
  ASSERT_TRUE(tw::platform::write_registry_value(Hive::current_user, tw::MAKER_REGISTRY_KEY, tw::kInstallRootValue,
                                                 tw::platform::RegValue::string("relative/tw")));
  EXPECT_EQ(tw::recorded_install_root(), std::nullopt);
  tw::forget_install_root();
  EXPECT_EQ(tw::recorded_install_root(), std::nullopt);
  EXPECT_EQ(tw::install_roots(), std::vector<fs::path>{fake.home() / "kvztidewell"});
}

}  // namespace
