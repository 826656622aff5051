// The device identifier: the cache, the companion library beside the executable, and its failures.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/account/device.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;
using tw::member::obtain_device_id_from;
using tw::member::read_cached_device_id;

// The identifier the "normal" test library yields in these tests: 32 uppercase hex characters.
const std::string kFilled = "000102030405060708090A0B0C0D0E0F";

// Each test library variant sits in its own directory under the build tree, all under the same
// file name.
fs::path test_library(const std::string& which) {
  return fs::path(TW_BINARY_DIR) / "test-vorsk" / which / tw::member::DEVICE_LIBRARY_FILE;
}

std::string slurp(const fs::path& p) {
  auto r = tw::read_file(p);
  // Yields a marker instead of failing, so a missing cache shows up as a mismatch in the
  // comparison.
  return r ? *r : std::string("<unreadable>");
}

void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The environment points USERPROFILE at profile, which puts the cache at profile/.tidewell/vorsk.
// library_calls counts the lines of call_log, one per call into a test library, as these tests
// expect.
class DeviceId : public testing::Test {
 protected:
  // A profile whose path holds blanks and Chinese characters, and a directory standing in for the
  // executable's, holding one of the test libraries.
  twtest::TempDir root{"tw-vorsk-"};
  fs::path profile = root / "用户 profile";
  fs::path libdir = root / "app dir";
  fs::path cache = profile / ".tidewell" / "vorsk";
  fs::path call_log = root / "calls.log";
  twtest::ScopedEnv env{{"USERPROFILE", profile.string()}, {"VORSK_TEST_CALL_LOG", call_log.string()}};

