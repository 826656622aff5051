// The grant table and the decision rule, the bridge's pure helpers and the compiled-in context.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "shell/app.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge_script.hpp"
#include "shell/grants.hpp"
#include "shell/page_message.hpp"
#include "lib/settings.hpp"
#include "support/url.hpp"

namespace tw::shell {
namespace {

// Walks the table once, checking each key against its neighbour, counting grant records and
// counting keys per plugin. The plugin name is the text between "plugin:" and the first '|': for
// "plugin:window|minimize" the '|' sits at index 13, so substr(7, 13 - 7) gives "window".
TEST(Grants, TableHoldsEveryKeyInByteOrderWithTheTwoDoubleRecords) {
  auto table = grant_table();
  ASSERT_EQ(table.size(), 103u);
  std::size_t records = 0;
  std::map<std::string, int> per_plugin;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      // Strictly less, so a repeated key fails here as well as one out of byte order.
      EXPECT_LT(table[i - 1].key, table[i].key) << table[i].key;
    }
    records += table[i].grants.size();
    auto key = std::string(table[i].key);
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    per_plugin[key.substr(7, key.find('|') - 7)]++;
    // Only these two keys carry two grant records and every other key carries exactly one, so 103
    // keys plus 2 extra records give the 105 checked below.
    bool twice = key == "plugin:window|is_maximized" || key == "plugin:webview|get_all_webviews";
    EXPECT_EQ(table[i].grants.size(), twice ? 2u : 1u) << key;
    // Every record has the same shape: local pages only, the single window "main", and no webview
    // list.
    for (const auto& g : table[i].grants) {
      EXPECT_TRUE(g.local);
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_STREQ(g.windows[0], "main");
      EXPECT_TRUE(g.webviews.empty());
    }
  }
  // 103 keys with one record each, plus one extra for each of the two double keys, gives 105.
  EXPECT_EQ(records, 105u);
  // The per-plugin counts sum to 103 (7+5+4+5+22+8+1+1+11+5+34), the table's size, so every key
  // falls under one of these eleven plugins.
  std::map<std::string, int> expected = {{"app", 7},  {"dialog", 5}, {"event", 4},     {"image", 5},
                                         {"menu", 22}, {"path", 8},  {"resources", 1}, {"shell", 1},
                                         {"tray", 11}, {"webview", 5}, {"window", 34}};
  EXPECT_EQ(per_plugin, expected);
}

// One row: the command key, the calling window's label, whether the page is local, and the
// expected outcome.
struct DecisionCase {
  const char* cmd;
  const char* label;
  bool local;
  const char* expect;  // "builtin", "own", or the refusal text
};

