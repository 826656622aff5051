// The configuration file commands, called directly in a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/agent/config.hpp"
#include "support/fake_tidewell.hpp"

namespace {

using namespace twtest;
using nlohmann::json;

// Each test gets its own temporary HOME. USERPROFILE is removed so that only that HOME can locate
// the configuration, which lives at .tidewell/tidewell.json inside it.
class ConfigFile : public ::testing::Test {
 protected:
  TempDir home{"tw-cli-cfg-"};
  ScopedEnv env{{"HOME", home.path().string()}, {"USERPROFILE", std::nullopt}};
  fs::path cfg() const { return home.path() / ".tidewell" / "tidewell.json"; }
  // Sorted names in the configuration's folder. Tests compare this with the single entry
  // tidewell.json to show that no temporary or spare file was left beside it.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cfg().parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes `content` and answers why a port change refused it; the file and its folder stay as they were.
  std::string refused_rewrite(const std::string& content) {
    write_text(cfg(), content);
    // 5000 is a valid port, so any refusal comes from the file's content and not from the
    // argument.
    auto r = tw::update_gateway_port(5000);
    if (r) {
      ADD_FAILURE() << "the rewrite took: " << content.substr(0, 60);
      return {};
    }
    EXPECT_EQ(read_text(cfg()), content);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"tidewell.json"});
    return r.error();
  }
};

// With no file and no folder, the rewrite creates both. The text is indented by two spaces with no
// trailing newline, the file is 0600 and the folder is 0700.
TEST_F(ConfigFile, NewFileHoldsOnlyThePortAndIsPrivate) {
  ASSERT_TRUE(tw::update_gateway_port(18790));
  EXPECT_EQ(read_text(cfg()), "{\n  \"gateway\": {\n    \"port\": 18790\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(cfg().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(tw::get_config_gateway_port(), 18790);
}

TEST_F(ConfigFile, RewriteKeepsEveryOtherKeySortedAndTheMode) {
  write_text(cfg(), R"({
  "zeta": {"b": 1, "a": [{"y": "中文 ✅", "x": null}]},
  "gateway": {"port": "old", "auth": {"token": "tok", "mode": "token"}, "bind": "loopback"},
  "models": {"providers": {"zai": {"apiKey": "k", "baseUrl": "u"}}},
  "dup": 1, "dup": 2,
  "f": 2.5
})");
  // A mode other than 0600 shows that the rewrite keeps the existing file's mode rather than
  // applying the new-file mode.
  fs::permissions(cfg(), fs::perms(0640), fs::perm_options::replace);
  ASSERT_TRUE(tw::update_gateway_port(4242));
  auto text = read_text(cfg());
  EXPECT_EQ(text,
            "{\n"
            "  \"dup\": 2,\n"
            "  \"f\": 2.5,\n"
            "  \"gateway\": {\n"
            "    \"auth\": {\n"
            "      \"mode\": \"token\",\n"
            "      \"token\": \"tok\"\n"
            "    },\n"
            "    \"bind\": \"loopback\",\n"
            "    \"port\": 4242\n"
            "  },\n"
            "  \"models\": {\n"
            "    \"providers\": {\n"
            "      \"zai\": {\n"
            "        \"apiKey\": \"k\",\n"
            "        \"baseUrl\": \"u\"\n"
            "      }\n"
            "    }\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      {\n"
            "        \"x\": null,\n"
            "        \"y\": \"中文 ✅\"\n"
            "      }\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
  EXPECT_EQ(fs::status(cfg()).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"tidewell.json"});  // no temporary left behind
}

// A top-level null and a gateway null are both replaced by objects, and the other keys survive.
TEST_F(ConfigFile, NullTopLevelAndNullGatewayBecomeObjects) {
  write_text(cfg(), "null");
  ASSERT_TRUE(tw::update_gateway_port(1000));
  EXPECT_EQ(json::parse(read_text(cfg())), json::parse(R"({"gateway":{"port":1000}})"));
  write_text(cfg(), R"({"gateway":null,"a":1})");
  ASSERT_TRUE(tw::update_gateway_port(1001));
  EXPECT_EQ(json::parse(read_text(cfg())), json::parse(R"({"a":1,"gateway":{"port":1001}})"));
}

