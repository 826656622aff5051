// The dispatcher as the page meets it: names, argument decoding and refusal texts, answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>

#include "commands/agent/onboard.hpp"
#include "commands/command_table.hpp"
#include "lib/command_record.hpp"
#include "lib/dispatcher.hpp"
#include "test_env.hpp"

using namespace tw;
using twtest::invoke;

namespace {

struct Case {
  const char* command;
  const char* args;
  const char* expected_error;  // null: the call must succeed
};

// Through the real harness, as a child process, with the real table.
TEST(DispatchThroughHarness, RefusalTextsAreExact) {
  twtest::TempDir home;
  const Case cases[] = {
      {"Greet", R"({"name":"a"})", "Command Greet not found"},
      {"greet ", R"({"name":"a"})", "Command greet  not found"},
      {"install_tidewell", "{}", "Command install_tidewell not found"},
      {"check_port_available", R"({"port":65535})", nullptr},
      {"check_port_available", R"({"port":65536})",
       "invalid args `port` for command `check_port_available`: invalid value: integer `65536`, expected u16"},
      {"check_port_available", R"({"port":-1})",
       "invalid args `port` for command `check_port_available`: invalid value: integer `-1`, expected u16"},
      {"check_port_available", R"({"port":8080.5})",
       "invalid args `port` for command `check_port_available`: invalid type: floating point `8080.5`, expected u16"},
      {"check_port_available", R"({"port":"8080"})",
       "invalid args `port` for command `check_port_available`: invalid type: string \"8080\", expected u16"},
      {"check_port_available", "{}",
       "invalid args `port` for command `check_port_available`: command check_port_available missing required key port"},
      {"check_port_available", R"({"port":8080,"extra":true})", nullptr},
      {"greet", R"({"name":5})",
       "invalid args `name` for command `greet`: invalid type: integer `5`, expected a borrowed string"},
      {"compare_versions", R"({"b":1})",
       "invalid args `a` for command `compare_versions`: command compare_versions missing required key a"},
      {"compare_versions", R"(["1","2"])",
       "invalid args `a` for command `compare_versions`: command compare_versions missing required key a"},
      {"get_home_dir", R"([1,2])", nullptr},
      {"update_gateway_port", "{}",
       "invalid args `port` for command `update_gateway_port`: command update_gateway_port missing required key port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = invoke(c.command, c.args, {{"HOME", home.path().string()}});
    if (c.expected_error) {
      EXPECT_EQ(r.error(), c.expected_error);
    } else {
      EXPECT_TRUE(r.ok()) << r.raw;
    }
  }
}

TEST(DispatchThroughHarness, ResultsAreJson) {
  auto r = invoke("greet", R"({"name":""})");
  EXPECT_EQ(r.answer["ok"], "你好, ! 欢迎使用 Tidewell!");
  r = invoke("compare_versions", R"({"a":"1.2.10","b":"1.2.9"})");
  EXPECT_EQ(r.answer["ok"], 1);
}

// In process, with the real table: what its rows mean to a caller.
TEST(CommandTable, NamesAreUniqueAndMatchedExactly) {
  auto table = command_table();
  std::set<std::string> names;
  for (const auto& c : table) EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
  ASSERT_NE(find_command(table, "run_onboard"), nullptr);
  EXPECT_EQ(find_command(table, "run_onboard "), nullptr);
  EXPECT_EQ(find_command(table, "Run_onboard"), nullptr);
}

TEST(CommandTable, WhatStartsOrWaitsOnAProgramNeverHoldsTheWindow) {
  // Programs, and the Secret Service over D-Bus: these run as tasks, never on the window's thread.
  auto table = command_table();
  for (const char* name : {"check_dependency", "secure_store_get", "secure_store_set", "secure_store_delete",
                           "get_tidewell_version", "run_onboard", "run_doctor", "stop_agent_runs"}) {
    const auto* row = find_command(table, name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->mode, Mode::async) << name;
  }
}

// The wizard's onboarding payload, decoded by the table's row into the body's record.
TEST(CommandTable, OnboardingPayloadDecodesIntoItsRecord) {
  auto table = command_table();
  const auto* row = find_command(table, "run_onboard");
  ASSERT_NE(row, nullptr);
  auto decode = [&](const char* payload) { return decode_arguments(*row, nlohmann::json::parse(payload)); };

  auto full = decode(R"({"authChoice":"custom-api-key","apiKey":"sk-1","baseUrl":"https://api.example/v1",
                         "modelId":"deepseek-chat","compatibility":"openai","port":18790,"installDaemon":true,
                         "tidewellBin":"/opt/tw/bin/tidewell"})");
  ASSERT_TRUE(full) << full.error();
  auto req = read_record<OnboardRequest>(*full);
  EXPECT_EQ(req.auth_choice, "custom-api-key");
  EXPECT_EQ(req.api_key, "sk-1");
  EXPECT_EQ(req.base_url, "https://api.example/v1");
  EXPECT_EQ(req.model_id, "deepseek-chat");
  EXPECT_EQ(req.compatibility, "openai");
  EXPECT_EQ(req.port, 18790);
  EXPECT_TRUE(req.install_daemon);
  EXPECT_EQ(req.tidewell_bin, "/opt/tw/bin/tidewell");

  // Only what is required; a key left out and a key sent as null are both "not given".
  auto skipped = decode(R"({"authChoice":"skip","apiKey":null,"port":18789,"installDaemon":false})");
  ASSERT_TRUE(skipped) << skipped.error();
  auto bare = read_record<OnboardRequest>(*skipped);
  EXPECT_EQ(bare.auth_choice, "skip");
  EXPECT_FALSE(bare.api_key);
  EXPECT_FALSE(bare.base_url);
  EXPECT_FALSE(bare.model_id);
  EXPECT_FALSE(bare.compatibility);
  EXPECT_FALSE(bare.tidewell_bin);
  EXPECT_FALSE(bare.install_daemon);

  const std::pair<const char*, const char*> refusals[] = {
      {R"({"port":18789,"installDaemon":false})",
       "invalid args `authChoice` for command `run_onboard`: command run_onboard missing required key authChoice"},
      {R"({"authChoice":"skip","installDaemon":false})",
       "invalid args `port` for command `run_onboard`: command run_onboard missing required key port"},
      {R"({"authChoice":"skip","port":18789})",
       "invalid args `installDaemon` for command `run_onboard`: command run_onboard missing required key installDaemon"},
      {R"({"authChoice":"skip","port":70000,"installDaemon":false})",
       "invalid args `port` for command `run_onboard`: invalid value: integer `70000`, expected u16"},
      {R"({"authChoice":"skip","apiKey":7,"port":18789,"installDaemon":false})",
       "invalid args `apiKey` for command `run_onboard`: invalid type: integer `7`, expected a string"},
      {R"({"authChoice":"skip","port":18789,"installDaemon":"yes"})",
       "invalid args `installDaemon` for command `run_onboard`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [payload, text] : refusals) {
    auto r = decode(payload);
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error(), text);
  }
}

TEST(Decoding, ValueDescriptions) {
  using nlohmann::json;
  EXPECT_EQ(describe_json_value(json(nullptr)), "null");
  EXPECT_EQ(describe_json_value(json(true)), "boolean `true`");
  EXPECT_EQ(describe_json_value(json::parse("-7")), "integer `-7`");
  EXPECT_EQ(describe_json_value(json::parse("18446744073709551615")), "integer `18446744073709551615`");
  EXPECT_EQ(describe_json_value(json::array()), "sequence");
  EXPECT_EQ(describe_json_value(json::object()), "map");
}

TEST(Decoding, FloatsInShortestForm) {
  struct Case {
    const char* json_text;
    std::string text;
  } cases[] = {
      {"8080.0", "8080.0"},
      {"8080.5", "8080.5"},
      {"1e3", "1000.0"},
      {"0.1", "0.1"},
      {"1e23", "100000000000000000000000.0"},  // not the exact binary value 99999999999999991611392
      {"1.7976931348623157e308", "17976931348623157" + std::string(292, '0') + ".0"},
      {"1e-7", "0.0000001"},
      {"5e-324", "0." + std::string(323, '0') + "5"},
      {"-2.5", "-2.5"},
      {"-0.0", "-0.0"},
      {"123456.789e3", "123456789.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_json_value(nlohmann::json::parse(c.json_text)), "floating point `" + c.text + "`")
        << c.json_text;
}

TEST(Decoding, StringsEscapeWhatCannotBeSeen) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\"b\\c\td\n\x01", "a\\\"b\\\\c\\td\\n\\u{1}"},
      {std::string("\r\0", 2), "\\r\\0"},
      {"\x7f\xc2\x85", "\\u{7f}\\u{85}"},              // controls
      {"\xc2\xad\xe2\x81\xa0\xef\xbb\xbf", "\\u{ad}\\u{2060}\\u{feff}"},  // format
      {"\xee\x80\x80", "\\u{e000}"},                    // private use
      {"\xef\xbf\xbf\xcd\xb8", "\\u{ffff}\\u{378}"},      // unassigned
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u{2028}\\u{2029}"},  // line and paragraph separators
      {"a b\xc2\xa0\xe3\x80\x80", "a b\\u{a0}\\u{3000}"},  // only the plain blank stays
      {"8080", "8080"},
      {"\xe4\xbd\xa0\xe5\xa5\xbd \xc3\xa9", "\xe4\xbd\xa0\xe5\xa5\xbd \xc3\xa9"},  // printable text stays raw
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_json_value(nlohmann::json(c.in)), "string \"" + c.out + "\"") << c.out;
}

