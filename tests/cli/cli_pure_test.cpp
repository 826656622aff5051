// The pure pieces: doctor classification, onboarding arguments and markers, port rules, the
// configuration layout, the listener table parser and the log-line helpers.
#include <gtest/gtest.h>

#include "commands/agent/config.hpp"
#include "commands/agent/doctor.hpp"
#include "commands/agent/onboard.hpp"
#include "commands/agent/runner.hpp"
#include "platform/net.hpp"
#include "support/fake_tidewell.hpp"
#include "support/waits.hpp"

namespace {

using namespace twtest;
using nlohmann::json;

// Each line is matched by substring against rules tried in a fixed order, and the first hit
// decides. Matching ignores case, as "FAILED" and "ERROR" show. The "ok" pass rule comes before
// the error rule, so "token error" passes. The pass rule also comes before the warn rule, so
// "PASSED with warnings" passes. A line that matches nothing is a pass.
TEST(DoctorClassification, FirstMatchingRuleWins) {
  struct Case {
    const char* line;
    const char* status;
  } cases[] = {
      {"Config OK", "pass"},
      {"✗ missing config", "fail"},
      {"Warning: old node", "warn"},
      {"Skipped plugins", "warn"},
      {"Doctor summary", "pass"},
      {"token error", "pass"},         // "ok" inside "token" comes first
      {"broken link", "pass"},         // "ok" inside "broken"
      {"❌ gateway", "fail"},
      {"✅ all good", "pass"},
      {"✓ node 22", "pass"},
      {"⚠ disk low", "warn"},
      {"Port check FAILED", "fail"},
      {"PASSED with warnings", "pass"},
      {"Unexpected ERROR", "fail"},
      {"O\xE2\x84\xAA error", "pass"},  // the Kelvin sign lower-cases to "k": "ok" before "error"
      {"plain line", "pass"},
  };
  // Streaming the line into the failure message names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(tw::classify_doctor_line(c.line), c.status) << c.line;
}

TEST(DoctorFindings, LinesOrderEmptyOutputAndEscapes) {
  // The output has four non-blank lines. Each is trimmed at both ends, loses its colour escapes
  // and a trailing CR, and becomes one finding in input order. Blank lines are dropped.
  auto f = tw::doctor_findings("Config OK\n  ✗ missing config  \n\n\x1b[33mWarning: old node\x1b[0m\n\nSkipped plugins\r\n", 1);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[1].check, "✗ missing config");
  EXPECT_EQ(f[1].status, "fail");
  EXPECT_EQ(f[2].check, "Warning: old node");
  EXPECT_EQ(f[2].message, f[2].check);
  EXPECT_EQ(f[3].check, "Skipped plugins");

  // With no non-blank line, one synthetic finding stands for the whole command. Its status follows
  // the exit code: 0 gives pass and 1 gives fail.
  auto none_ok = tw::doctor_findings("\n", 0);
  ASSERT_EQ(none_ok.size(), 1u);
  EXPECT_EQ(tw::to_json(none_ok[0]).dump(), R"({"check":"doctor 命令","status":"pass","message":"检查通过"})");
  auto none_bad = tw::doctor_findings("\n", 1);
  EXPECT_EQ(tw::to_json(none_bad[0]).dump(), R"({"check":"doctor 命令","status":"fail","message":"检查失败"})");

  // A line that is only an escape sequence is not blank before stripping: an empty finding.
  auto esc = tw::doctor_findings("\x1b[0m\n", 0);
  ASSERT_EQ(esc.size(), 1u);
  EXPECT_EQ(esc[0].check, "");
  EXPECT_EQ(esc[0].status, "pass");
}