TEST_F(ConfigFile, BadInputGivesTheTextAndChangesNothing) {
  struct Case {
    std::string content;
    std::string error_prefix;
  } cases[] = {
      {"{\"gateway\": ", "解析配置文件失败: "},
      // These files parsed: only their shape keeps the port out.
      {"[1, 2]", "无法写入端口: 配置文件的顶层不是 JSON 对象"},
      {"{\"gateway\": \"x\"}", "无法写入端口: 配置文件中的 gateway 不是 JSON 对象"},
      {"{\"gateway\": {\"port\": \"\xff\"}}", "读取配置文件失败: "},
  };
  // Each case is refused the same way by the check and by the rewrite, and the file is left byte
  // for byte. The \xff case parses as JSON but fails on reading, as text that is not valid UTF-8.
  for (const auto& c : cases) {
    write_text(cfg(), c.content);
    // The check before a port change answers what the rewrite would, and changes nothing either.
    auto check = tw::check_gateway_port_update(5000);
    ASSERT_FALSE(check) << c.content;
    auto r = tw::update_gateway_port(5000);
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(check.error(), r.error());
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    EXPECT_EQ(read_text(cfg()), c.content);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"tidewell.json"});
  }
  // The parse failure names line and column.
  write_text(cfg(), "{\n  \"a\": ,\n}");
  auto r = tw::update_gateway_port(5000);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("line 2"), std::string::npos) << r.error();

  fs::remove(cfg());
  // A folder where the file should be is reported with the OS text for EISDIR. It is neither
  // removed nor filled.
  fs::create_directories(cfg());
  auto dir = tw::update_gateway_port(5000);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "读取配置文件失败: 该路径是一个文件夹，不是文件（Is a directory (os error 21)）");
  EXPECT_TRUE(fs::is_directory(cfg()));
  EXPECT_TRUE(fs::is_empty(cfg()));
}

// The limit is 512 levels. All three readers refuse the deep file, though get_configured_model
// words its prefix differently ("解析配置失败").
TEST_F(ConfigFile, HostileNestingIsRefusedByEveryReaderAndChangesNothing) {
  // 20,000 levels were rewritten to hundreds of MB; deeper ones ended the process.
  std::string deep = "{\"gateway\":{},\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_EQ(refused_rewrite(deep), "解析配置文件失败: JSON 嵌套过深: 超过 512 层");
  auto token = tw::get_gateway_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "解析配置文件失败: JSON 嵌套过深: 超过 512 层");
  auto model = tw::get_configured_model();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "解析配置失败: JSON 嵌套过深: 超过 512 层");
}

// A FIFO, a symlink to /dev/zero and an oversized file are each refused before their content is
// read.
TEST_F(ConfigFile, OnlyARegularFileWithinTheSizeBoundIsRead) {
  fs::create_directories(cfg().parent_path());
  // A FIFO would hang every reader; a link to a device never ends; a huge file takes GBs.
  ASSERT_EQ(::mkfifo(cfg().c_str(), 0600), 0);
  auto fifo = tw::update_gateway_port(5000);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "读取配置文件失败: 不是普通文件");
  EXPECT_EQ(tw::get_gateway_token().error(), "无法读取配置文件 " + cfg().string() + ": 不是普通文件");
  EXPECT_EQ(tw::get_configured_model().error(), "读取配置失败: 不是普通文件");
  // When the file cannot be read, the port reader falls back to 18789 instead of reporting an
  // error.
  EXPECT_EQ(tw::get_config_gateway_port(), 18789);
  fs::remove(cfg());
  fs::create_symlink("/dev/zero", cfg());
  EXPECT_EQ(tw::update_gateway_port(5000).error(), "读取配置文件失败: 不是普通文件");
  // The link itself is left in place, not replaced by a rewritten regular file.
  EXPECT_TRUE(fs::is_symlink(cfg()));
  fs::remove(cfg());

  // The bound is lowered to 1024 bytes, so a file of about 2020 bytes exceeds it.
  ScopedEnv small({{"TIDEWELLTOOL_JSON_MAX_BYTES", "1024"}});
  std::string big = "{\"gateway\":{},\"pad\":\"" + std::string(2000, 'x') + "\"}";
  write_text(cfg(), big);
  EXPECT_EQ(tw::update_gateway_port(5000).error(), "读取配置文件失败: 文件过大，上限 1024 字节");
  EXPECT_EQ(read_text(cfg()), big);
}