// Covers granted plugin keys, ungranted ones, near misses (capital letter, trailing space,
// look-alike labels), remote pages and the app's own commands. The refusal text embeds the key as
// given, so "plugin:window|close " yields two spaces before "not allowed".
TEST(Grants, DecisionTable) {
  const DecisionCase cases[] = {
      {"plugin:window|minimize", "main", true, "builtin"},
      {"plugin:window|unmaximize", "main", true, "builtin"},
      {"plugin:shell|open", "main", true, "builtin"},
      {"plugin:window|is_maximized", "main", true, "builtin"},
      {"plugin:webview|get_all_webviews", "main", true, "builtin"},
      {"plugin:menu|new", "main", true, "builtin"},  // granted; the shell answers not found later
      {"plugin:window|unminimize", "main", true, "Command plugin:window|unminimize not allowed by ACL"},
      {"plugin:window|set_size", "main", true, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:shell|execute", "main", true, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:shell|spawn", "main", true, "Command plugin:shell|spawn not allowed by ACL"},
      {"plugin:shell|kill", "main", true, "Command plugin:shell|kill not allowed by ACL"},
      {"plugin:shell|stdin_write", "main", true, "Command plugin:shell|stdin_write not allowed by ACL"},
      {"plugin:Window|close", "main", true, "Command plugin:Window|close not allowed by ACL"},
      {"plugin:window|close ", "main", true, "Command plugin:window|close  not allowed by ACL"},
      {"plugin:webview|clear_all_browsing_data", "main", true,
       "Command plugin:webview|clear_all_browsing_data not allowed by ACL"},
      // Other windows get no grant, remote pages none at all.
      {"plugin:window|close", "login", true, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|close", "chat-window", false, "Command plugin:window|close not allowed by ACL"},
      {"plugin:shell|open", "main", false, "Command plugin:shell|open not allowed by ACL"},
      {"plugin:window|close", "mainx", true, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|close", "Main", true, "Command plugin:window|close not allowed by ACL"},
      // Own commands: any window, local pages only.
      {"check_gateway_status", "main", true, "own"},
      {"check_gateway_status", "chat-window", true, "own"},
      {"check_gateway_status", "chat-window", false, "Command check_gateway_status not allowed by ACL"},
      {"check_gateway_status", "login", false, "Command check_gateway_status not allowed by ACL"},
      {"no_such_command", "main", true, "own"},  // the dispatcher answers "not found"
      {"", "main", false, "Command  not allowed by ACL"},
  };
  // A success becomes its route kind and a refusal its error text, so a single comparison checks
  // both.
  for (const auto& c : cases) {
    auto r = decide_call(c.cmd, c.label, c.local);
    std::string got = r ? (r->kind == CallRoute::builtin ? "builtin" : "own") : r.error();
    EXPECT_EQ(got, c.expect) << c.cmd << " from " << c.label << (c.local ? " (local)" : " (remote)");
  }
}

// A granted key is split at the "plugin:" prefix and the '|': "plugin:window|start_dragging" gives
// plugin "window" and command "start_dragging". lookup_grants returns both records of a double key
// for a local page, none for a remote page and none for an unknown key.
TEST(Grants, BuiltinRouteNamesPluginAndCommand) {
  auto r = decide_call("plugin:window|start_dragging", "main", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->plugin, "window");
  EXPECT_EQ(r->command, "start_dragging");
  EXPECT_EQ(lookup_grants("plugin:window|is_maximized", "main", "main", true).size(), 2u);
  EXPECT_TRUE(lookup_grants("plugin:window|is_maximized", "main", "main", false).empty());
  EXPECT_TRUE(lookup_grants("plugin:nothing|here", "main", "main", true).empty());
}

// Only the tidewell scheme with a host of exactly localhost counts as local. A longer host that
// begins with localhost, userinfo before the host, another host, loopback http, https, file, about
// and the empty string all fail.
TEST(Grants, LocalOriginIsTheAppSchemeOnly) {
  for (const char* uri : {"tidewell://localhost/", "tidewell://localhost", "tidewell://localhost/deploy?x=1",
                          "tidewell://localhost#top"})
    EXPECT_TRUE(is_local_uri(uri)) << uri;
  for (const char* uri : {"http://127.0.0.1:1420/", "https://localhost/", "tidewell://localhost.evil/",
                          "tidewell://localhost@evil/", "tidewell://other/", "file:///tmp/x.html", "about:blank", ""})
    EXPECT_FALSE(is_local_uri(uri)) << uri;
}

// The host is lowercased and the path, query and userinfo are dropped. A port the scheme implies
// (443 for https) is dropped while others (8080, 81) stay. Unparsable text or a missing host gives
// "".
TEST(Grants, OriginOf) {
  EXPECT_EQ(origin_of("https://Account.Example.invalid/apiv2/clientlogin?x=1"), "https://account.example.invalid");
  EXPECT_EQ(origin_of("http://127.0.0.1:8080/path"), "http://127.0.0.1:8080");
  EXPECT_EQ(origin_of("https://host:443/"), "https://host");
  EXPECT_EQ(origin_of("http://user:pw@host:81/"), "http://host:81");
  EXPECT_EQ(origin_of("not a url"), "");
  EXPECT_EQ(origin_of("https:///nohost"), "");
}

// As these cases show, http and https need a real host ("a1" passes, "a" and an empty host fail),
// mailto needs an address and tel plain digits. Uppercase schemes, leading options, non-ASCII
// hosts, paths and other schemes are refused.
TEST(Grants, ShellOpenRule) {
  for (const char* ok : {"https://example.com/x", "http://127.0.0.1:18790/", "mailto:support@example.com", "tel:10086",
                         "https://a1"})
    EXPECT_TRUE(shell_open_allowed(ok)) << ok;
  for (const char* bad : {"/etc/passwd", "file:///etc/passwd", "C:\\Windows", "javascript:alert(1)", "https://",
                          "https://a", "ftp://host/file", "mailto:", "tel:+10086", "-x https://a.b", "HTTPS://A.B",
                          "https://中文.example/"})
    EXPECT_FALSE(shell_open_allowed(bad)) << bad;
}

// Only cmd is required, and it must be a string inside a top-level object. A missing args becomes
// an empty object and a missing token an empty string.
TEST(Bridge, InvokeMessageParsing) {
  const JsonBounds bounds{1 << 20, 64};
  auto m = parse_invoke_message(R"({"token":"t","cmd":"greet","args":{"name":"x"}})", bounds);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->token, "t");
  EXPECT_EQ(m->cmd, "greet");
  EXPECT_EQ(m->args["name"], "x");
  auto no_args = parse_invoke_message(R"({"cmd":"get_home_dir"})", bounds);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, nlohmann::json::object());
  EXPECT_TRUE(no_args->token.empty());
  for (const char* bad : {"", "greet", "[]", R"({"cmd":5})", R"({"args":{}})"})
    EXPECT_FALSE(parse_invoke_message(bad, bounds)) << bad;
}

