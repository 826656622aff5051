// The sign-in window: the navigation decision, the commands against a recording window shell, and the
// helper script run in Node.js.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "commands/account/login.hpp"
#include "member_fakes.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"
#include "test_env.hpp"

namespace {

using namespace tw::member;

const LoginSettings kSettings{"https://account.example.invalid", "cb.tidewell.invalid", "w1nd0w-st4te"};
// The service page most cases give as the current page; its origin equals kSettings' account
// origin, so it passes the origin check.
const std::string kPage = "https://account.example.invalid/apiv2/clientlogin?app_id=701&union_id=1111&version=1.2.18";
// The one address treated as the callback; the cases show that another path on the same host, or a
// trailing "/" segment after it, is an ordinary navigation.
const std::string kCallback = "https://cb.tidewell.invalid/login-callback";

// Each row gives a target, the window's current page (none when unknown), and the expected allow,
// close and delivered token and expiry.
TEST(LoginNavigation, DecisionTable) {
  struct Case {
    std::string target;
    std::optional<std::string> current;
    bool allow;
    bool close;
    std::optional<std::string> token;  // a delivered sign-in
    // Compared only when a token is expected, so rows without a token leave it at 0.
    std::int64_t expire = 0;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      // ordinary navigations proceed, the first load included
      {kPage, none, true, false, {}},
      {"https://elsewhere.example/page", kPage, true, false, {}},
      {"https://cb.tidewell.invalid/other?user_token=t", kPage, true, false, {}},
      {kCallback + "/?user_token=t", kPage, true, false, {}},
      {"https://cb.tidewell.invalid@evil.example/login-callback?user_token=t", kPage, true, false, {}},
      {"about:blank", kPage, true, false, {}},
      // the callback from the account service's page: delivered, window closed, navigation cancelled
      {kCallback + "?user_token=abc&expire_time=1700000000&state=w1nd0w-st4te", kPage, false, true, "abc", 1700000000},
      {kCallback + "?user_token=abc&state=w1nd0w-st4te", "https://account.example.invalid:443/x", false, true, "abc", 0},
      {"HTTP://CB.TIDEWELL.INVALID:444/login-callback?user_token=abc&expire_time=5&state=w1nd0w-st4te", kPage, false, true, "abc", 5},
      {"https://u@cb.tidewell.invalid/login-callback?user_token=abc&state=w1nd0w-st4te", kPage, false, true, "abc", 0},
      {kCallback + "?user_token=a%20b%2Fc%2B+d&expire_time=-5&state=w1nd0w-st4te", kPage, false, true, "a b/c+ d", -5},
      {kCallback + "?user_token=first&user_token=second&expire_time=%2B7&state=w1nd0w-st4te", kPage, false, true, "second", 7},
      {kCallback + "?expire_time=abc&user_token=t&state=w1nd0w-st4te", kPage, false, true, "t", 0},
      {kCallback + "?user_token=t&expire_time=&state=w1nd0w-st4te", kPage, false, true, "t", 0},
      {kCallback + "?user_token=t&expire_time=%2B&state=w1nd0w-st4te", kPage, false, true, "t", 0},
      {kCallback + "?user_token=t&expire_time=+7&state=w1nd0w-st4te", kPage, false, true, "t", 0},  // a raw '+' is a blank
      {kCallback + "?user_token=t&expire_time=99999999999999999999&state=w1nd0w-st4te", kPage, false, true, "t", 0},
      {kCallback + "?user_token=t&expire_time=5&expire_time=x&state=w1nd0w-st4te", kPage, false, true, "t", 0},
      // no token: the window closes, nothing is delivered
      {kCallback + "?user_token=&expire_time=5&state=w1nd0w-st4te", kPage, false, true, {}},
      {kCallback + "?state=w1nd0w-st4te", kPage, false, true, {}},
      // the callback from any other page is cancelled and nothing else happens
      {kCallback + "?user_token=evil", "https://evil.example/", false, false, {}},
      {kCallback + "?user_token=evil", "http://account.example.invalid/apiv2/clientlogin", false, false, {}},
      {kCallback + "?user_token=evil", "https://account.example.invalid:8443/", false, false, {}},
      {kCallback + "?user_token=evil", "https://sub.account.example.invalid/", false, false, {}},
      {kCallback + "?user_token=evil", none, false, false, {}},
      {kCallback + "?user_token=evil", "about:blank", false, false, {}},
      // ... and so is one without this window's value (another frame, a redirect on the service)
      {kCallback + "?user_token=evil", kPage, false, false, {}},
      {kCallback + "?user_token=evil&state=", kPage, false, false, {}},
      {kCallback + "?user_token=evil&state=w1nd0w-st4tE", kPage, false, false, {}},
      {kCallback + "?user_token=evil&state=w1nd0w-st4te&state=x", kPage, false, false, {}},
  };
  for (const auto& c : cases) {
    // The string_view points into the row's own string, which lives as long as the loop body does.
    auto current = c.current ? std::optional<std::string_view>(*c.current) : std::nullopt;
    auto d = decide_login_navigation(c.target, current, kSettings);
    // Labels any failure below with the target and page of the row that produced it.
    SCOPED_TRACE(c.target + " from " + c.current.value_or("(nothing)"));
    EXPECT_EQ(d.allow, c.allow);
    EXPECT_EQ(d.close_window, c.close);
    // ASSERT rather than EXPECT, so success-> is only dereferenced when both sides agree a sign-in
    // is present.
    ASSERT_EQ(d.success.has_value(), c.token.has_value());
    if (c.token) {
      EXPECT_EQ(d.success->user_token, *c.token);
      EXPECT_EQ(d.success->expire_time, c.expire);
    }
  }
}

TEST(LoginNavigation, OriginsAreWrittenAsPagesSeeThem) {
  {
    twtest::ScopedEnv e({{"TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", "http://127.0.0.1:8080/apiv2"},
                         {"TIDEWELLTOOL_LOGIN_CALLBACK_HOST", "CB.Example.invalid"}});
    // The inner braces end the first ScopedEnv before the second one is made below, so the two
    // settings do not overlap.
    auto s = login_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->account_origin, "http://127.0.0.1:8080");
    EXPECT_EQ(s->callback_host, "cb.example.invalid");
  }
  twtest::ScopedEnv e({{"TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", "HTTPS://Account.Example.invalid:443/apiv2"}});
  // Only the service root is set here, so only the origin is checked.
  EXPECT_EQ(login_settings()->account_origin, "https://account.example.invalid");
}

