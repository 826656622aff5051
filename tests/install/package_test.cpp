// The two silent installations in detail, with a fake npm that records how it was run and
// answers as steered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/install/package.hpp"
#include "install_support.hpp"
#include "lib/settings.hpp"

namespace {

using namespace twinst;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Records one line per run ("<args>|<cwd>|<PATH>", and "<kind> <npm prefix>" in prefix.log) and answers from $FAKE_NPM_DIR/<kind>.{out,err,exit};
// <kind>.shim makes it drop a tidewell shim next to itself.
const char* kFakeNpm = R"(#!/bin/sh
kind=deps
[ "$1" = install ] && [ "$2" = -g ] && kind=global
printf '%s|%s|%s\n' "$*" "$PWD" "$PATH" >> "$FAKE_NPM_DIR/runs.log"
printf '%s %s\n' "$kind" "${npm_config_prefix:-unset}" >> "$FAKE_NPM_DIR/prefix.log"
[ -f "$FAKE_NPM_DIR/$kind.out" ] && cat "$FAKE_NPM_DIR/$kind.out"
[ -f "$FAKE_NPM_DIR/$kind.err" ] && cat "$FAKE_NPM_DIR/$kind.err" >&2
[ -f "$FAKE_NPM_DIR/$kind.shim" ] && cp "$FAKE_NPM_DIR/$kind.shim" "$(dirname "$0")/tidewell" && chmod +x "$(dirname "$0")/tidewell"
exit $(cat "$FAKE_NPM_DIR/$kind.exit" 2>/dev/null || echo 0)
)";

class PackageInstall : public ::testing::Test {
 protected:
  // The home name holds non-ASCII text and a space, so every path the installer builds, passes to
  // npm and logs is exercised with both.
  TempHome h{"家 home"};
  fs::path fake() { return h.root() / "fake-npm"; }
  // The fake npm sits in this runtime's bin folder, so a shim it copies next to itself with
  // dirname "$0" lands in node_dir(), which is the path the successful results name.
  fs::path runtime() { return h.tools() / "node-v22.0.0-linux-x64"; }
  fs::path node_dir() { return runtime() / "bin"; }
  fs::path install_dir() { return h.tools() / "tidewell"; }
  fs::path package_archive() { return h.root() / "tidewell.tgz"; }
  // Emplaced in SetUp rather than built as a member so the temporary home's paths exist first; it
  // is held for the whole test.
  std::optional<ScopedEnv> env;