TEST(OnboardArguments, Table) {
  // In the fixed argument list, index 6 holds the auth choice, right after "--auth-choice".
  const std::vector<std::string> base = {"onboard", "--non-interactive", "--accept-risk", "--mode", "local",
                                         "--auth-choice", "X", "--gateway-port", "18789", "--gateway-bind",
                                         "loopback", "--daemon-runtime", "node", "--skip-skills"};
  // Builds the expected list: the choice goes at index 6, then "--install-daemon" if requested,
  // then the provider-specific tail.
  auto with = [&](std::string choice, std::vector<std::string> tail, bool daemon = false) {
    auto v = base;
    v[6] = choice;
    if (daemon) v.push_back("--install-daemon");
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  struct Case {
    tw::OnboardRequest req;
    std::vector<std::string> expected;
  };
  // api_key is optional. Unset means no key flags at all, while an empty string is still passed,
  // as the last case shows.
  auto req = [](std::string choice, std::optional<std::string> key, bool daemon = false) {
    tw::OnboardRequest r;
    r.auth_choice = choice;
    r.api_key = key;
    r.install_daemon = daemon;
    return r;
  };
  tw::OnboardRequest custom_no_key = req("custom-api-key", std::nullopt);
  custom_no_key.base_url = "https://llm.example.invalid/v1";
  tw::OnboardRequest custom_full = req("custom-api-key", "K1");
  custom_full.base_url = "https://u";
  custom_full.model_id = "m";
  custom_full.compatibility = "openai";
  // The "skip" choice drops a given key. A key goes under the provider's flag, so zai-coding-cn
  // uses --zai-api-key, followed by "--secret-input-mode plaintext". Custom options follow in the
  // order key, base URL, model id, compatibility.
  Case cases[] = {
      {req("skip", "secret"), with("skip", {})},
      {req("zai-coding-cn", "K"), with("zai-coding-cn", {"--zai-api-key", "K", "--secret-input-mode", "plaintext"})},
      {req("zai-api-key", std::nullopt), with("zai-api-key", {})},
      {custom_no_key, with("custom-api-key", {"--custom-base-url", "https://llm.example.invalid/v1"})},
      {custom_full, with("custom-api-key", {"--custom-api-key", "K1", "--secret-input-mode", "plaintext",
                                            "--custom-base-url", "https://u", "--custom-model-id", "m",
                                            "--custom-compatibility", "openai"})},
      {req("moonshot-api-key", "K"), with("moonshot-api-key", {"--moonshot-api-key", "K", "--secret-input-mode", "plaintext"})},
      {req("moonshot-api-key", std::nullopt), with("moonshot-api-key", {})},
      {req("zai-api-key", "K", true), with("zai-api-key", {"--zai-api-key", "K", "--secret-input-mode", "plaintext"}, true)},
      {req("zai-api-key", "", false), with("zai-api-key", {"--zai-api-key", "", "--secret-input-mode", "plaintext"})},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::onboard_arguments(c.req), c.expected) << c.req.auth_choice;
}

// The markers are matched without regard to case and anywhere in the text. The two streams are
// searched together, so "gateway" on stdout and "websocket" on stderr match while either word
// alone does not. Other errors, and empty output, do not count as saved.
TEST(OnboardMarkers, CountsAsSavedTable) {
  struct Case {
    const char* out;
    const char* err;
    bool saved;
  } cases[] = {
      {"", "Error: gateway closed (1000)", true},
      {"", "code 21006x", true},  // "1006" anywhere
      {"ABNORMAL CLOSURE", "", true},
      {"", "no close reason", true},
      {"", "WebSocket to the Gateway failed", true},
      {"gateway", "websocket", true},  // across stdout and stderr
      {"", "Error: invalid API key", false},
      {"gateway unreachable", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::onboard_output_counts_as_saved(c.out, c.err), c.saved) << c.out << "|" << c.err;
}

// gateway_port_from_config gives only the port. configured_port_of also tells a damaged value
// apart: an integer 1..65535 or a string of plain decimal digits is accepted. Leading zeros,
// spaces, hex, fractions, booleans and arrays are refused. Out-of-range values are refused rather
// than wrapped, since 70000 - 65536 = 4464. Null or a missing key at any level is simply no port,
// while a non-object gateway or a non-object top level (other than null) is damaged.
TEST(GatewayPort, ReadingRules) {
  // `damaged`: the start of the reason the value is no port; empty when it is one or none is set.
  struct Case {
    const char* doc;
    std::optional<std::uint16_t> port;
    const char* damaged;
  } cases[] = {
      {R"({"gateway":{"port":18790}})", 18790, ""},
      {R"({"gateway":{"port":65535}})", 65535, ""},
      {R"({"gateway":{"port":1}})", 1, ""},
      // A port written as text by hand is that port.
      {R"({"gateway":{"port":"18790"}})", 18790, ""},
      {R"({"gateway":{"port":"123"}})", 123, ""},
      {R"({})", std::nullopt, ""},
      {R"(null)", std::nullopt, ""},
      {R"({"gateway":{}})", std::nullopt, ""},
      {R"({"gateway":null})", std::nullopt, ""},
      {R"({"gateway":{"port":null}})", std::nullopt, ""},
      {R"({"gateway":{"port":70000}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: 70000"},  // not 4464
      {R"({"gateway":{"port":-1}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: -1"},
      {R"({"gateway":{"port":18789.5}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: 18789.5"},
      {R"({"gateway":{"port":0}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: 0"},
      {R"({"gateway":{"port":true}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: true"},
      {R"({"gateway":{"port":"abc"}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: \"abc\""},
      {R"({"gateway":{"port":""}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: \"\""},
      {R"({"gateway":{"port":" 80"}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口"},
      {R"({"gateway":{"port":"0x50"}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口"},
      {R"({"gateway":{"port":"70000"}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口"},
      {R"({"gateway":{"port":"000080"}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口"},
      {R"({"gateway":{"port":[1]}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: [1]"},
      {R"({"gateway":5})", std::nullopt, "gateway 不是 JSON 对象"},
      {R"([1,2])", std::nullopt, "顶层不是 JSON 对象"},
  };
  for (const auto& c : cases) {
    const json doc = json::parse(c.doc);
    EXPECT_EQ(tw::gateway_port_from_config(doc), c.port) << c.doc;
    auto read = tw::configured_port_of(doc);
    // An empty `damaged` means the reader must succeed with exactly the expected port. Otherwise
    // it must fail with a reason starting with that text.
    if (*c.damaged == '\0') {
      EXPECT_TRUE(read && *read == c.port) << c.doc;
    } else {
      ASSERT_FALSE(read) << c.doc;
      EXPECT_TRUE(read.error().starts_with(c.damaged)) << c.doc << " -> " << read.error();
    }
  }
  // A long value is shown cut short.
  auto long_value = tw::configured_port_of(json::parse(R"({"gateway":{"port":")" + std::string(500, '9') + "\"}}"));
  ASSERT_FALSE(long_value);
  EXPECT_LT(long_value.error().size(), 120u);
}

// The file lives at HOME/.tidewell/tidewell.json. read_gateway_port falls back to 18789 for a
// missing file, bad JSON, invalid UTF-8 or a directory in its place, and a leading UTF-8 byte
// order mark is skipped.
TEST(GatewayPort, FileStatesFallBackToDefault) {
  TempDir home;
  ScopedEnv env({{"HOME", home.path().string()}});
  auto cfg = home.path() / ".tidewell" / "tidewell.json";
  EXPECT_EQ(tw::read_gateway_port(), 18789);  // missing
  write_text(cfg, "{not json");
  EXPECT_EQ(tw::read_gateway_port(), 18789);
  write_text(cfg, "{\"gateway\":{\"port\":\"\xff\"}}");  // not UTF-8
  EXPECT_EQ(tw::read_gateway_port(), 18789);
  write_text(cfg, "\xEF\xBB\xBF{\"gateway\":{\"port\":4321}}");  // a BOM is accepted
  EXPECT_EQ(tw::read_gateway_port(), 4321);
  fs::remove(cfg);
  fs::create_directories(cfg);  // a directory
  EXPECT_EQ(tw::read_gateway_port(), 18789);
  // For a directory in place of the file, the optional reader reports no configured port rather
  // than the default.
  EXPECT_EQ(tw::read_configured_gateway_port(), std::nullopt);
}

// The commands that act on the gateway tell a missing file or port (the default applies) from a
// file that cannot say which port (damaged).
TEST(GatewayPort, SettingTellsMissingFromDamaged) {
  TempDir home;
  ScopedEnv env({{"HOME", home.path().string()}});
  auto cfg = home.path() / ".tidewell" / "tidewell.json";
  // Every damaged message is this prefix (the file's path plus an opening full-width parenthesis),
  // then the reason, then a closing "）".
  const std::string prefix = "Tidewell 配置文件无法读取: " + cfg.string() + "（";
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::optional<std::uint16_t> port;
    const char* damaged;  // the reason after the prefix (its start); empty: not damaged
  } cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"{}", std::nullopt, ""},
      {R"({"gateway":{"port":4321}})", 4321, ""},
      {R"({"gateway":{"port":"4321"}})", 4321, ""},
      {R"({"gateway":{"port":"4321)", std::nullopt, "不是有效的 JSON: "},  // cut short
      {"", std::nullopt, "不是有效的 JSON: "},
      {R"({"gateway":{"port":"abc"}})", std::nullopt, "gateway.port 不是 1-65535 之间的端口: \"abc\""},
      {"{\"gateway\":{\"port\":\"\xff\"}}", std::nullopt, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // The whole folder is removed before each case so no file leaks from the previous one.
    fs::remove_all(cfg.parent_path());
    if (c.content) write_text(cfg, *c.content);
    auto s = tw::read_gateway_port_setting();
    const std::string shown = c.content.value_or("(no file)");
    EXPECT_EQ(s.port, c.port) << shown;
    if (*c.damaged == '\0') {
      EXPECT_EQ(s.damaged, std::nullopt) << shown;
    } else {
      ASSERT_TRUE(s.damaged) << shown;
      EXPECT_TRUE(s.damaged->starts_with(prefix + c.damaged)) << shown << " -> " << *s.damaged;
      EXPECT_TRUE(s.damaged->ends_with("）")) << *s.damaged;
    }
  }
  fs::remove_all(cfg.parent_path());
  fs::create_directories(cfg);  // a directory where the file belongs
  // A directory where the file belongs counts as damaged, not as missing. Only the prefix is
  // checked here.
  auto dir = tw::read_gateway_port_setting();
  ASSERT_TRUE(dir.damaged);
  EXPECT_TRUE(dir.damaged->starts_with(prefix)) << *dir.damaged;
}