// Each test gets a fresh recorder and window shell. events and windows are declared before env
// because env is built from them, and members are initialised in declaration order.
class LoginWindow : public testing::Test {
 protected:
  twtest::RecordingSink events;
  twtest::RecordingWindows windows;
  tw::CommandEnv env{events, &windows};
  std::string root = "https://account.example.invalid/apiv2";
  // Declared after root because it reads it. The mixed-case callback host is why the script check
  // below looks for a lowercase address.
  twtest::ScopedEnv settings{{"TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", root},
                             {"TIDEWELLTOOL_LOGIN_CALLBACK_HOST", "CB.tidewell.invalid"}};
  // The value the window's helper script puts into its callback.
  std::string window_state() {
    // Cuts the value out of the init script: 13 is the length of `var STATE = "`, and the value
    // runs to the next double quote. It gives an empty string when no login window exists or the
    // marker is absent.
    auto opened = windows.window_request("login");
    if (!opened) return "";
    auto at = opened->init_script.find("var STATE = \"");
    if (at == std::string::npos) return "";
    at += 13;
    return opened->init_script.substr(at, opened->init_script.find('"', at) - at);
  }
};

TEST_F(LoginWindow, OpensThePrivateSignInWindowOnTheServicesPage) {
  ASSERT_TRUE(open_login_window(env));
  auto window_request = windows.window_request("login");
  ASSERT_TRUE(window_request);
  // The page is the service root with /clientlogin and the fixed query appended.
  EXPECT_EQ(window_request->url, root + "/clientlogin?app_id=701&union_id=1111&version=1.2.18");
  EXPECT_EQ(window_request->title, "扫码登录");
  EXPECT_EQ(window_request->width, 460);
  EXPECT_EQ(window_request->height, 560);
  EXPECT_TRUE(window_request->center);
  EXPECT_TRUE(window_request->private_mode);
  EXPECT_FALSE(window_request->allow_new_windows);
  // The init script is limited to the account origin, without path.
  EXPECT_EQ(window_request->init_script_origin, "https://account.example.invalid");
  // The script carries the callback address with the host lowercased from the environment's
  // "CB.tidewell.invalid".
  EXPECT_NE(window_request->init_script.find("\"https://cb.tidewell.invalid/login-callback\""), std::string::npos);
  EXPECT_EQ(tw::member::login_page_url(), window_request->url);
}