  void SetUp() override {
    fs::create_directories(profile);
    fs::create_directories(libdir);
  }
  void install(const std::string& which) {
    // A new file each time, never rewritten in place under a mapping.
    fs::remove(libdir / tw::member::DEVICE_LIBRARY_FILE);
    // copy_file without options fails when the target exists, which is another reason the remove
    // above comes first.
    fs::copy_file(test_library(which), libdir / tw::member::DEVICE_LIBRARY_FILE);
  }
  int library_calls() {
    std::ifstream in(call_log);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
};

TEST_F(DeviceId, AskTheLibraryOnceThenUseTheCache) {
  install("normal");
  EXPECT_EQ(obtain_device_id_from(libdir), kFilled);
  EXPECT_EQ(slurp(cache), kFilled);
  // The cache is written readable and writable by its owner only.
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(library_calls(), 1);
  // The cache answers now, even with no library anywhere (it is not loaded).
  EXPECT_EQ(obtain_device_id_from(root / "no such dir"), kFilled);
  EXPECT_EQ(library_calls(), 1);
}

TEST_F(DeviceId, ValidCachesAreReturnedAsStoredWithoutTheLibrary) {
  const std::string lower = "abcdef0123456789abcdef0123456789";
  // Surrounding blanks, including the ideographic space U+3000, are trimmed from the returned
  // value but left in the file. Lowercase hex is accepted as it is.
  for (const std::string& content : {kFilled + "\n", "  " + kFilled + " \t", "\u3000" + kFilled, lower}) {
    put(cache, content);
    auto id = obtain_device_id_from(libdir);  // libdir holds no library
    ASSERT_TRUE(id.has_value()) << content << ": " << id.error();
    EXPECT_EQ(*id, std::string(tw::trim(content)));
    EXPECT_EQ(read_cached_device_id(), *id);
    EXPECT_EQ(slurp(cache), content) << "a valid cache is not rewritten";
  }
  EXPECT_EQ(library_calls(), 0);
}

TEST_F(DeviceId, InvalidCachesAreReplacedFromTheLibrary) {
  install("normal");
  // Too short, too long, a non-hex letter, a byte that is not valid UTF-8, and empty; each makes
  // the cache invalid.
  const std::string bad_cases[] = {kFilled.substr(1), kFilled + "0", "G" + kFilled.substr(1), kFilled.substr(0, 31) + "\xff",
                                   ""};
  for (const auto& bad : bad_cases) {
    put(cache, bad);
    EXPECT_FALSE(read_cached_device_id().has_value());
    EXPECT_EQ(obtain_device_id_from(libdir), kFilled);
    EXPECT_EQ(slurp(cache), kFilled);
  }
  // Each invalid case costs exactly one library call.
  EXPECT_EQ(library_calls(), int(std::size(bad_cases)));
}

TEST_F(DeviceId, LibraryFailuresAnswerTheirTexts) {
  const std::string lib = (libdir / tw::member::DEVICE_LIBRARY_FILE).string();
  // With no file present, the error lists the single path searched.
  EXPECT_EQ(obtain_device_id_from(libdir).error(), "找不到 vorsk.dll，已搜索: " + lib);

  put(lib, "not a shared object");  // a file, but no library
  auto broken = obtain_device_id_from(libdir);
  EXPECT_TRUE(broken.error().starts_with("加载 vorsk.dll 失败 (" + lib + "): ")) << broken.error();

  install("no_export");
  auto missing = obtain_device_id_from(libdir);
  EXPECT_TRUE(missing.error().starts_with("获取 VORSKGetIdentify 符号失败: ")) << missing.error();
  EXPECT_NE(missing.error().find("VORSKGetIdentify"), std::string::npos);

  install("negative");
  // The library's negative code is reported in decimal. The earlier failures never reached the
  // entry point, so this is the only logged call.
  EXPECT_EQ(obtain_device_id_from(libdir).error(), "VORSKGetIdentify 返回错误码: -2147483648");
  EXPECT_FALSE(fs::exists(cache)) << "a failing library leaves no cache";
  EXPECT_EQ(library_calls(), 1);
}

TEST_F(DeviceId, ASuccessCodeWithoutBytesGivesZeros) {
  install("silent_success");  // returns 1, writes nothing
  // A success code with no bytes written still gives 32 '0' characters, not an error.
  EXPECT_EQ(obtain_device_id_from(libdir), std::string(32, '0'));
}

TEST_F(DeviceId, CacheWriteFailuresOnlyReachStandardError) {
  install("normal");
  {
    // nullopt unsets the variable, so no cache path can be formed. The identifier is still
    // returned and only standard error is told.
    twtest::ScopedEnv no_profile({{"USERPROFILE", std::nullopt}, {"HOME", std::nullopt}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(obtain_device_id_from(libdir), kFilled);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vorsk] 写入缓存失败: 无法确定缓存路径\n");
    EXPECT_EQ(tw::member::read_cached_device_id(), std::nullopt);
  }
  // A file where the cache directory belongs.
  put(profile / ".tidewell", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(obtain_device_id_from(libdir), kFilled);
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("[vorsk] 写入缓存失败: 创建目录失败: "));
}

TEST_F(DeviceId, TheCacheLivesUnderUserProfileElseHome) {
  EXPECT_EQ(tw::member::device_id_cache_path(), cache);
  // An empty USERPROFILE counts as absent and HOME is used instead.
  twtest::ScopedEnv empty_profile({{"USERPROFILE", ""}, {"HOME", (root / "home").string()}});
  EXPECT_EQ(tw::member::device_id_cache_path(), root / "home" / ".tidewell" / "vorsk");
  // A relative HOME gives no cache path at all.
  twtest::ScopedEnv relative({{"HOME", "relative/home"}});
  EXPECT_EQ(tw::member::device_id_cache_path(), std::nullopt);
}

TEST_F(DeviceId, CommandsUseTheLibraryBesideTheExecutable) {
  // The harness sits in the build directory beside the project's own libvorsk.so.
  std::map<std::string, std::string> env = {{"USERPROFILE", profile.string()}};
  auto cached = twtest::invoke("get_cached_vorsk", "{}", env);
  EXPECT_EQ(cached.answer, (nlohmann::json{{"ok", nullptr}})) << cached.raw;

  auto first = twtest::invoke("generate_vorsk", "{}", env);
  ASSERT_TRUE(first.ok()) << first.raw;
  std::string id = first.answer["ok"];
  EXPECT_TRUE(tw::is_hex_digest(id, 32));
  EXPECT_EQ(id, slurp(cache));
  // The identifier from the real library is uppercase hex, like kFilled.
  for (char c : id) EXPECT_FALSE(c >= 'a' && c <= 'f');
  EXPECT_EQ(twtest::invoke("get_device_id", "{}", env).answer["ok"], id);
  EXPECT_EQ(twtest::invoke("get_cached_vorsk", "{}", env).answer["ok"], id);

  // Stable for the machine: a fresh profile gets the same identifier from the library.
  fs::remove(cache);
  EXPECT_EQ(twtest::invoke("generate_vorsk", "{}", env).answer["ok"], id);
}

}  // namespace