TEST(Decoding, KindsAndOptionalValues) {
  CommandSpec cmd_spec{"probe", Mode::sync,
                   {{nullptr, ArgKind::app_handle},
                    {"t", ArgKind::opt_text},
                    {"l", ArgKind::opt_text_list},
                    {"i", ArgKind::i32},
                    {"b", ArgKind::boolean}},
                   nullptr};
  auto ok = decode_arguments(cmd_spec, nlohmann::json::parse(R"({"t":null,"i":-2147483648,"b":false})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->opt_text(1));
  EXPECT_FALSE(ok->opt_text_list(2));
  EXPECT_EQ(ok->i32(3), -2147483648);
  auto empty = decode_arguments(cmd_spec, nlohmann::json::parse(R"({"t":"","i":0,"b":true})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->opt_text(1), std::optional<std::string>(""));

  const std::pair<const char*, const char*> refusals[] = {
      {R"({"l":["a",1],"i":0,"b":true})", "invalid args `l` for command `probe`: invalid type: integer `1`, expected a string"},
      {R"({"l":"a","i":0,"b":true})", "invalid args `l` for command `probe`: invalid type: string \"a\", expected a sequence"},
      {R"({"i":2147483648,"b":true})", "invalid args `i` for command `probe`: invalid value: integer `2147483648`, expected i32"},
      {R"({"i":0,"b":null})", "invalid args `b` for command `probe`: invalid type: null, expected a boolean"},
  };
  for (const auto& [payload, text] : refusals) {
    auto r = decode_arguments(cmd_spec, nlohmann::json::parse(payload));
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error(), text);
  }
  auto bytes = decode_arguments(cmd_spec, std::vector<std::uint8_t>{1, 2});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "invalid args `t` for command `probe`: command probe expected a value for key t but the IPC call used a bytes payload");
}

// A record's member types are the kinds the dispatcher checks, and its fields are what the body reads.
struct ProbeArgs {
  std::optional<std::string> t;
  std::int32_t i = 0;
  BorrowedText n;
  static constexpr auto fields() {
    using R = ProbeArgs;
    return std::tuple{app_handle, field("t", &R::t), field("i", &R::i), field("n", &R::n)};
  }
};
Answer probe_body(const ProbeArgs& a, CommandEnv&) {
  return ojson{{"t", a.t.value_or("-")}, {"i", a.i}, {"n", a.n.value}};
}

TEST(CommandRecord, RowDecodingAndBodyComeFromTheRecord) {
  const CommandSpec row = command<probe_body>("probe", Mode::sync);
  std::vector<std::pair<std::string, ArgKind>> specs;
  for (const auto& a : row.args) specs.emplace_back(a.key ? a.key : "<app>", a.kind);
  EXPECT_EQ(specs, (std::vector<std::pair<std::string, ArgKind>>{
                       {"<app>", ArgKind::app_handle}, {"t", ArgKind::opt_text}, {"i", ArgKind::i32}, {"n", ArgKind::borrowed_text}}));
  auto args = decode_arguments(row, nlohmann::json::parse(R"({"i":-3,"n":"x"})"));
  ASSERT_TRUE(args) << args.error();
  NullEventSink sink;
  CommandEnv env{sink, nullptr};
  EXPECT_EQ(to_call_result(row.handler(*args, env)).body, R"({"t":"-","i":-3,"n":"x"})");
  auto refused = decode_arguments(row, nlohmann::json::parse(R"({"i":0,"n":1})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid args `n` for command `probe`: invalid type: integer `1`, expected a borrowed string");
}

// Asynchronous calls run as separate tasks and answer independently: a call that waits holds up
// none that comes after it.
std::atomic<int> body_runs{0};
std::promise<void> gate;
std::shared_future<void> gate_opened = gate.get_future().share();
Answer wait_for_gate(const Args& a, CommandEnv&) {
  ++body_runs;
  // Far beyond any machine's pace: only calls that run one after another reach it.
  bool opened = gate_opened.wait_for(std::chrono::seconds(a.u32(0))) == std::future_status::ready;
  return ojson(opened ? "waited" : "never opened");
}
Answer open_gate(const Args&, CommandEnv&) {
  ++body_runs;
  gate.set_value();
  return ojson("opened");
}

TEST(Dispatch, AsyncCallsOverlapAndRefusalsRunNothing) {
  std::vector<CommandSpec> table = {{"wait", Mode::async, {{"seconds", ArgKind::u32}}, wait_for_gate},
                                    {"open", Mode::async, {}, open_gate}};
  NullEventSink sink;
  CommandEnv env{sink, nullptr};
  auto pool = make_worker_pool(4);
  std::mutex mu;
  std::vector<std::string> order;
  std::promise<void> both;
  auto answer = [&](CallResult r) {
    std::lock_guard lock(mu);
    order.push_back(r.body);
    if (order.size() == 2) both.set_value();
  };
  body_runs = 0;
  ASSERT_TRUE(dispatch_invoke({"wait", nlohmann::json{{"seconds", 120}}, answer}, table, env, *pool));
  ASSERT_TRUE(dispatch_invoke({"open", nlohmann::json::object(), answer}, table, env, *pool));
  both.get_future().wait();
  // The waiting call saw the gate open: the second call ran while the first still waited. Which
  // answer lands first after that is up to the threads.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{R"("opened")", R"("waited")"}));

  std::promise<CallResult> refused;
  ASSERT_TRUE(dispatch_invoke({"wait", nlohmann::json::object(), [&](CallResult r) { refused.set_value(r); }}, table,
                              env, *pool));
  auto r = refused.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(body_runs, 2);
  EXPECT_FALSE(dispatch_invoke({"Wait", nlohmann::json::object(), answer}, table, env, *pool));
}

TEST(Dispatch, NonFiniteFloatsAnswerNull) {
  auto r = to_call_result(ojson{{"cpu", std::numeric_limits<double>::quiet_NaN()}, {"ok", true}});
  EXPECT_EQ(r.body, R"({"cpu":null,"ok":true})");
}

}  // namespace