// Starting from about:blank, the window moves to the service page through its handler, which
// records the new current page. The callback carrying this window's state is then cancelled
// (false), yields one login-success event with "tok%2B1" decoded to "tok+1", and closes the
// window.
TEST_F(LoginWindow, TheCallbackFromTheServicesPageDeliversTheSignIn) {
  ASSERT_TRUE(open_login_window(env));
  // show_page sets the address without running the handler, as a first load would.
  windows.show_page("login", "about:blank");
  EXPECT_TRUE(windows.navigate("login", root + "/clientlogin?app_id=701&union_id=1111&version=1.2.18"));
  EXPECT_FALSE(windows.navigate("login", kCallback + "?user_token=tok%2B1&expire_time=1700000000&state=" + window_state()));
  auto got = events.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "login-success");
  EXPECT_EQ(got[0].second.dump(), R"({"user_token":"tok+1","expire_time":1700000000})");
  EXPECT_FALSE(windows.window_exists("login"));
}

// The handler allows the move to another site, so that site becomes the current page. A callback
// from there, with no state, is refused with no event, and the window stays open.
TEST_F(LoginWindow, TheCallbackFromAnotherSiteIsRefused) {
  ASSERT_TRUE(open_login_window(env));
  EXPECT_TRUE(windows.navigate("login", "https://evil.example/phish"));
  EXPECT_FALSE(windows.navigate("login", kCallback + "?user_token=attacker&expire_time=1"));
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(windows.window_exists("login"));
}

// Closing and reopening gives a second window whose state differs from the first and is 32
// characters long. From the service page, a callback with no state, an empty state or the stale
// first state is each refused.
TEST_F(LoginWindow, ACallbackWithoutThisWindowsValueIsRefusedEvenFromTheServicesPage) {
  ASSERT_TRUE(open_login_window(env));
  std::string first = window_state();
  ASSERT_TRUE(windows.close_window("login"));
  ASSERT_TRUE(open_login_window(env));
  std::string second = window_state();
  EXPECT_EQ(second.size(), 32u);
  EXPECT_NE(first, second);  // a fresh value per window
  EXPECT_TRUE(windows.navigate("login", root + "/clientlogin?app_id=701&union_id=1111&version=1.2.18"));
  for (std::string state : {std::string(), std::string("&state="), "&state=" + first})
    EXPECT_FALSE(windows.navigate("login", kCallback + "?user_token=attacker&expire_time=1" + state)) << state;
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(windows.window_exists("login"));
}

// A second open while the window exists only focuses it; no create call is made and the init
// script, with its state, is unchanged.
TEST_F(LoginWindow, ASecondOpenBringsTheOpenWindowForward) {
  ASSERT_TRUE(open_login_window(env));
  std::string state = window_state();
  windows.clear_calls();
  ASSERT_TRUE(open_login_window(env));
  EXPECT_EQ(windows.calls(), (std::vector<std::string>{"focus login"}));
  EXPECT_EQ(window_state(), state);  // the same window, its page untouched
}

// Eight threads open at once. RecordingWindows logs "create" even when it refuses a duplicate, so
// a second create from a race would show up in the count; one create and seven focuses means the
// existence check and the create never interleave.
TEST_F(LoginWindow, QuickClicksOnSeveralWorkersMakeOneWindowAndNoError) {
  std::vector<std::thread> clicks;
  std::atomic<int> failed{0};
  for (int i = 0; i < 8; ++i)
    clicks.emplace_back([&] {
      if (!open_login_window(env)) ++failed;
    });
  for (auto& t : clicks) t.join();
  EXPECT_EQ(failed, 0);
  auto calls = windows.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create login"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "focus login"), 7);
}

// With no window shell the command fails with the window-creation prefix. A service root that is
// not an address fails with the URL-parse prefix before any window is made.
TEST_F(LoginWindow, FailuresAnswerTheirTexts) {
  tw::CommandEnv headless{events, nullptr};
  auto r = open_login_window(headless);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建登录窗口失败: ")) << r.error();

  // Overrides the fixture's root for the rest of the test.
  twtest::ScopedEnv bad({{"TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", "not an address"}});
  auto b = open_login_window(env);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("URL解析失败: ")) << b.error();
  EXPECT_FALSE(windows.window_exists("login"));
}

// With only main open, only main's data is cleared. With the sign-in open, it is cleared, then
// closed, then main is cleared, in that order, and main stays open.
TEST_F(LoginWindow, ClearSessionClearsBothWindowsAndClosesTheSignIn) {
  windows.add("main", "tidewell://localhost/index.html");
  clear_login_session(&windows);
  EXPECT_EQ(windows.calls(), (std::vector<std::string>{"clear main"}));
  windows.clear_calls();
  ASSERT_TRUE(open_login_window(env));
  windows.clear_calls();
  clear_login_session(&windows);
  EXPECT_EQ(windows.calls(), (std::vector<std::string>{"clear login", "close login", "clear main"}));
  EXPECT_TRUE(windows.window_exists("main"));
  // With no shell the call returns without touching anything.
  clear_login_session(nullptr);  // no shell: nothing to do
}