  // PATH starts with an empty folder and then the system folders, so no node or npm is found on
  // PATH unless a test puts node_dir() there; USERPROFILE is removed so only HOME names the home;
  // the mirror host ends in .invalid, and only its appearance in npm's --registry argument is
  // checked.
  void SetUp() override {
    fs::create_directories(fake());
    fs::create_directories(h.root() / "emptybin");
    // The node wrapper and the fake npm are given execute bits here; npm sits beside node, where
    // the installer is expected to find it.
    write_text(node_dir() / "node", node_wrapper_script(), 0755);
    write_text(node_dir() / "npm", kFakeNpm, 0755);
    write_tidewell_package_archive(package_archive(), ArchiveFormat::tar_gz);
    env.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"HOME", h.home().string()},
        {"USERPROFILE", std::nullopt},
        {"TIDEWELLTOOL_REGISTRY_DIR", h.registry_dir().string()},
        {"TIDEWELLTOOL_NPM_MIRROR", "https://mirror.example.invalid"},
        {"FAKE_NPM_DIR", fake().string()},
        {"PATH", (h.root() / "emptybin").string() + ":/usr/bin:/bin"}});
  }
  // Writes the three answer files the fake npm reads for one kind ("deps" or "global"); with no
  // .exit file the script exits 0.
  void steer(const std::string& kind, const std::string& out, const std::string& err, int exit_code) {
    write_text(fake() / (kind + ".out"), out);
    write_text(fake() / (kind + ".err"), err);
    write_text(fake() / (kind + ".exit"), std::to_string(exit_code));
  }
  // Each entry is one npm run in the form "<args>|<cwd>|<PATH>", in the order the runs happened.
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    std::istringstream in(read_text(fake() / "runs.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Fields in order: package archive, install folder, node program, optional prebuilt dependency
  // archive, which defaults to none.
  tw::TidewellInstallRequest request(std::optional<std::string> deps = std::nullopt) {
    return {package_archive().string(), install_dir().string(), (node_dir() / "node").string(), std::move(deps)};
  }
};

TEST_F(PackageInstall, RunsNpmTwiceWithTheRuntimeFirstOnPath) {
  // With global.shim present, the "install -g" run drops an executable tidewell into node_dir(),
  // which is what makes the result successful with that path.
  write_text(fake() / "global.shim", "#!/bin/sh\necho shim\n");
  RecordingSink sink;
  auto r = tw::silent_install_tidewell(sink, request());
  ASSERT_TRUE(r.has_value()) << r.error();
  // Comparing the JSON forms checks every field of the result at once, including the empty third
  // one.
  EXPECT_EQ(tw::to_json(*r), tw::to_json(tw::InstallResult{true, (node_dir() / "tidewell").string(), std::nullopt}));
  // P is the unpacked package folder: the first run uses it as its working folder, and the second
  // passes it as the argument to -g.
  const std::string P = (install_dir() / "package").string();
  auto log = runs();
  ASSERT_EQ(log.size(), 2u);
  // The runtime's bin folder goes in front of the PATH from SetUp, whose first entry is emptybin,
  // so each run's record continues "|<node_dir>:<root>/emptybin:" after its working folder.
  const std::string path_prefix = "|" + node_dir().string() + ":" + (h.root() / "emptybin").string() + ":";
  EXPECT_THAT(log[0], StartsWith("install --production --no-audit --no-fund --registry=https://mirror.example.invalid|" +
                                 P + path_prefix));
  // The global run's working folder is not pinned; only its arguments and the PATH prefix are.
  EXPECT_THAT(log[1], StartsWith("install -g " + P + "|"));
  EXPECT_THAT(log[1], HasSubstr(path_prefix));
  // The logged size is bytes divided by 1048576 with one decimal; for example a 104,858-byte
  // archive gives 0.1000003 and prints as "0.1 MB".
  auto archive_size = double(fs::file_size(package_archive())) / 1048576.0;
  char size_line[64];
  std::snprintf(size_line, sizeof size_line, "文件大小: %.1f MB", archive_size);
  // The whole log is pinned in order: unpack, dependency install, global link, the resulting path,
  // then the PATH addition and its confirmation.
  EXPECT_EQ(sink.log_lines(),
            (std::vector<std::string>{
                "正在解压 Tidewell CLI 到 " + install_dir().string() + " ...",
                "归档文件: " + package_archive().string(),
                size_line,
                "Tidewell tar.gz 解压完成 ✅ (解压 3 个文件, 跳过 0 个)",
                "正在安装 Tidewell 依赖 (npm install --production)...",
                "依赖安装完成 ✅",
                "正在全局链接 Tidewell CLI (npm install -g)...",
                "Tidewell CLI 全局安装完成 ✅",
                "Tidewell CLI 安装完成: " + (node_dir() / "tidewell").string(),
                "正在将 " + node_dir().string() + " 添加到系统 PATH...",
                "已将 " + node_dir().string() + " 添加到用户 PATH 环境变量 ✅",
            }));
  // The unpacked package's entry script sits under package/, the same folder npm was run in.
  EXPECT_TRUE(fs::exists(install_dir() / "package/tidewell.mjs"));
  // The runtime folder added to the user PATH also shows at the front of this process's view of
  // PATH.
  EXPECT_THAT(tw::current_path_env(), StartsWith(node_dir().string() + ":"));
}

TEST_F(PackageInstall, GlobalLinksGoIntoThePrivateRuntimeWhateverTheUsersNpmConfigSays) {
  // A prefix from the user's own npm configuration must not decide where the links land.
  ScopedEnv users({{"npm_config_prefix", (h.root() / "users-prefix").string()}});
  RecordingSink sink;
  // The fake npm writes "<kind> <npm_config_prefix or unset>" to prefix.log on each run, so the
  // file shows which prefix each run actually saw.
  ASSERT_TRUE(tw::silent_install_tidewell(sink, request()).has_value());
  std::istringstream in(read_text(fake() / "prefix.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The global run must see the runtime root, not its bin folder and not the user's prefix, even
  // though the user's value is set in this process's environment.
  EXPECT_THAT(lines, Contains("global " + runtime().string()));
}

TEST_F(PackageInstall, FailedNpmOutputIsCutOnACharacterBoundaryAndOnlyWarns) {
  // 2,000 bytes with a three-byte character at bytes 499-501.
  std::string out = std::string(498, 'o') + "中" + std::string(2000 - 501, 'p');
  ASSERT_EQ(out.size(), 2000u);
  // The lone 0xff byte is not valid UTF-8 and is expected back as U+FFFD (EF BF BD), with the text
  // around it kept.
  steer("deps", out, "err \xff tail", 1);
  // The global run fails with exit 2 and an empty stdout; its stderr has the same shape, 498 'e's
  // then a three-byte character, and its log line keeps only the 'e's.
  steer("global", "", std::string(498, 'e') + "错" + "rest", 2);
  // An empty but executable shim is enough, so both npm runs can fail and the install still
  // reports success with the shim's path.
  write_text(fake() / "global.shim", "#!/bin/sh\n");
  RecordingSink sink;
  auto r = tw::silent_install_tidewell(sink, request());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->path, (node_dir() / "tidewell").string());
  auto lines = sink.log_lines();
  // The failed dependency run logs stdout and stderr on separate lines of one entry.
  EXPECT_THAT(lines, Contains("npm install 输出:\nstdout: " + std::string(498, 'o') + "\nstderr: err \xef\xbf\xbd tail"));
  EXPECT_THAT(lines, Contains("npm install -g 输出: " + std::string(498, 'e')));
  EXPECT_THAT(lines, Contains("Tidewell CLI 安装完成: " + (node_dir() / "tidewell").string()));
  // With the dependency run failing, its success line is never logged.
  EXPECT_THAT(lines, Not(Contains("依赖安装完成 ✅")));
}

TEST_F(PackageInstall, NoNodeAnywhereSkipsNpmAndPath) {
  auto req = request();
  req.node_path = "";
  // node_path is empty and PATH holds only the empty folder, so there is no node anywhere.
  ScopedEnv path({{"PATH", (h.root() / "emptybin").string()}});
  RecordingSink sink;
  auto r = tw::silent_install_tidewell(sink, req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(tw::to_json(*r), tw::to_json(tw::InstallResult{true, "", std::nullopt}));
  auto lines = sink.log_lines();
  // Only the last four lines are pinned: the empty given path, no usable Node.js, the skipped
  // global install, and a closing line that names no path.
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"指定的 node 路径不存在: ，尝试系统 PATH...", "⚠️ 未找到可用的 Node.js，跳过 npm 全局安装",
                                            "npm 或 package 目录未找到，跳过全局安装",
                                            "Tidewell CLI 安装完成: 请稍后通过 tidewell --version 验证"}));
  // Neither npm run happened.
  EXPECT_TRUE(runs().empty());
  // The user-level registry file either does not exist or holds no "node" text, so no runtime
  // folder was added to the user PATH.
  EXPECT_FALSE(fs::exists(h.registry_dir() / "HKCU.json") && read_text(h.registry_dir() / "HKCU.json").find("node") != std::string::npos);
}

