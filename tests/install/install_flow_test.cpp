// The whole road through the invoke harness in a temporary HOME whose path holds blanks and
// Chinese characters: Node.js runtime, Tidewell package with the real npm (offline, prefix inside
// the test folder), the CLI running from the private deployment, then the clean-up, twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install_support.hpp"
#include "platform/registry.hpp"

namespace {

using namespace twinst;
using ::testing::Contains;
using ::testing::HasSubstr;

// Drives the installer commands end to end through the invoke harness, each a separate run that
// shares only the variables from TempHome::env and the files under its temporary root. The steps
// depend on their order: the runtime archive is unpacked first, because the package install is
// given that runtime's node path and npm's global prefix is the unpacked runtime itself. The
// deployment checks and the clean-up then find what those steps left behind. Each step runs once
// per archive format, tar.gz and zip. kTop names the archive's top folder, from which runtime,
// node_dir and every expected path are built.
const char* kTop = "node-v22.0.0-linux-x64";

class InstallFlow : public ::testing::TestWithParam<ArchiveFormat> {};

TEST_P(InstallFlow, NodeThenPackageThenCleanup) {
  // The package step runs the machine's npm through the runtime's bin/npm wrapper, so without an
  // npm whose canonical path ends in npm-cli.js there is nothing to run.
  if (!system_npm_cli()) GTEST_SKIP() << "no npm on this machine";
  const bool zip = GetParam() == ArchiveFormat::zip;
  TempHome h("用户 家目录 home");
  fs::path downloads = h.root() / "下载 files";
  fs::create_directories(downloads);
  const fs::path tools = h.tools();
  const fs::path runtime = tools / kTop;
  const fs::path node_dir = runtime / "bin";
  // Passing runtime sets npm_config_prefix, so npm -g writes under runtime/lib/node_modules and
  // puts its shim in runtime/bin, which is node_dir.
  auto env = h.env(runtime);  // npm's global prefix is the private runtime itself

  // 1. Node.js.
  fs::path node_archive = downloads / (std::string(kTop) + (zip ? ".zip" : ".tar.gz"));
  write_node_runtime_archive(node_archive, GetParam(), kTop);
  auto node = invoke("silent_install_node",
                     nlohmann::json{{"archivePath", node_archive.string()}, {"installDir", tools.string()}}.dump(), env);
  ASSERT_TRUE(node.ok()) << node.raw;
  // bin/node in the archive is a shell wrapper that execs the system node, so the -v check below
  // can only expect a leading "v", not a fixed version.
  const std::string node_path = (node_dir / "node").string();
  EXPECT_EQ(node.answer["ok"], (nlohmann::json{{"success", true}, {"path", node_path}, {"error", nullptr}}));
  EXPECT_EQ(node.log_lines(),
            (std::vector<std::string>{"正在解压 Node.js 到 " + tools.string() + " ...",
                                      zip ? "Node.js zip 解压完成 ✅" : "Node.js tar.gz 解压完成 ✅",
                                      "Node.js 安装完成: " + node_path}));
  tw::ProcessSpec version;
  version.program = node_path;
  version.args = {"-v"};
  auto v = tw::run_process(version);
  ASSERT_TRUE(v && v->exit_code == 0);
  EXPECT_THAT(v->out, ::testing::StartsWith("v"));
  // The symlink must come out of both archive formats with its relative target unchanged.
  EXPECT_EQ(fs::read_symlink(node_dir / "npx"), "../lib/node_modules/npm/bin/npx-cli.js");

  // 2. The package, with the real npm.
  fs::path package_archive = downloads / (zip ? "tidewell-2026.2.1.zip" : "tidewell-2026.2.1.tgz");
  // The package archive carries version 2026.2.1, which the version answers and the shim's output
  // below must match.
  write_tidewell_package_archive(package_archive, GetParam());
  const fs::path install_dir = tools / "tidewell";
  auto pkg = invoke("silent_install_tidewell",
                    nlohmann::json{{"archivePath", package_archive.string()},
                                   {"installDir", install_dir.string()},
                                   {"nodePath", node_path},
                                   {"depsArchivePath", nullptr}}
                        .dump(),
                    env);
  ASSERT_TRUE(pkg.ok()) << pkg.raw;
  const std::string shim = (node_dir / "tidewell").string();
  EXPECT_EQ(pkg.answer["ok"], (nlohmann::json{{"success", true}, {"path", shim}, {"error", nullptr}})) << pkg.raw;
  auto lines = pkg.log_lines();
  EXPECT_THAT(lines, Contains("正在安装 Tidewell 依赖 (npm install --production)..."));
  EXPECT_THAT(lines, Contains("依赖安装完成 ✅")) << pkg.raw;
  EXPECT_THAT(lines, Contains("Tidewell CLI 全局安装完成 ✅")) << pkg.raw;
  EXPECT_THAT(lines, Contains("Tidewell CLI 安装完成: " + shim));
  EXPECT_THAT(lines, Contains("正在将 " + node_dir.string() + " 添加到系统 PATH..."));
  EXPECT_THAT(lines, Contains("已将 " + node_dir.string() + " 添加到用户 PATH 环境变量 ✅"));
  // Adding node_dir to PATH must be the last thing the package install logs.
  EXPECT_EQ(lines.back(), "已将 " + node_dir.string() + " 添加到用户 PATH 环境变量 ✅");
  // npm wrote only inside the test's folder.
  EXPECT_TRUE(fs::exists(runtime / "lib/node_modules/tidewell/tidewell.mjs"));
  {
    // The registry read runs in this test process, not in a harness child, so the registry
    // directory the children got through env is set here too, for this block only.
    ScopedEnv reg({{"TIDEWELLTOOL_REGISTRY_DIR", h.registry_dir().string()}});
    auto path_value = tw::platform::read_registry_value(tw::platform::Hive::current_user, "Environment", "Path");
    // Both the outer and the inner optional must hold a value before the stored text is compared.
    ASSERT_TRUE(path_value && *path_value);
    EXPECT_EQ((*path_value)->text, node_dir.string());
  }

  // 3. The CLI runs from the private deployment.
  auto deployed = invoke("is_tidewell_deployed", "{}", env);
  EXPECT_EQ(deployed.answer, (nlohmann::json{{"ok", true}}));
  auto ver = invoke("get_tidewell_version", "{}", env);
  EXPECT_EQ(ver.answer, (nlohmann::json{{"ok", "2026.2.1"}})) << ver.raw;
  auto dep = invoke("check_dependency", R"({"name":"tidewell"})", env);
  EXPECT_EQ(dep.answer["ok"], (nlohmann::json{{"installed", true}, {"version", "2026.2.1"}, {"meets_requirement", true}}));
  // The fake's own record: started by the private node with the warning flag (the direct start
  // of the entry script), the private runtime first on PATH.
  std::istringstream runs(read_text(h.home() / ".tidewell-fake.log"));
  std::string first;
  std::getline(runs, first);
  // With exceptions off, a line that is not JSON yields a discarded value, so the assert below
  // fails instead of the test throwing.
  auto rec = nlohmann::json::parse(first, nullptr, false);
  ASSERT_FALSE(rec.is_discarded()) << first;
  EXPECT_EQ(rec["execArgv"], nlohmann::json::array({"--disable-warning=ExperimentalWarning"}));
  EXPECT_THAT(rec["path"].get<std::string>(), ::testing::StartsWith(node_dir.string() + ":"));
  // The shim npm made runs too, with the private runtime first on PATH.
  tw::ProcessSpec shim_run;
  shim_run.program = shim;
  shim_run.args = {"--version"};
  shim_run.env_set = env;
  // Putting node_dir first on PATH means the shim finds the private runtime before any node on the
  // machine.
  shim_run.env_set["PATH"] = node_dir.string() + ":" + tw::current_path_env();
  auto s = tw::run_process(shim_run);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->out, "2026.2.1\n") << s->err;