// With the third argument false only the envelope fields are taken, and args stays an empty object
// even though the message carried one.
TEST(Bridge, EnvelopeIsReadWithoutTheArgumentsAndHostileNestingIsRefused) {
  const JsonBounds bounds{1 << 20, 64};
  // The envelope alone: the arguments are skipped, whatever they hold.
  auto envelope = parse_invoke_message(R"({"args":{"a":[1,{"b":2}]},"token":"t","cmd":"greet"})", bounds, false);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->cmd, "greet");
  EXPECT_EQ(envelope->token, "t");
  EXPECT_EQ(envelope->args, nlohmann::json::object());
  // A message nested 100,000 deep is refused before anything of it is decoded.
  std::string deep = R"({"cmd":"greet","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (bool with_args : {false, true}) {
    auto r = parse_invoke_message(deep, bounds, with_args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid invoke message: JSON 嵌套过深: 超过 64 层");
  }
  // 2 << 20 is 2 MiB of payload, twice the 1 << 20 byte bound, so the refusal names the size.
  auto big = parse_invoke_message(R"({"cmd":"greet","args":")" + std::string(2 << 20, 'x') + R"("})", bounds);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().starts_with("invalid invoke message: JSON 数据过大")) << big.error();
}

// The whole decision on one page message, as the bridge makes it for every message.
TEST(Bridge, PageMessageDecision) {
  // 5000 x's exceed the 4096-byte bound passed below, so this case is read and then refused, and
  // only the error prefix is checked.
  const std::string big_args = R"({"token":"tok","cmd":"greet","args":{"name":")" + std::string(5000, 'x') + "\"}}";
  struct Case {
    const char* uri;
    const char* label;
    std::string text;
    bool read;             // whether the text was read at all
    std::string expected;  // "ok:<cmd>" or the refusal text
    bool app_window = true;  // the window was opened on the app's address
  } cases[] = {
      {"tidewell://localhost/", "main", R"({"token":"tok","cmd":"greet","args":{"name":"a"}})", true, "ok:greet"},
      {"tidewell://localhost/x", "main", R"({"token":"tok","cmd":"plugin:window|close"})", true, "ok:plugin:window|close"},
      {"tidewell://localhost/", "login", R"({"token":"tok","cmd":"plugin:window|close"})", true,
       "Command plugin:window|close not allowed by ACL"},
      {"tidewell://localhost/", "main", R"({"token":"guess","cmd":"greet"})", true, "Command greet not allowed by ACL"},
      {"tidewell://localhost/", "main", R"({"cmd":"greet"})", true, "Command greet not allowed by ACL"},
      {"tidewell://localhost/", "main", "[1]", true, "invalid invoke message: not a JSON object"},
      // Bounded before parsing.
      {"tidewell://localhost/", "main", big_args, true, "invalid invoke message: "},
      // Pages elsewhere: refused unread, whatever they send, in any window.
      {"http://127.0.0.1:5000/chat", "chat-window", R"({"token":"tok","cmd":"greet"})", false, std::string(NO_RIGHTS_TEXT)},
      {"https://account.example/login", "login", "{", false, std::string(NO_RIGHTS_TEXT)},
      {"tidewell://localhost.evil/", "main", R"({"token":"tok","cmd":"greet"})", false, std::string(NO_RIGHTS_TEXT)},
      {"", "main", R"({"token":"tok","cmd":"greet"})", false, std::string(NO_RIGHTS_TEXT)},
      // The app's own page in a window opened on an outside address, even with the token.
      {"tidewell://localhost/#/deploy", "chat-window", R"({"token":"tok","cmd":"greet"})", false,
       std::string(NO_RIGHTS_TEXT), false},
      {"tidewell://localhost/", "main", R"({"token":"tok","cmd":"plugin:window|close"})", false,
       std::string(NO_RIGHTS_TEXT), false},
  };
  // read_text records whether it was called, so each case shows whether the page's text was read
  // at all. Non-local pages, and windows not opened on the app's address, must be refused before
  // any reading.
  for (const auto& c : cases) {
    bool read = false;
    // Only "tok" is accepted as the token. A wrong or missing token refuses even a local call,
    // with the ACL text naming the command.
    auto d = decide_page_message({.page_uri = c.uri,
                                  .window_label = c.label,
                                  .app_window = c.app_window,
                                  .bridge_token = "tok",
                                  .read_text = [&]() -> std::expected<std::string, std::string> {
                                    read = true;
                                    return c.text;
                                  },
                                  .bounds = {4096, 64}});
    // Only the first 60 characters go into the trace, so the 5000-character case stays readable.
    SCOPED_TRACE(std::string(c.uri) + " " + c.text.substr(0, 60));
    EXPECT_EQ(read, c.read);
    if (c.expected.starts_with("ok:")) {
      ASSERT_TRUE(d.has_value()) << d.error();
      EXPECT_EQ(d->cmd, c.expected.substr(3));
    } else {
      ASSERT_FALSE(d.has_value());
      // Refusals are compared by prefix, so the oversized case only has to start with "invalid
      // invoke message: ".
      EXPECT_TRUE(d.error().starts_with(c.expected)) << d.error();
    }
  }
  // The bridge's own bound holds a page's biggest call and refuses a flood of bytes.
  EXPECT_GE(bridge_message_bounds().max_bytes, 1u << 20);
  // The bound must lie between 1 MiB and 60 MiB.
  EXPECT_LT(bridge_message_bounds().max_bytes, 60u << 20);
}