TEST_F(PackageInstall, SystemNodeFromPathIsUsedWhenTheGivenOneIsMissing) {
  auto req = request();
  req.node_path = (h.root() / "missing/node").string();
  // The given node is missing, but node_dir() leads PATH, so the lookup finds the node there and
  // the npm beside it runs both times.
  ScopedEnv path({{"PATH", node_dir().string() + ":/usr/bin:/bin"}});
  RecordingSink sink;
  ASSERT_TRUE(tw::silent_install_tidewell(sink, req).has_value());
  auto lines = sink.log_lines();
  EXPECT_THAT(lines, Contains("指定的 node 路径不存在: " + req.node_path + "，尝试系统 PATH..."));
  EXPECT_THAT(lines, Contains("使用系统 Node.js: " + (node_dir() / "node").string()));
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(PackageInstall, PrebuiltDependencies) {
  // Builds an archive of count files, node_modules/depN/index.js, in the given format under the
  // home root, and returns its path.
  auto deps_archive = [&](int count, ArchiveFormat f, const std::string& name) {
    std::vector<ArchiveItem> items;
    for (int i = 0; i < count; ++i) items.push_back(file_item("node_modules/dep" + std::to_string(i) + "/index.js", "x"));
    write_archive(h.root() / name, f, items);
    return (h.root() / name).string();
  };
  struct Case {
    int count;
    ArchiveFormat format;
    const char* name;
    const char* done_line;
    const char* npm_line;
  } cases[] = {
      {50, ArchiveFormat::tar_gz, "deps50.tar.gz", "预置依赖解压完成 ✅ (50 文件, 跳过 0)", "正在安装 Tidewell 依赖 (npm install --production)..."},
      {51, ArchiveFormat::zip, "deps51.zip", "预置依赖 zip 解压完成 ✅", "检测到预置依赖，正在补齐缺失依赖 (npm install --production)..."},
  };
  for (const auto& c : cases) {
    // Removes the folder so each case unpacks into a fresh install folder.
    fs::remove_all(install_dir());
    RecordingSink sink;
    ASSERT_TRUE(tw::silent_install_tidewell(sink, request(deps_archive(c.count, c.format, c.name))).has_value());
    auto lines = sink.log_lines();
    EXPECT_THAT(lines, Contains("正在解压预置依赖到 " + (install_dir() / "package").string() + " ..."));
    EXPECT_THAT(lines, Contains(c.done_line));
    EXPECT_THAT(lines, Contains(c.npm_line));
    // Prebuilt dependencies are unpacked into the package folder, next to the package's own files.
    EXPECT_TRUE(fs::exists(install_dir() / "package/node_modules/dep0/index.js"));
  }
  // An unknown kind: the announcing line only; a missing archive: a warning; both go on.
  fs::remove_all(install_dir());
  RecordingSink rar;
  write_text(h.root() / "deps.rar", "rar");
  // A .rar dependency file is not unpacked: the announcing line is followed directly by the
  // ordinary npm install line, with no completion line or warning.
  ASSERT_TRUE(tw::silent_install_tidewell(rar, request((h.root() / "deps.rar").string())).has_value());
  auto lines = rar.log_lines();
  auto at = std::find(lines.begin(), lines.end(), "正在解压预置依赖到 " + (install_dir() / "package").string() + " ...");
  ASSERT_NE(at, lines.end());
  EXPECT_THAT(*(at + 1), StartsWith("正在安装 Tidewell 依赖"));
  RecordingSink missing;
  // A missing dependency archive only warns that npm install will be used instead, and the install
  // still succeeds.
  ASSERT_TRUE(tw::silent_install_tidewell(missing, request((h.root() / "none.zip").string())).has_value());
  EXPECT_THAT(missing.log_lines(),
              Contains("⚠️ 预置依赖文件不存在: " + (h.root() / "none.zip").string() + "，将回退至 npm install"));
}

TEST_F(PackageInstall, FailureTexts) {
  RecordingSink sink;
  auto req = request();
  req.archive_path = (h.root() / "none.tgz").string();
  // Each refusal comes back as the error text rather than a result; the same sink collects the log
  // across calls.
  EXPECT_EQ(tw::silent_install_tidewell(sink, req).error(), "归档文件不存在: " + req.archive_path);
  write_text(h.root() / "pkg.rar", "x");
  req.archive_path = (h.root() / "pkg.rar").string();
  EXPECT_EQ(tw::silent_install_tidewell(sink, req).error(), "不支持的归档格式: " + req.archive_path);
  // Refused before its destination is made.
  req.install_dir = (h.root() / "fresh/tidewell").string();
  EXPECT_EQ(tw::silent_install_tidewell(sink, req).error(), "不支持的归档格式: " + req.archive_path);
  EXPECT_FALSE(fs::exists(h.root() / "fresh"));
  req.install_dir = install_dir().string();
  write_text(h.root() / "pkg.tgz", "not gzip, not tar");
  req.archive_path = (h.root() / "pkg.tgz").string();
  // A .tgz of plain text fails while reading tar entries, and a .zip of plain text fails while
  // reading the zip.
  EXPECT_THAT(tw::silent_install_tidewell(sink, req).error(), StartsWith("读取 tar 条目失败: "));
  write_text(h.root() / "pkg.zip", "not a zip");
  req.archive_path = (h.root() / "pkg.zip").string();
  EXPECT_THAT(tw::silent_install_tidewell(sink, req).error(), StartsWith("zip 读取失败: "));
  req = request();
  req.install_dir = (h.root() / "pkg.rar/sub").string();  // below a file
  // The install folder lies below a regular file, so making it fails.
  EXPECT_THAT(tw::silent_install_tidewell(sink, req).error(), StartsWith("创建目录失败: "));
  // Dependency archive failures.
  fs::create_directories(h.root() / "deps-dir.tgz");
  EXPECT_THAT(tw::silent_install_tidewell(sink, request((h.root() / "deps-dir.tgz").string())).error(),
              StartsWith("打开依赖包失败: "));
  write_text(h.root() / "bad-deps.tgz", "garbage");
  EXPECT_THAT(tw::silent_install_tidewell(sink, request((h.root() / "bad-deps.tgz").string())).error(),
              StartsWith("读取依赖包条目失败: "));
  // From the package folder tools/tidewell/package, "../../evil.txt" would land at tools/evil.txt;
  // the whole dependency unpack fails instead and nothing is written there.
  write_archive(h.root() / "evil-deps.zip", ArchiveFormat::zip, {file_item("../../evil.txt", "x")});
  EXPECT_THAT(tw::silent_install_tidewell(sink, request((h.root() / "evil-deps.zip").string())).error(),
              StartsWith("依赖 zip 解压失败: "));
  EXPECT_FALSE(fs::exists(h.tools() / "evil.txt"));
  // npm that cannot be started for the global install fails the command.
  write_text(node_dir() / "npm", "#!/nonexistent/interpreter\n", 0755);
  auto r = tw::silent_install_tidewell(sink, request());
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("npm install -g 执行失败: "));
}