// The integers are wider than 64 bits (the max value is 2^64−1). They must come back unchanged and
// not as rounded floats, with keys still sorted: big, f, gateway, max, neg.
TEST_F(ConfigFile, RewriteKeepsWholeNumbersPastSixtyFourBitsDigitForDigit) {
  write_text(cfg(), R"({"big": 123456789012345678901234567890, "neg": [-98765432109876543210987654321],)"
                    R"( "max": 18446744073709551615, "f": 1.5, "gateway": {"port": 1}})");
  ASSERT_TRUE(tw::update_gateway_port(18790));
  EXPECT_EQ(read_text(cfg()),
            "{\n  \"big\": 123456789012345678901234567890,\n  \"f\": 1.5,\n  \"gateway\": {\n    \"port\": 18790\n  },\n"
            "  \"max\": 18446744073709551615,\n  \"neg\": [\n    -98765432109876543210987654321\n  ]\n}");
}

TEST_F(ConfigFile, ANulByteIsRefusedInsteadOfEndingTheText) {
  // Found by fuzz_config_rewrite (its first two bytes are the port): the parser stopped at the NUL,
  // so the file read as {"a":1} and the rewrite dropped everything after it.
  const std::string content = fuzz_fixture("config_rewrite/nul-after-the-object").substr(2);
  // The NUL is the 9th byte counted from one: seven bytes of {"a":1}, then the newline, then \0.
  ASSERT_EQ(content, std::string("{\"a\":1}\n\0{\"b\":2}", 16));
  EXPECT_EQ(refused_rewrite(content), "解析配置文件失败: JSON 数据含有 NUL 字节 (第 9 字节)");
  // The same refused text gives no configured port.
  EXPECT_EQ(tw::read_configured_gateway_port(), std::nullopt);
}

// The check with no file succeeds but creates nothing. With a valid file it leaves the file and
// its folder untouched.
TEST_F(ConfigFile, TheCheckPassesWhereTheRewriteWouldAndWritesNothing) {
  // No file, not even its folder: the rewrite would create both, the check creates neither.
  ASSERT_TRUE(tw::check_gateway_port_update(5000));
  EXPECT_FALSE(fs::exists(cfg().parent_path()));
  const std::string content = R"({"gateway": {"port": 1, "auth": {"token": "t"}}})";
  write_text(cfg(), content);
  ASSERT_TRUE(tw::check_gateway_port_update(5000));
  EXPECT_EQ(read_text(cfg()), content);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"tidewell.json"});
  // The check applies the same 1-65535 range as the rewrite.
  EXPECT_EQ(tw::check_gateway_port_update(0).error(), "端口号无效: 0，请输入 1-65535 之间的端口");
  // A file cut short: the damage shows before anything is stopped.
  write_text(cfg(), content.substr(0, 20));
  EXPECT_TRUE(tw::check_gateway_port_update(5000).error().starts_with("解析配置文件失败: "));
}

// An invalid port is refused before any file or folder is created.
TEST_F(ConfigFile, PortZeroIsRefusedWithoutTouchingTheFile) {
  auto r = tw::update_gateway_port(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "端口号无效: 0，请输入 1-65535 之间的端口");
  EXPECT_FALSE(fs::exists(cfg()));
}