// Script text must never contain a raw closing script tag or U+2028. The token is quoted as a JSON
// string, placeholders found inside supplied values stay unreplaced, and the label placeholder is
// filled. An empty origin leaves an init script as it is, and any other origin wraps it in a
// location.origin check.
TEST(Bridge, ScriptsEmbedValuesAsLiterals) {
  // A payload cannot end the script early or break out of its string.
  nlohmann::ordered_json payload = {{"line", "</script><b>\"'\u2028"}};
  std::string s = emit_script("deploy:log", payload);
  EXPECT_EQ(s.find("</script>"), std::string::npos);
  EXPECT_NE(s.find("location.protocol === \"tidewell:\""), std::string::npos);
  EXPECT_NE(s.find("\\u2028"), std::string::npos);
  std::string b = bridge_script("main", "tok\"en", {{"CDN_BASE_URL", "https://cdn.example.invalid/@@TOKEN@@"}}, "1.2.18");
  EXPECT_NE(b.find("\"tok\\\"en\""), std::string::npos);
  EXPECT_NE(b.find("https://cdn.example.invalid/@@TOKEN@@"), std::string::npos);  // not filled again
  EXPECT_EQ(b.find("@@LABEL@@"), std::string::npos);
  EXPECT_EQ(guarded_init_script("x()", ""), "x()");
  EXPECT_NE(guarded_init_script("x()", "https://a.invalid:8443").find("location.origin === \"https://a.invalid:8443\""),
            std::string::npos);
  EXPECT_EQ(allow_pattern_for_origin("https://a.invalid:8443"), "https://a.invalid/*");
  EXPECT_EQ(allow_pattern_for_origin("http://[::1]:80"), "http://[::1]/*");
  EXPECT_EQ(allow_pattern_for_origin(""), "");
}