// Through the invoke harness, the trailing slash in the root still yields a single "/" before
// clientlogin. Opening the window answers the creation-failure text, and clearing the session
// answers ok with null.
TEST(LoginCommands, ThroughTheHarness) {
  std::map<std::string, std::string> env = {{"TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", "https://acct.example.invalid/apiv2/"}};
  auto url = twtest::invoke("get_login_url", "{}", env);
  EXPECT_EQ(url.answer, (nlohmann::json{{"ok", "https://acct.example.invalid/apiv2/clientlogin?app_id=701&union_id=1111&version=1.2.18"}}));
  auto open = twtest::invoke("open_login_window", "{}", env);
  EXPECT_TRUE(open.error().starts_with("创建登录窗口失败: ")) << open.raw;
  auto clear = twtest::invoke("clear_login_session", "{}", env);
  EXPECT_EQ(clear.answer, (nlohmann::json{{"ok", nullptr}}));
}

TEST(LoginCommands, OpenLoginPageHandsTheAddressToTheDesktop) {
  // A stand-in xdg-open on PATH records its arguments.
  twtest::TempDir dir("tw-xdg-");
  auto record = dir / "args.txt";
  auto fake = dir / "xdg-open";
  // The script writes each argument on its own line to args.txt, so a single address shows as one
  // line ending in "\n".
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n";
  ASSERT_TRUE(tw::write_file_atomic(fake, script, 0755));
  // The temporary directory comes first on PATH, so its xdg-open is found before any in /usr/bin
  // or /bin.
  std::map<std::string, std::string> env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"},
                                            {"TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", "https://acct.example.invalid/apiv2"}};
  auto r = twtest::invoke("open_login_page", "{}", env);
  EXPECT_EQ(r.answer, (nlohmann::json{{"ok", nullptr}})) << r.raw;
  std::string args;
  // The launch may finish after invoke answers, so the file is polled for up to 200 × 10 ms, 2 s,
  // until it has content.
  for (int i = 0; i < 200 && args.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    args = tw::read_file(record).value_or("");
  }
  EXPECT_EQ(args, "https://acct.example.invalid/apiv2/clientlogin?app_id=701&union_id=1111&version=1.2.18\n");

  twtest::TempDir empty("tw-nopath-");
  // A PATH holding only an empty directory finds no xdg-open, and the command answers the
  // browser-open failure text.
  auto missing = twtest::invoke("open_login_page", "{}", {{"PATH", empty.path().string()}});
  EXPECT_TRUE(missing.error().starts_with("打开浏览器失败: ")) << missing.raw;
}

// The helper script, run by Node.js in a bare page context.
class HelperScript : public testing::Test {
 protected:
  twtest::TempDir dir{"tw-script-"};
  // Writes the helper script built from kSettings and the scenarios, then runs the driver under
  // node. With sh -c the driver path becomes $0, the script $1 and the page $2, and the scenarios
  // file is read on stdin. Output that does not parse gives a discarded value, so callers'
  // is_array checks fail.
  nlohmann::json run(const std::string& page_url, const nlohmann::json& scenarios) {
    auto script = dir / "helper.js";
    EXPECT_TRUE(tw::write_file_atomic(script, login_helper_script(kSettings)));
    auto input = dir / "scenarios.json";
    EXPECT_TRUE(tw::write_file_atomic(input, scenarios.dump()));
    tw::ProcessSpec proc_spec;
    proc_spec.program = "/bin/sh";
    proc_spec.args = {"-c", "exec node \"$0\" \"$1\" \"$2\" < \"$3\"",
                 std::string(TW_SOURCE_DIR) + "/tests/fixtures/member/login_script_driver.js", script.string(), page_url,
                 input.string()};
    auto out = tw::run_process(proc_spec);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error());
    return out ? nlohmann::json::parse(out->out, nullptr, false) : nlohmann::json();
  }
  // Builds the page's request text: the prefix followed by JSON whose forward_data is itself a
  // JSON string holding the sign-in message and its data.
  static std::string message(const nlohmann::json& data) {
    nlohmann::json inner = {{"message", "Channel_User_SignIn_Success"}, {"data", data}};
    return "sendForwardWindowMessage:" + nlohmann::json{{"forward_data", inner.dump()}}.dump();
  }
};