TEST(NodeInstall, APathWithANulIsRefusedNotCutShort) {
  TempDir tmp("tw-node-");
  RecordingSink sink;
  write_archive(tmp / "n.tgz", ArchiveFormat::tar_gz, {file_item("node-linux/bin/node", "x", 0755)});
  // Cut at the NUL this would unpack into "a" while the answer named "x".
  const std::string dir = (tmp / "a").string() + std::string("\0/../../x", 9);
  EXPECT_EQ(tw::silent_install_node(sink, (tmp / "n.tgz").string(), dir).error(),
            "创建目录失败: Invalid argument (os error 22)");
  // Cut at its NUL this path would name n.tgz, while its full text ends in .zip; opening it is
  // refused rather than reading the tar archive.
  const std::string archive = (tmp / "n.tgz").string() + std::string("\0.zip", 5);
  EXPECT_EQ(tw::silent_install_node(sink, archive, (tmp / "i").string()).error(),
            "打开文件失败: Invalid argument (os error 22)");
  // No "a", no "x", and nothing made for an archive that was refused.
  EXPECT_EQ(tree_listing(tmp.path()), std::vector<std::string>{"n.tgz"});
}

TEST(NodeInstall, FailureTextsAndNoProgram) {
  TempDir tmp("tw-node-");
  RecordingSink sink;
  const std::string dir = (tmp / "tools").string();
  // Format is chosen by suffix, and "x.ZIP" is refused too, so matching is case-sensitive; both
  // are refused before the folder is made.
  EXPECT_EQ(tw::silent_install_node(sink, "node.7z", dir).error(), "不支持的归档格式: node.7z");
  EXPECT_EQ(tw::silent_install_node(sink, "x.ZIP", dir).error(), "不支持的归档格式: x.ZIP");
  EXPECT_FALSE(fs::exists(dir));  // refused before anything is made
  EXPECT_THAT(tw::silent_install_node(sink, (tmp / "none.zip").string(), dir).error(), StartsWith("打开文件失败: "));
  write_text(tmp / "bad.tar.gz", "garbage");
  EXPECT_THAT(tw::silent_install_node(sink, (tmp / "bad.tar.gz").string(), dir).error(), StartsWith("tar.gz 解压失败: "));
  write_text(tmp / "bad.zip", "garbage");
  EXPECT_THAT(tw::silent_install_node(sink, (tmp / "bad.zip").string(), dir).error(), StartsWith("zip 读取失败: "));
  // The archive holds a valid node-v1 folder as well as an entry escaping upward; one bad entry
  // fails the whole unpack, and nothing is written to tmp/evil.
  write_archive(tmp / "evil.zip", ArchiveFormat::zip, {file_item("node-v1/bin/node", "x"), file_item("../evil", "x")});
  EXPECT_THAT(tw::silent_install_node(sink, (tmp / "evil.zip").string(), dir).error(), StartsWith("zip 解压失败: "));
  EXPECT_FALSE(fs::exists(tmp / "evil"));
  EXPECT_THAT(tw::silent_install_node(sink, (tmp / "evil.zip").string(), (tmp / "bad.zip/x").string()).error(),
              StartsWith("创建目录失败: "));
  // Unpacked, but no "node-" folder with a program.
  write_archive(tmp / "other.tgz", ArchiveFormat::tar_gz, {file_item("runtime/bin/node", "x", 0755)});
  RecordingSink lines;
  auto r = tw::silent_install_node(lines, (tmp / "other.tgz").string(), (tmp / "other").string());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(tw::to_json(*r), tw::to_json(tw::InstallResult{false, "", std::string("解压成功但未找到 node 二进制文件")}));
  EXPECT_EQ(lines.log_lines().back(), "Node.js 安装完成: 未找到 node 二进制文件");
  // The caller's spelling of the folder is kept in the answer.
  write_archive(tmp / "n.tgz", ArchiveFormat::tar_gz, {file_item("node-linux/bin/node", "x", 0755)});
  // The trailing and doubled slashes in the given folder are kept as written in the returned
  // program path.
  auto kept = tw::silent_install_node(lines, (tmp / "n.tgz").string(), (tmp / "i").string() + "//tools/");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->path, (tmp / "i").string() + "//tools/node-linux/bin/node");
}

}  // namespace

