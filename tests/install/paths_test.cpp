// The user's PATH in the registry stand-in and in this process, and program lookups on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/install/paths.hpp"
#include "install_support.hpp"
#include "platform/registry.hpp"

namespace {

using namespace twinst;
using tw::platform::Hive;
using tw::platform::RegType;
using tw::platform::RegValue;

// path_value_with returns the new value, or none when an equal entry is already there; entries
// compare after trimming spaces, dropping trailing separators and Unicode lower-casing, but
// slashes and %VAR% references are compared as written, and a prefix such as /opt/a is not equal
// to /opt/a/b.
TEST(UserPathValue, AddsUnlessAnEqualEntryIsThere) {
  struct Case {
    const char* old_value;
    const char* dir;
    std::optional<std::string> expected;  // none: already there
  } cases[] = {
      {"C:\\A;D:\\Tools\\", "d:\\tools", std::nullopt},
      {"C:\\A;  D:\\Tools\\  ;C:\\B", "d:\\tools", std::nullopt},
      {"C:\\A;;", "D:\\x", "C:\\A;D:\\x"},
      {";;", "D:\\x", ";D:\\x"},
      {"", "D:\\x", "D:\\x"},
      {"D:/x", "D:\\x", "D:/x;D:\\x"},  // slashes are not unified
      {"%USERPROFILE%\\bin", "C:\\Users\\u\\bin", "%USERPROFILE%\\bin;C:\\Users\\u\\bin"},  // no expansion
      {"/home/u/kvztidewell/tools/node-x/bin/", "/home/u/kvztidewell/tools/node-x/bin", std::nullopt},
      {"/opt/ÄÖ Ü/bin", "/opt/äö ü/bin", std::nullopt},  // Unicode lower case
      {"/opt/a", "/opt/a/b", "/opt/a;/opt/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::path_value_with(c.old_value, c.dir), c.expected) << c.old_value << " + " << c.dir;
}

TEST(UserPathValue, UnicodeLowerCase) {
  // ß keeps its form, capital sigma always becomes σ, even at the end of a word, and CJK text is
  // unchanged.
  EXPECT_EQ(tw::unicode_lower("ABC Äß ΣΑΣ Кот 用户"), "abc äß σασ кот 用户");
  // Surrounding spaces and every trailing backslash go, and the rest is lower-cased.
  EXPECT_EQ(tw::normalize_path_entry("  C:\\Program Files\\Node\\\\  "), "c:\\program files\\node");
}

// The store is files under a temporary registry folder, and PATH is fixed; additions to PATH are
// recorded for this process outside the environment, so they are cleared before and after each
// test to keep them from leaking into the next.
class UserPathStore : public ::testing::Test {
 protected:
  TempDir tmp{"tw-path-"};
  std::optional<ScopedEnv> env;
  void SetUp() override {
    fs::create_directories(tmp / "registry");
    env.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"TIDEWELLTOOL_REGISTRY_DIR", (tmp / "registry").string()}, {"PATH", "/usr/bin:/bin"}});
    tw::clear_path_additions();
  }
  void TearDown() override { tw::clear_path_additions(); }
  // Flattens the read's two layers, so a failed read and a missing value both give none.
  std::optional<RegValue> stored() {
    auto v = tw::platform::read_registry_value(Hive::current_user, "Environment", "Path");
    return v ? *v : std::nullopt;
  }
  // Creates the Environment key first, then writes Path with the given value type.
  void store(const std::string& text, RegType type) {
    ASSERT_TRUE(tw::platform::create_registry_key(Hive::current_user, "Environment").has_value());
    ASSERT_TRUE(
        tw::platform::write_registry_value(Hive::current_user, "Environment", "Path", RegValue::string(text, type)));
  }
};

TEST_F(UserPathStore, MissingValueBecomesThePlainDirectoryAndProcessPathGetsItFirst) {
  RecordingSink sink;
  const std::string dir = (tmp / "用户 目录/bin").string();
  auto r = tw::add_to_user_path(sink, dir);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->text, dir);
  // With no earlier value, the stored type is plain sz.
  EXPECT_EQ(stored()->type, RegType::sz);
  EXPECT_EQ(tw::current_path_env(), dir + ":/usr/bin:/bin");
  EXPECT_EQ(sink.log_lines(), std::vector<std::string>{"已将 " + dir + " 添加到用户 PATH 环境变量 ✅"});
}

// Other threads read the environment (libcurl, child start-up) while a deployment adds its folder:
// the addition reaches this program's children, and the process environment is never written.
TEST_F(UserPathStore, AdditionGoesToChildrenWithoutWritingTheProcessEnvironment) {
  RecordingSink sink;
  const std::string dir = (tmp / "node/bin").string();
  ASSERT_TRUE(tw::add_to_user_path(sink, dir).value());
  // getenv still shows the PATH from SetUp, while the child started by run_process sees the added
  // folder first.
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");
  tw::ProcessSpec printenv;
  printenv.program = "printenv";
  printenv.args = {"PATH"};
  auto out = tw::run_process(printenv);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->out, dir + ":/usr/bin:/bin\n");
  // A second folder goes first; the first is not added twice.
  ASSERT_TRUE(tw::add_to_user_path(sink, "/opt/other").value());
  EXPECT_FALSE(tw::add_to_user_path(sink, dir).value());
  EXPECT_EQ(tw::current_path_env(), "/opt/other:" + dir + ":/usr/bin:/bin");
  // Lookups on PATH still find programs in the original folders.
  EXPECT_EQ(tw::find_in_path("printenv"), "/usr/bin/printenv");
}