TEST(Context, MainWindowDefinitionAndIdentity) {
  // An empty asset table is enough, because the identity, the window and the icon checked here
  // come from the compiled-in context.
  AssetTable none{{}, nullptr};
  AppContext ctx = build_app_context(none);
  EXPECT_EQ(ctx.product_name, "TidewellTool");
  EXPECT_EQ(ctx.version, "1.2.18");
  EXPECT_EQ(ctx.identifier, "com.tidewell.app");
  EXPECT_EQ(ctx.product.description, "Tidewell 一键安装部署工具");
  EXPECT_EQ(ctx.product.package_name, "tidewell-app");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tidewell 本地部署工具");
  EXPECT_EQ(w.url, "tidewell://localhost/");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(908, 688));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(820, 620));
  EXPECT_TRUE(w.center && w.transparent && w.resizable);
  EXPECT_FALSE(w.decorations);
  // 1024 bytes is a 16 by 16 RGBA icon (16*16*4). Byte 3 is the top-left pixel's alpha, and
  // (8*16+8)*4+3 = 547 is the alpha of pixel (8,8) near the centre.
  EXPECT_EQ(ctx.icon_rgba.size(), 1024u);
  // The icon is not blank: opaque pixels in the middle, clear corners.
  EXPECT_EQ(ctx.icon_rgba[3], 0);
  EXPECT_EQ(ctx.icon_rgba[(8 * 16 + 8) * 4 + 3], 255);
}

// Reads the running thread's own stack size with pthread_getattr_np, a glibc extension, to confirm
// that the requested size reached the thread: 8388608 = 8 * 1024 * 1024.
TEST(Context, BuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool ran = false;
  auto r = run_on_thread_with_stack(CONTEXT_STACK_BYTES, "tw-context", [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran = true;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(ran);
  EXPECT_EQ(stack, 8388608u);
  // A size the system refuses is reported, not ignored.
  auto refused = run_on_thread_with_stack(1, "tiny", [] {});
  EXPECT_FALSE(refused);
}

// Which machines get CPU painting: only those whose device folder has no render node.
TEST(SoftwareRendering, OnlyARenderNodeCountsAsAGpu) {
  // The folder name carries the process id so that concurrent runs do not share it. Each case
  // rebuilds the folder empty before creating its entries.
  auto root = std::filesystem::temp_directory_path() / ("tw-dri-" + std::to_string(::getpid()));
  struct Case {
    std::vector<std::string> entries;
    bool gpu;
  };
  // A card entry alone is not a GPU, while any renderD entry is, with or without a card beside it.
  // An empty folder is not a GPU either.
  const Case cases[] = {{{}, false}, {{"card0"}, false}, {{"card0", "renderD128"}, true}, {{"renderD129"}, true}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const auto& e : c.entries) std::ofstream(root / e).put('\n');
    EXPECT_EQ(has_gpu_render_node(root.string()), c.gpu) << c.entries.size();
  }
  std::filesystem::remove_all(root);
  // A folder that does not exist also reports no GPU, without failing.
  EXPECT_FALSE(has_gpu_render_node(root.string()));  // no such folder at all
}

}  // namespace
}  // namespace tw::shell