namespace {

// No command writes into the program's own data folder, whatever destination it is given: the
// per-user key kept there is what makes a verified-installer record unforgeable.
TEST(OwnDataFolder, EveryCommandThatTakesADestinationRefusesIt) {
  TempHome h;
  const fs::path data = h.home() / ".local/share/TidewellTool";
  const std::string key(32, 'k');
  write_text(data / "update-key", key, 0600);
  // The archive's entries aim at the key both directly and through a TidewellTool/ prefix,
  // covering a destination that is the data folder and one that is its parent.
  std::vector<ArchiveItem> evil = {file_item("update-key", std::string(32, 'A')),
                                   file_item("TidewellTool/update-key", std::string(32, 'B'))};
  write_archive(h.root() / "evil.tgz", ArchiveFormat::tar_gz, evil);
  write_archive(h.root() / "evil.zip", ArchiveFormat::zip, evil);
  auto env = h.env();
  env["XDG_DATA_HOME"] = (h.home() / ".local/share").string();
  // Any 64-character hex text passes as a digest here, because the refusal is expected before any
  // download.
  const std::string digest(64, 'a');
  struct Case {
    std::string command;
    nlohmann::json args;
  } cases[] = {
      {"silent_install_node", {{"archivePath", (h.root() / "evil.tgz").string()}, {"installDir", data.string()}}},
      {"silent_install_node", {{"archivePath", (h.root() / "evil.zip").string()}, {"installDir", data.string() + "/."}}},
      // A destination holding the data folder: the archive could reach it.
      {"silent_install_node", {{"archivePath", (h.root() / "evil.zip").string()}, {"installDir", (data / "..").string()}}},
      {"silent_install_tidewell",
       {{"archivePath", (h.root() / "evil.tgz").string()}, {"installDir", data.string()}, {"nodePath", ""}}},
      // Below a file of the data folder that is not there yet: refused before any folder is made,
      // so the file can still be written later.
      {"silent_install_node",
       {{"archivePath", (h.root() / "evil.tgz").string()}, {"installDir", (data / "secure-store.json/x").string()}}},
      {"silent_install_tidewell",
       {{"archivePath", (h.root() / "evil.tgz").string()},
        {"installDir", (data / "secure-store.json/x").string()},
        {"nodePath", ""}}},
      {"download_to_file", {{"url", "http://127.0.0.1:1/k"}, {"destPath", (data / "update-key").string()}, {"step", 2}}},
      {"download_update",
       {{"url", "http://127.0.0.1:1/k"}, {"savePath", (data / "update-key").string()}, {"expectedSha256", digest}}},
      {"ensure_path_env", {{"dir", data.string()}}},
  };
  // Each case goes through the command layer as JSON; every case must fail with the refusal, leave
  // the key unchanged and leave update-key as the only entry, so no folder named secure-store.json
  // was made either.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto r = twtest::invoke(c.command, c.args.dump(), env);
    ASSERT_FALSE(r.ok()) << r.raw;
    EXPECT_THAT(r.error(), HasSubstr("不允许写入本程序的数据目录 "));
    EXPECT_EQ(read_text(data / "update-key"), key);
    EXPECT_EQ(tree_listing(data), std::vector<std::string>{"update-key"});
  }
}

}  // namespace