TEST_F(UserPathStore, ExpandableValueStaysExpandable) {
  store("%USERPROFILE%\\bin;C:\\A;", RegType::expand_sz);
  RecordingSink sink;
  ASSERT_TRUE(tw::add_to_user_path(sink, "/opt/node/bin").value());
  // The stored value ends in ";", and the new entry is appended without an extra separator; the
  // expandable type is kept.
  EXPECT_EQ(stored()->text, "%USERPROFILE%\\bin;C:\\A;/opt/node/bin");
  EXPECT_EQ(stored()->type, RegType::expand_sz);
}

TEST_F(UserPathStore, EqualEntryChangesNothing) {
  store("/opt/a;/OPT/Node/bin/", RegType::expand_sz);
  RecordingSink sink;
  auto r = tw::add_to_user_path(sink, "/opt/node/bin");
  ASSERT_TRUE(r.has_value());
  // The stored entry differs only in case and a trailing slash, so nothing changes in the store or
  // in the process PATH, and the call returns false.
  EXPECT_FALSE(*r);
  EXPECT_EQ(stored()->text, "/opt/a;/OPT/Node/bin/");
  EXPECT_EQ(tw::current_path_env(), "/usr/bin:/bin");
  EXPECT_EQ(sink.log_lines(), std::vector<std::string>{"PATH 中已包含 /opt/node/bin，无需重复添加"});
}

TEST_F(UserPathStore, ProcessPathThatContainsTheTextStaysAsItIs) {
  ScopedEnv path({{"PATH", "/x/tools2:/usr/bin"}});
  RecordingSink sink;
  ASSERT_TRUE(tw::add_to_user_path(sink, "/x/tools").value());
  // On the process side, an entry that merely contains the folder's text (/x/tools2) counts as
  // present, while the store compares whole entries and still gets /x/tools.
  EXPECT_EQ(tw::current_path_env(), "/x/tools2:/usr/bin");
  EXPECT_EQ(stored()->text, "/x/tools");
}

TEST_F(UserPathStore, UnwritableStoreIsReported) {
  write_text(tmp / "blocked", "a file where the store's folder should be");
  ScopedEnv reg({{"TIDEWELLTOOL_REGISTRY_DIR", (tmp / "blocked/registry").string()}});
  RecordingSink sink;
  auto r = tw::add_to_user_path(sink, "/opt/x");
  ASSERT_FALSE(r.has_value());
  // The registry folder lies below a regular file, so opening the key fails; the process PATH is
  // left unchanged.
  EXPECT_THAT(r.error(), ::testing::StartsWith("打开注册表 HKCU\\Environment 失败: "));
  EXPECT_EQ(tw::current_path_env(), "/usr/bin:/bin");
}

TEST_F(UserPathStore, EnsurePathEnvWantsAnExistingDirectoryAndAddsItsCanonicalForm) {
  RecordingSink sink;
  write_text(tmp / "file.txt", "x");
  // A file and a missing path are both refused with the same message, and nothing is stored.
  EXPECT_EQ(tw::ensure_path_env(sink, (tmp / "file.txt").string()).error(), "目录不存在: " + (tmp / "file.txt").string());
  EXPECT_EQ(tw::ensure_path_env(sink, (tmp / "missing").string()).error(), "目录不存在: " + (tmp / "missing").string());
  EXPECT_FALSE(stored().has_value());
  fs::create_directories(tmp / "真的 dir");
  fs::create_directory_symlink(tmp / "真的 dir", tmp / "link");
  // The symlink given with a trailing slash is stored as the canonical path of its target; a
  // second call with the real folder finds it already present and returns false.
  ASSERT_TRUE(tw::ensure_path_env(sink, (tmp / "link").string() + "/").value());
  EXPECT_EQ(stored()->text, fs::canonical(tmp / "真的 dir").string());
  EXPECT_FALSE(tw::ensure_path_env(sink, (tmp / "真的 dir").string()).value());
}

TEST(FindInPath, FirstExecutableInPathOrderAndTheShim) {
  TempDir tmp("tw-path-");
  write_text(tmp / "a/node", "not executable", 0644);
  write_text(tmp / "b/node", "#!/bin/sh\n", 0755);
  write_text(tmp / "c/node", "#!/bin/sh\n", 0755);
  fs::create_directories(tmp / "d/tidewell");  // a folder is no program
  write_text(tmp / "e/tidewell", "#!/bin/sh\n", 0755);
  // The empty entry from "::" is skipped; a/node is not executable and d/tidewell is a folder, so
  // b/node is the first match and c/node is never reached.
  ScopedEnv path({{"PATH", (tmp / "a").string() + "::" + (tmp / "b").string() + ":" + (tmp / "c").string() + ":" +
                               (tmp / "d").string() + ":" + (tmp / "e").string()}});
  EXPECT_EQ(tw::find_in_path("node"), (tmp / "b/node").string());
  EXPECT_FALSE(tw::find_in_path("nothing-like-this").has_value());
  // With no folder given, the shim is looked up on PATH; a given folder holding the shim wins, and
  // one without it (b) falls back to PATH.
  EXPECT_EQ(tw::resolve_cli_shim(std::nullopt), (tmp / "e/tidewell").string());
  write_text(tmp / "rt/bin/tidewell", "#!/bin/sh\n", 0755);
  EXPECT_EQ(tw::resolve_cli_shim((tmp / "rt/bin").string()), (tmp / "rt/bin/tidewell").string());
  EXPECT_EQ(tw::resolve_cli_shim((tmp / "b").string()), (tmp / "e/tidewell").string());
  // With PATH unset, lookups find nothing.
  ScopedEnv none({{"PATH", std::nullopt}});
  EXPECT_FALSE(tw::find_in_path("node").has_value());
}

}  // namespace