TEST(ConfigLayout, SortedTwoSpaceUnicode) {
  auto doc = json::parse(R"({"zeta":{"b":[],"a":[{"y":2,"x":"é\"q"}],"c":{}},"Alpha":"中文","f":0.1,"n":-3})");
  // Keys are sorted by byte value, so "Alpha" comes before "f". Indentation is two spaces per
  // level, non-ASCII text stays raw UTF-8, only '"' is escaped, empty arrays and objects stay on
  // one line, and there is no trailing newline.
  EXPECT_EQ(tw::serialize_config(doc),
            "{\n"
            "  \"Alpha\": \"中文\",\n"
            "  \"f\": 0.1,\n"
            "  \"n\": -3,\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      {\n"
            "        \"x\": \"é\\\"q\",\n"
            "        \"y\": 2\n"
            "      }\n"
            "    ],\n"
            "    \"b\": [],\n"
            "    \"c\": {}\n"
            "  }\n"
            "}");
}

TEST(ListenerTable, ParsesListenRowsOfBothFamilies) {
  // The fixture uses the kernel's text format. The flag selects the IPv6 address width, and only
  // listening rows with a valid port are kept.
  auto v4 = tw::platform::parse_proc_net_tcp(read_text(fs::path(TW_SOURCE_DIR) / "tests/fixtures/cli/proc_net_tcp.txt"), false);
  ASSERT_EQ(v4.size(), 3u);  // the established row, the garbage row and the bad port are dropped
  // The port is hex in the table: 0x4965 = 4*4096 + 9*256 + 6*16 + 5 = 18789.
  EXPECT_EQ(v4[0].port, 18789);  // 0x4965: the port as the kernel prints it
  EXPECT_EQ(v4[0].inode, 41001u);
  EXPECT_TRUE(v4[0].ipv4_loopback());
  EXPECT_FALSE(v4[0].any_address());
  EXPECT_EQ(v4[1].port, 8080);
  EXPECT_TRUE(v4[1].any_address());
  EXPECT_EQ(v4[2].port, 22);
  EXPECT_FALSE(v4[2].ipv4_loopback() || v4[2].any_address());

  auto v6 = tw::platform::parse_proc_net_tcp(read_text(fs::path(TW_SOURCE_DIR) / "tests/fixtures/cli/proc_net_tcp6.txt"), true);
  ASSERT_EQ(v6.size(), 3u);
  EXPECT_TRUE(v6[0].any_address());                                 // ::, dual stack, answers 127.0.0.1
  EXPECT_FALSE(v6[1].any_address() || v6[1].ipv4_loopback());       // ::1 only
  EXPECT_TRUE(v6[2].ipv4_loopback());                               // ::ffff:127.0.0.1
  EXPECT_EQ(v6[2].inode, 52003u);
  // A v6 row handed to the v4 parser is refused, not misread.
  EXPECT_TRUE(tw::platform::parse_proc_net_tcp(read_text(fs::path(TW_SOURCE_DIR) / "tests/fixtures/cli/proc_net_tcp6.txt"), false).empty());
}