  // 4. Clean-up: a gateway stand-in on the configured port, then everything goes.
  const std::uint16_t port = free_port();
  // The clean-up learns the gateway port from this config file; the log lines below name that same
  // port.
  write_text(h.home() / ".tidewell/tidewell.json", nlohmann::json{{"gateway", {{"port", port}}}}.dump());
  // The script path ends in tidewell.mjs and is started with the gateway argument, so it looks
  // like a Tidewell gateway; -1 means the spawn failed.
  int gateway = start_node_listener(port, h.root() / "gateway/tidewell.mjs");
  ASSERT_GT(gateway, 0);
  auto clean = invoke("cleanup_tidewell", "{}", env);
  // Called before the asserts so a failing check does not leave the listener alive; it only sends
  // a kill if the process is still there.
  end_process(gateway);
  ASSERT_TRUE(clean.ok()) << clean.raw;
  auto cl = clean.log_lines();
  EXPECT_THAT(cl, Contains("正在停止 Gateway 进程 (端口 " + std::to_string(port) + ")..."));
  EXPECT_THAT(cl, Contains("  ✗ 已终止 Gateway 进程 (端口 " + std::to_string(port) + ")"));
  EXPECT_THAT(cl, Contains("  发现 npm 全局安装: " + (runtime / "lib/node_modules/tidewell").string()));
  EXPECT_THAT(cl, Contains("  ✗ 已通过 npm uninstall -g 卸载"));
  EXPECT_THAT(cl, Contains("  ✗ 删除配置目录: " + (h.home() / ".tidewell").string()));
  EXPECT_THAT(cl, Contains(::testing::StartsWith("  ✗ 删除安装目录: " + (h.home() / "kvztidewell").string() + " (")));
  EXPECT_THAT(cl, Contains("  ✗ 移除 PATH 条目: " + node_dir.string()));
  // The five items match the five lines checked above: gateway, npm global install, config folder,
  // install folder and PATH entry.
  EXPECT_THAT(cl, Contains("✅ 清理完成！共清理 5 项"));
  EXPECT_EQ(clean.answer["ok"], (nlohmann::json{{"success", true}, {"total_cleaned", 5}, {"error", nullptr}}));
  EXPECT_TRUE(wait_gone(gateway));
  EXPECT_FALSE(fs::exists(h.home() / "kvztidewell"));
  EXPECT_FALSE(fs::exists(h.home() / ".tidewell"));
  EXPECT_EQ(invoke("is_tidewell_deployed", "{}", env).answer, (nlohmann::json{{"ok", false}}));

  // A second clean-up finds nothing, so it counts 0 and its log ends with the clean-environment
  // line followed by an empty line.
  auto again = invoke("cleanup_tidewell", "{}", env);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.answer["ok"]["total_cleaned"], 0);
  auto al = again.log_lines();
  ASSERT_GE(al.size(), 2u);
  EXPECT_EQ(al[al.size() - 2], "✅ 环境干净，无需清理");
  EXPECT_EQ(al.back(), "");
}

// The name generator gives each instance the readable suffix zip or tar_gz.
INSTANTIATE_TEST_SUITE_P(Formats, InstallFlow, ::testing::Values(ArchiveFormat::tar_gz, ArchiveFormat::zip),
                         [](const auto& info) { return info.param == ArchiveFormat::zip ? "zip" : "tar_gz"; });

}  // namespace