// A missing file is an error for the token reader but not for the model reader (no model) or the
// auth check (false).
TEST_F(ConfigFile, TokenModelAndAuth) {
  auto missing = tw::get_gateway_token();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法读取配置文件 " + cfg().string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(tw::get_configured_model().value(), std::nullopt);
  EXPECT_EQ(tw::is_ai_auth_configured().value(), false);

  write_text(cfg(), R"({"gateway":{"auth":{"token":""}},"models":{"providers":{
    "zeta":{"apiKey":"kz","baseUrl":"uz","models":[{"id":"mz"}]},
    "alpha":{"apiKey":"ka","baseUrl":5}}}})");
  // An empty token string is still a token.
  EXPECT_EQ(tw::get_gateway_token().value(), "");
  auto m = tw::get_configured_model().value();
  ASSERT_TRUE(m);
  // Provider "alpha" is picked, though it is written after "zeta". Its numeric baseUrl and absent
  // models list come back as empty strings.
  EXPECT_EQ(tw::to_json(*m).dump(), R"({"apiKey":"ka","baseUrl":"","modelId":""})");
  EXPECT_EQ(tw::is_ai_auth_configured().value(), true);

  write_text(cfg(), R"({"gateway":{"auth":{"token":7}},"models":{"providers":{}}})");
  // A token that is not a string counts as no token.
  EXPECT_EQ(tw::get_gateway_token().error(), "配置文件中未找到 gateway token");
  EXPECT_EQ(tw::get_configured_model().value(), std::nullopt);
  EXPECT_EQ(tw::is_ai_auth_configured().value(), false);
  // A provider in the agent's models.json alone makes AI auth count as configured.
  write_text(home.path() / ".tidewell/agents/main/agent/models.json", R"({"providers":{"p":{}}})");
  EXPECT_EQ(tw::is_ai_auth_configured().value(), true);

  write_text(cfg(), "{oops");
  EXPECT_TRUE(tw::get_configured_model().error().starts_with("解析配置失败: "));
  EXPECT_TRUE(tw::get_gateway_token().error().starts_with("解析配置文件失败: "));
  // Malformed tidewell.json fails the model and token readers with different prefixes, while the
  // auth check still answers true.
  EXPECT_EQ(tw::is_ai_auth_configured().value(), true);  // falls through to models.json
}

// With neither HOME nor USERPROFILE set, every command fails with the same message, and only the
// port reader falls back to 18789.
TEST(ConfigFileNoHome, CommandsNeedAHome) {
  ScopedEnv env({{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
  EXPECT_EQ(tw::update_gateway_port(1).error(), "无法获取 HOME 目录");
  EXPECT_EQ(tw::get_gateway_token().error(), "无法获取 HOME 目录");
  EXPECT_EQ(tw::get_configured_model().error(), "无法获取 HOME 目录");
  EXPECT_EQ(tw::is_ai_auth_configured().error(), "无法获取 HOME 目录");
  EXPECT_EQ(tw::get_config_gateway_port(), 18789);
}

}  // namespace

namespace {

TEST_F(ConfigFile, WithoutAConfiguredPortTheSettingDecides) {
  struct Case {
    std::optional<std::string> setting;
    std::uint16_t port;
  } cases[] = {{std::nullopt, 18789}, {"40123", 40123}, {"0", 18789}, {"65536", 18789}, {"12ab", 18789}, {" 4000", 18789}};
  for (const auto& c : cases) {
    ScopedEnv s({{"TIDEWELLTOOL_GATEWAY_PORT", c.setting}});
    EXPECT_EQ(tw::read_gateway_port(), c.port) << c.setting.value_or("(unset)");
  }
  // A configured port wins over the setting.
  ScopedEnv s({{"TIDEWELLTOOL_GATEWAY_PORT", "40123"}});
  ASSERT_TRUE(tw::update_gateway_port(18790));
  EXPECT_EQ(tw::read_gateway_port(), 18790);
}

}  // namespace