// Six scenarios: params as an object with a request, or a bare string, and whether callbacks are
// given. The sign-in message becomes a navigation to the callback 100 ms later, with onSuccess("")
// answered. The addresses the script builds are fed back through decide_login_navigation to show
// both sides read them alike. A statistics request is answered without navigating. A non-string
// request and an unreadable forward message each get onFailure(0, "string") and one logged error.
TEST_F(HelperScript, TurnsTheSignInMessageIntoTheCallbackNavigation) {
  nlohmann::json scenarios = nlohmann::json::array({
      {{"params", {{"request", message({{"user_token", "a b/c+&x=1"}, {"expire_time", 1700000000}})}}}, {"callbacks", true}},
      {{"params", message({{"user_token", "t"}})}, {"callbacks", false}},
      {{"params", {{"request", message({{"user_token", "t"}, {"expire_time", "1&user_token=evil#x"}})}}}, {"callbacks", true}},
      {{"params", {{"request", "statistics:{\"event\":1}"}}}, {"callbacks", true}},
      {{"params", {{"request", 5}}}, {"callbacks", true}},
      {{"params", {{"request", "sendForwardWindowMessage:{not json"}}}, {"callbacks", true}},
  });
  auto r = run(kPage, scenarios);
  ASSERT_TRUE(r.is_array() && r.size() == 6) << r.dump();
  for (const auto& one : r) EXPECT_TRUE(one["defined"]);

  EXPECT_EQ(r[0]["delays"], nlohmann::json::array({100}));
  EXPECT_EQ(r[0]["calls"], nlohmann::json::parse(R"([["onSuccess",""]])"));
  EXPECT_EQ(r[0]["href"], kCallback + "?user_token=a%20b%2Fc%2B%26x%3D1&expire_time=1700000000&state=w1nd0w-st4te");
  // What the script sends is what the navigation handler reads back.
  auto d = decide_login_navigation(r[0]["href"].get<std::string>(), kPage, kSettings);
  ASSERT_TRUE(d.success);
  EXPECT_EQ(d.success->user_token, "a b/c+&x=1");
  EXPECT_EQ(d.success->expire_time, 1700000000);

  // A bare string carrying only a token still navigates, with expire_time defaulting to 0.
  EXPECT_EQ(r[1]["href"], kCallback + "?user_token=t&expire_time=0&state=w1nd0w-st4te");
  // The expiry is encoded, so it cannot add or replace pairs.
  EXPECT_EQ(r[2]["href"], kCallback + "?user_token=t&expire_time=1%26user_token%3Devil%23x&state=w1nd0w-st4te");
  // Encoded, the expiry decodes to the text "1&user_token=evil#x", which is not a number. The
  // token stays "t" and the expiry reads as 0.
  d = decide_login_navigation(r[2]["href"].get<std::string>(), kPage, kSettings);
  ASSERT_TRUE(d.success);
  EXPECT_EQ(d.success->user_token, "t");
  EXPECT_EQ(d.success->expire_time, 0);

  EXPECT_EQ(r[3]["calls"], nlohmann::json::parse(R"([["onSuccess",""]])"));
  EXPECT_TRUE(r[3]["href"].is_null());
  for (int i : {4, 5}) {
    EXPECT_EQ(r[i]["calls"], nlohmann::json::parse(R"([["onFailure",0,"string"]])")) << i;
    ASSERT_EQ(r[i]["errors"].size(), 1u);
    EXPECT_TRUE(r[i]["errors"][0].get<std::string>().starts_with("cefQuery polyfill error:"));
    EXPECT_TRUE(r[i]["href"].is_null());
  }
}

// On a page whose scheme, port or host differs from the account origin, the script defines
// nothing. An explicit :443 on the account host still counts as that origin.
TEST_F(HelperScript, StaysOutOfOtherSitesPages) {
  nlohmann::json scenarios = nlohmann::json::array({{{"params", "x"}, {"callbacks", false}}});
  for (const std::string page : {"https://evil.example/login", "http://account.example.invalid/apiv2/clientlogin",
                                 "https://account.example.invalid:8443/"}) {
    auto r = run(page, scenarios);
    ASSERT_TRUE(r.is_array()) << page;
    EXPECT_FALSE(r[0]["defined"]) << page;
  }
  EXPECT_TRUE(run("https://account.example.invalid:443/", scenarios)[0]["defined"]);
}

}  // namespace