// The basename must be exactly "node" or "nodejs". A name that only starts with "node", like
// node-gyp, is rejected.
TEST(ListenerTable, NodeExecutableNames) {
  EXPECT_TRUE(tw::platform::is_node_executable("/opt/x/node-v22.0.0-linux-x64/bin/node"));
  EXPECT_TRUE(tw::platform::is_node_executable("/usr/bin/nodejs"));
  EXPECT_FALSE(tw::platform::is_node_executable("/usr/bin/python3"));
  EXPECT_FALSE(tw::platform::is_node_executable("/usr/bin/node-gyp"));
}

// An ESC followed by '[' removes everything up to and including the first ASCII letter, or to the
// end if no letter comes. Any other ESC removes only itself. In "\x1b[1@zz" the '@' is not a
// letter, so removal runs to the first 'z'.
TEST(LogLines, StripAndEmit) {
  struct Strip {
    std::string in, out;
  } strips[] = {
      {"\x1b[32mok\x1b[0m ", "ok "},
      {"\x1b]0;title\x07", "]0;title\x07"},        // only the ESC of a non-CSI sequence goes
      {"abc \x1b[12", "abc "},                      // no letter: dropped to the end
      {"a\x1b", "a"},                               // trailing ESC
      {"\x1bX", "X"},
      {"\x1b\x1b[31m red", " red"},                 // the second ESC starts a new sequence
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b[?25lx", "x"},                          // ends at the first letter, not at any final byte
      {"\x1b[1@zz", "z"},
      {"\x1b(Bq", "(Bq"},
      {"\xc2\x9b" "31m", "\xc2\x9b" "31m"},          // U+009B is not special
  };
  for (const auto& s : strips) EXPECT_EQ(tw::strip_ansi_escapes(s.in), s.out);

  RecordingSink sink;
  // A line that is blank once escapes are stripped is not logged. A kept line keeps its
  // surrounding spaces, and every occurrence of a non-empty secret becomes "***".
  tw::emit_deploy_log(sink, "   ");
  tw::emit_deploy_log(sink, "\x1b[31m\x1b[0m");
  tw::emit_deploy_log(sink, "  two  ");
  tw::emit_deploy_log(sink, "key=sk-123 again sk-123", "sk-123");
  tw::emit_deploy_log(sink, "nothing to hide", "");  // an empty secret masks nothing
  EXPECT_EQ(sink.log_lines(), (std::vector<std::string>{"  two  ", "key=*** again ***", "nothing to hide"}));

  // Encoded copies of a key are masked as well: percent-encoded in either case, every byte or
  // reserved ones only, "+" for blanks; JSON-escaped with or without u-escapes, above U+FFFF too.
  const std::string key = "a b/\xF0\x9F\x94\x91\\";
  const std::pair<std::string, std::string> masked[] = {
      {"a%20b%2F%F0%9F%94%91%5C", "***"},
      {"x=a+b%2f%f0%9f%94%91%5c&y", "x=***&y"},
      {"%61%20%62%2F%F0%9F%94%91%5C", "***"},
      {R"("a b/\ud83d\udd11\\")", R"("***")"},
      {R"("a b\/\uD83D\uDD11\\")", R"("***")"},
      {"a b/\xF0\x9F\x94\x91\\", "***"},
      {"a b/ alone", "a b/ alone"},
  };
  for (const auto& [in, out] : masked) EXPECT_EQ(tw::mask_secret(in, key), out) << in;

  // Lines split on '\n' with a trailing '\r' removed. Inner empty lines are kept, but a final
  // newline adds no empty piece.
  EXPECT_EQ(tw::split_output_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(tw::split_output_lines("a\n"), (std::vector<std::string>{"a"}));
  RecordingSink sink2;
  // The invalid byte 0xff becomes U+FFFD (EF BF BD), the whitespace-only line is dropped, and the
  // spaces around "x" are kept.
  tw::log_output_lines(sink2, std::string("ok \xff\n  \n x \r\n"), "");
  EXPECT_EQ(sink2.log_lines(), (std::vector<std::string>{"ok \xEF\xBF\xBD", " x "}));
}

TEST(Waits, TimeScaleShortensEveryWait) {
  using namespace std::chrono_literals;
  {
    ScopedEnv env({{"TIDEWELLTOOL_TEST_TIME_SCALE", "0.01"}});
    // The wait is multiplied by the scale: 3000 ms * 0.01 = 30 ms.
    EXPECT_EQ(tw::scaled_wait(3000ms), 30ms);
  }
  // An empty, non-numeric, negative or zero scale leaves the wait unchanged.
  for (const char* bad : {"", "abc", "-1", "0"}) {
    ScopedEnv env({{"TIDEWELLTOOL_TEST_TIME_SCALE", std::string(bad)}});
    EXPECT_EQ(tw::scaled_wait(2000ms), 2000ms) << bad;
  }
}

}  // namespace
