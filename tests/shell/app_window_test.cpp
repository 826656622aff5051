// The real application under Xvfb, driven through its automation socket: the window "main",
// the embedded page, the bridge, events, remote pages, persistence and exit codes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "commands/command_table.hpp"
#include "lib/assets.hpp"
#include "lib/dispatcher.hpp"
#include "loopback_server.hpp"
#include "shell/automation_client.hpp"
#include "support/fake_tidewell.hpp"

namespace tw::test {
namespace {

using nlohmann::json;

std::string embedded(const char* key) { return embedded_assets().get(key).value_or("<missing>"); }

// The window suites without a display: skipped on a developer's machine, failed under CI.
TEST(WindowSuites, MissingDisplayFailsUnderCiAndSkipsElsewhere) {
  struct Case {
    std::map<std::string, std::string> env;
    bool passes;
  } cases[] = {{{}, true}, {{{"CI", "true"}}, false}, {{{"TIDEWELL_REQUIRE_DISPLAY", "1"}}, false}, {{{"CI", "0"}}, true}};
  for (const auto& c : cases) {
    tw::ProcessSpec run;
    run.program = "/proc/self/exe";
    run.args = {"--gtest_filter=AppWindow.MainShowsTheEmbeddedPageAsDefined"};
    run.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "CI", "TIDEWELL_REQUIRE_DISPLAY"};
    run.env_set = c.env;
    auto out = tw::run_process(run);
    ASSERT_TRUE(out.has_value()) << out.error();
    std::string env_text = c.env.empty() ? "none" : c.env.begin()->first + "=" + c.env.begin()->second;
    EXPECT_EQ(out->exit_code == 0, c.passes) << env_text << "\n" << out->out;
    EXPECT_NE(out->out.find(NO_DISPLAY_TEXT), std::string::npos) << out->out;
  }
}

TEST(AppStart, WithoutADisplayFailsWithOneLineAndCode101) {
  AppUnderTest::Options o;
  o.executable = TW_BINARY_DIR "/TidewellTool";
  o.automation = false;
  o.private_bus = false;
  o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  o.env["GDK_BACKEND"] = "x11,wayland";
  AppUnderTest app(o);
  auto code = app.wait_exit(30s);
  ASSERT_TRUE(code) << "still running without a display";
  EXPECT_EQ(*code, 101);
  std::string err = app.stderr_text();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(AppWindow, MainShowsTheEmbeddedPageAsDefined) {
  REQUIRE_DISPLAY();
  // Two instances side by side: there is no single-instance guard.
  AppUnderTest app, second;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(second.wait_ready()) << second.stderr_text();

  auto windows = app.windows();
  ASSERT_EQ(windows.size(), 1u) << windows.dump();
  json w = windows[0];
  EXPECT_EQ(w["label"], "main");
  EXPECT_EQ(w["title"], "Tidewell 本地部署工具");
  EXPECT_EQ(w["url"], "tidewell://localhost/");
  EXPECT_EQ(w["width"], 908);
  EXPECT_EQ(w["height"], 688);
  EXPECT_EQ(w["decorated"], false);
  EXPECT_EQ(w["resizable"], true);
  EXPECT_EQ(w["rgba_visual"], true);
  EXPECT_EQ(w["app_paintable"], true);
  EXPECT_EQ(w["background_alpha"], 0.0);
  EXPECT_EQ(w["ephemeral"], false);
  json m = w["monitor"];
  EXPECT_NEAR(w["x"].get<int>(), m["x"].get<int>() + (m["width"].get<int>() - 908) / 2, 1) << w.dump();
  EXPECT_NEAR(w["y"].get<int>(), m["y"].get<int>() + (m["height"].get<int>() - 688) / 2, 1) << w.dump();

  // The page is served as stored, and every route falls back to it.
  EXPECT_EQ(app.eval("return await (await fetch('/index.html')).text()"), embedded("/index.html"));
  EXPECT_EQ(app.eval("return await (await fetch('/deploy')).text()"), embedded("/index.html"));
  EXPECT_EQ(app.eval("return await (await fetch('/dashboard/')).text()"), embedded("/index.html"));
  EXPECT_EQ(app.eval("return await (await fetch('/no-such-image.png')).text()"), embedded("/index.html"));
  EXPECT_EQ(app.eval("return (await fetch('/index.html')).headers.get('content-type')"), "text/html");
  EXPECT_EQ(app.eval("return !!document.getElementById('root')"), true);
  // A dropped file (a file:// navigation) does not replace the page.
  fs::path dropped = app.home() / "dropped.html";
  std::ofstream(dropped) << "<p>dropped</p>";
  app.request({{"op", "load"}, {"label", "main"}, {"url", "file://" + dropped.string()}});
  EXPECT_TRUE(app.wait_refused("main", "file://" + dropped.string()));
  EXPECT_EQ(app.eval("return location.href"), "tidewell://localhost/");
  // Nor does a dropped web link, nor the page itself following one: the window keeps the app.
  twtest::LoopbackServer site;
  std::atomic<int> hits = 0;
  site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<p>elsewhere</p>", "text/html");
  });
  site.start();
  app.request({{"op", "load"}, {"label", "main"}, {"url", site.url("/")}});
  app.eval("location.href = " + json(site.url("/")).dump() + "; return null");
  EXPECT_TRUE(app.wait_refused("main", site.url("/"), 2));
  EXPECT_EQ(app.eval("return location.href"), "tidewell://localhost/");
  EXPECT_EQ(hits, 0);

  fs::path png = artifacts_dir() / "shell-main-window.png";
  fs::remove(png);
  auto snap = app.request({{"op", "snapshot"}, {"label", "main"}, {"path", png.string()}});
  ASSERT_TRUE(snap.contains("ok")) << snap.dump();
  std::ifstream in(png, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");

  // The user can make it smaller than it opens, but not smaller than 820 x 620: a size between the
  // two is taken as asked, a smaller one stops at the minimum.
  const struct {
    int width, height, want_width, want_height;
  } sizes[] = {{860, 650, 860, 650}, {300, 200, 820, 620}, {900, 610, 900, 620}};
  for (const auto& s : sizes) {
    app.request({{"op", "resize"}, {"label", "main"}, {"width", s.width}, {"height", s.height}});
    EXPECT_TRUE(app.wait_size("main", s.want_width, s.want_height))
        << s.width << "x" << s.height << " gave " << app.window("main").value_or(json()).dump();
  }
}

TEST(AppBridge, CommandsAnswerThePageWithTheirExactTexts) {
  REQUIRE_DISPLAY();
  AppUnderTest app;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  EXPECT_EQ(app.invoke("greet", {{"name", "世界"}}), json({{"ok", "你好, 世界! 欢迎使用 Tidewell!"}}));
  EXPECT_EQ(app.invoke("compare_versions", {{"a", "1.2.10"}, {"b", "1.2.9"}}), json({{"ok", 1}}));
  EXPECT_EQ(app.invoke("compare_versions", {{"a", "1.0"}, {"b", "1.0.0"}}), json({{"ok", 0}}));
  EXPECT_EQ(app.invoke("no_such_command"), json({{"error", "Command no_such_command not found"}}));
  EXPECT_EQ(app.invoke("Greet", {{"name", "x"}}), json({{"error", "Command Greet not found"}}));
  // A bad argument is refused by the dispatcher with its own text, passed through unchanged.
  auto proc_spec = find_command(command_table(), "greet");
  ASSERT_NE(proc_spec, nullptr);
  auto refusal = decode_arguments(*proc_spec, json{{"name", 5}});
  ASSERT_FALSE(refusal);
  EXPECT_EQ(app.invoke("greet", {{"name", 5}}), json({{"error", refusal.error()}}));
  // A path with a NUL is refused (not cut short to "/tmp"), and the refusal reaches the page whole.
  EXPECT_EQ(app.invoke("open_directory", {{"path", std::string("/tmp\0/../x", 10)}}),
            json({{"error", "目录不存在: /tmp\\u0000/../x"}}));

  // Built-in commands: granted ones run, others are refused, granted ones without a body are not found.
  EXPECT_EQ(app.invoke("plugin:app|version"), json({{"ok", "1.2.18"}}));
  EXPECT_EQ(app.invoke("plugin:window|get_all_windows"), json({{"ok", {"main"}}}));
  EXPECT_EQ(app.invoke("plugin:webview|get_all_webviews"),
            json({{"ok", {{{"label", "main"}, {"windowLabel", "main"}}}}}));
  EXPECT_EQ(app.invoke("plugin:window|is_maximized"), json({{"ok", false}}));
  EXPECT_EQ(app.invoke("plugin:window|unminimize"),
            json({{"error", "Command plugin:window|unminimize not allowed by ACL"}}));
  EXPECT_EQ(app.invoke("plugin:window|set_size"), json({{"error", "Command plugin:window|set_size not allowed by ACL"}}));
  EXPECT_EQ(app.invoke("plugin:shell|execute"), json({{"error", "Command plugin:shell|execute not allowed by ACL"}}));
  EXPECT_EQ(app.invoke("plugin:Window|close"), json({{"error", "Command plugin:Window|close not allowed by ACL"}}));
  EXPECT_EQ(app.invoke("plugin:menu|new"), json({{"error", "Command new not found"}}));
  EXPECT_EQ(app.invoke("plugin:window|minimize", {{"label", "nope"}}), json({{"error", "window `nope` not found"}}));

  // The granted getters GTK answers, for the caller's window (sizes in physical pixels, scale 1 here).
  struct Getter {
    const char* key;
    json value;
  } getters[] = {
      {"plugin:window|title", "Tidewell 本地部署工具"},
      {"plugin:window|scale_factor", 1.0},
      {"plugin:window|is_fullscreen", false},
      {"plugin:window|is_minimized", false},
      {"plugin:window|is_decorated", false},
      {"plugin:window|is_resizable", true},
      {"plugin:window|is_maximizable", true},
      {"plugin:window|is_closable", true},
      {"plugin:window|is_visible", true},
      {"plugin:window|is_enabled", true},
      {"plugin:app|name", "TidewellTool"},
      {"plugin:app|identifier", "com.tidewell.app"},
  };
  for (const auto& g : getters) EXPECT_EQ(app.invoke(g.key), json({{"ok", g.value}})) << g.key;
  auto shown = app.window("main");
  ASSERT_TRUE(shown);
  EXPECT_EQ(app.invoke("plugin:window|inner_size"),
            json({{"ok", {{"width", (*shown)["width"]}, {"height", (*shown)["height"]}}}}));
  auto outer = app.invoke("plugin:window|outer_size")["ok"];
  EXPECT_GE(outer["width"].get<int>(), (*shown)["width"].get<int>());
  auto view = app.invoke("plugin:webview|webview_size")["ok"];
  EXPECT_EQ(view["width"], (*shown)["width"]);
  EXPECT_TRUE(app.invoke("plugin:window|inner_position")["ok"].contains("x"));
  auto monitors = app.invoke("plugin:window|available_monitors")["ok"];
  ASSERT_GE(monitors.size(), 1u);
  EXPECT_EQ(monitors[0]["size"]["width"], (*shown)["monitor"]["width"]);
  auto at = app.invoke("plugin:window|monitor_from_point", {{"x", 1}, {"y", 1}});
  EXPECT_EQ(at["ok"], monitors[0]);
  EXPECT_EQ(app.invoke("plugin:window|monitor_from_point", {{"x", -100000}, {"y", 1}}), json({{"ok", nullptr}}));
  EXPECT_EQ(app.invoke("plugin:event|listen"), json({{"error", "Command listen not found"}}));  // listed in the README

  // An event sent from the page reaches its listeners, before the emitting call is answered.
  auto got = app.eval(R"(
    const seen = [];
    const stop = window.__TIDEWELL__.listen('fixture:ping', (e) => seen.push(e));
    await window.__TIDEWELL__.invoke('plugin:event|emit', { event: 'fixture:ping', payload: { n: 1, text: '</script>' } });
    const atAnswer = seen.length;
    stop();
    await window.__TIDEWELL__.invoke('plugin:event|emit', { event: 'fixture:ping', payload: { n: 2 } });
    return { atAnswer, seen };)");
  EXPECT_EQ(got["atAnswer"], 1);
  EXPECT_EQ(got["seen"], json::parse(R"([{"event":"fixture:ping","payload":{"n":1,"text":"</script>"}}])"));
}

TEST(AppBridge, DialogsAnswerThePage) {
  REQUIRE_DISPLAY();
  AppUnderTest app;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  std::set<std::uint64_t> answered;
  // The oldest dialog not answered yet.
  auto one_dialog = [&]() -> json {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      json open = app.request({{"op", "dialogs"}})["ok"];
      for (auto& d : open)
        if (!answered.contains(d["id"].get<std::uint64_t>())) return d;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  };
  auto answer = [&](const json& d, bool accept, json paths = json::array()) {
    answered.insert(d["id"].get<std::uint64_t>());
    auto r = app.request({{"op", "answer_dialog"}, {"id", d["id"]}, {"accept", accept}, {"paths", paths}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  };

  // alert is not awaited; it shows a native message box.
  app.eval("window.alert('部署完成'); window.__confirmed = window.confirm('继续吗?'); return null");
  json d = one_dialog();
  ASSERT_EQ(d["kind"], "message");
  EXPECT_EQ(d["message"], "部署完成");
  answer(d, true);
  d = one_dialog();
  ASSERT_EQ(d["kind"], "confirm");
  EXPECT_EQ(d["message"], "继续吗?");
  answer(d, false);
  EXPECT_EQ(app.eval("return await window.__confirmed"), false);

  // The dialogs a page awaits: what each shows, the answer given, what the page gets back.
  struct DialogCase {
    const char* call;   // the invoke, its promise kept in window.__answer
    const char* kind;   // nullptr: not checked
    const char* title;  // nullptr: not checked
    bool accept;
    json paths;
    json expected;
  };
  const DialogCase cases[] = {
      {"invoke('plugin:dialog|ask', { message: 'q', title: 'T', kind: 'warning' })", "ask", "T", true, json::array(),
       true},
      {"invoke('plugin:dialog|open', { options: { directory: true, title: '选择安装目录' } })", "folder", "选择安装目录",
       false, json::array(), nullptr},
      {"invoke('plugin:dialog|open', { options: { directory: true } })", nullptr, nullptr, true,
       {app.home().string()}, app.home().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    app.eval(std::string("window.__answer = window.__TIDEWELL__.") + c.call + "; return null");
    d = one_dialog();
    if (c.kind) { EXPECT_EQ(d["kind"], c.kind); }
    if (c.title) { EXPECT_EQ(d["title"], c.title); }
    answer(d, c.accept, c.paths);
    EXPECT_EQ(app.eval("return await window.__answer"), c.expected);
  }
}

TEST(AppBridge, LinksOpenOnlyByTheShellRule) {
  REQUIRE_DISPLAY();
  TempDir bin("tidewell-bin-");
  fs::path record = bin.path() / "opened.txt";
  {
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  }
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  AppUnderTest::Options o;
  o.env["PATH"] = bin.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  AppUnderTest app(o);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  EXPECT_EQ(app.invoke("plugin:shell|open", {{"path", "file:///etc/passwd"}}),
            json({{"error", "Not allowed to open: file:///etc/passwd"}}));
  EXPECT_EQ(app.invoke("plugin:shell|open", {{"path", "/etc/passwd"}}), json({{"error", "Not allowed to open: /etc/passwd"}}));
  // A "_blank" link goes to the default handler and the page stays where it is.
  auto href = app.eval(R"(
    const a = document.createElement('a');
    a.href = 'https://example.com/help?q=1'; a.target = '_blank'; a.textContent = 'help';
    document.body.appendChild(a);
    a.click();
    const plain = document.createElement('a');
    plain.href = 'mailto:support@example.com'; plain.target = '_self';
    return location.href;)");
  EXPECT_EQ(href, "tidewell://localhost/");
  // The stand-in handler writes one whole line per address it is given.
  auto opened = [&] {
    std::ifstream in(record);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!opened().ends_with('\n') && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(opened(), "https://example.com/help?q=1\n");
  EXPECT_EQ(app.eval("return location.href"), "tidewell://localhost/");
}

TEST(AppBridge, RemotePageCanCallNothingAndHearsNoEvent) {
  REQUIRE_DISPLAY();
  twtest::LoopbackServer site;
  site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<!doctype html><html><body><p>chat</p><script>
      window.__heard = [];
      window.__hadBridge = typeof window.__TIDEWELL__;
      // A page that pretends to be the bridge still must not receive events.
      window.__TIDEWELL__ = { __emit: (e, p) => window.__heard.push(e) };
    </script></body></html>)",
                    "text/html");
  });
  site.start();
  std::string url = site.url("/");

  AppUnderTest app;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  EXPECT_EQ(app.invoke("plugin:webview|create_webview_window",
                       {{"options", {{"label", "chat-window"}, {"url", url}, {"title", "Chat"}, {"width", 640}, {"height", 480}}}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(app.wait_for("return location.href === " + json(url).dump() + " && document.readyState === 'complete'",
                           "chat-window"));
  EXPECT_EQ(app.invoke("plugin:window|get_all_windows"), json({{"ok", {"main", "chat-window"}}}));
  // A label in use by a window the page did not open is refused, and the page also hears it as an
  // error event (sent before the answer).
  auto dup = app.eval(R"(
    let heard = null;
    window.__TIDEWELL__.listen('tidewell://error', (e) => { heard = e.payload; });
    let answer;
    try { answer = await window.__TIDEWELL__.invoke('plugin:webview|create_webview_window', { options: { label: 'main', url: 'https://example.com/' } }); }
    catch (e) { answer = { error: e }; }
    return { answer, heard };)");
  EXPECT_EQ(dup["answer"], json({{"error", "a window labelled `main` already exists"}}));
  EXPECT_EQ(dup["heard"], json({{"label", "main"}, {"error", "a window labelled `main` already exists"}}));
  // The page's own window asked for on the app's address: never, it was opened elsewhere.
  EXPECT_EQ(app.invoke("plugin:webview|create_webview_window",
                       {{"options", {{"label", "chat-window"}, {"url", "tidewell://localhost/#/deploy"}}}}),
            json({{"error", "a window labelled `chat-window` already exists"}}));

  // No bridge object of ours; posting by hand is refused whatever it asks for.
  auto remote = app.eval(R"(
    const post = (m) => window.webkit.messageHandlers.tidewell.postMessage(m).then((v) => ({ ok: v }), (e) => ({ error: String(e && e.message || e) }));
    return {
      bridge: window.__hadBridge,
      own: await post(JSON.stringify({ cmd: 'greet', args: { name: 'x' } })),
      guessed: await post(JSON.stringify({ token: 'guess', cmd: 'get_home_dir', args: {} })),
      plugin: await post(JSON.stringify({ cmd: 'plugin:window|close', args: {} })),
      unknown: await post(JSON.stringify({ cmd: 'nope' })),
      garbage: await post(42),
      deep: await post('{"cmd":"greet","args":' + '['.repeat(100000) + ']'.repeat(100000) + '}'),
      huge: await post('{"cmd":"greet","args":{"name":"' + 'x'.repeat(60 << 20) + '"}}'),
    };)",
                         "chat-window");
  EXPECT_EQ(remote["bridge"], "undefined");
  // Refused unread: the command is not even named, and no text is parsed, however large or deep.
  const json no_rights = {{"error", "Command not allowed by ACL: the page is not the application's own"}};
  for (const char* k : {"own", "guessed", "plugin", "unknown", "garbage", "deep", "huge"}) EXPECT_EQ(remote[k], no_rights) << k;

  // Events reach the local page only.
  auto local = app.eval(R"(
    let n = 0;
    window.__TIDEWELL__.listen('login-success', () => n++);
    await window.__TIDEWELL__.invoke('plugin:event|emit', { event: 'login-success', payload: { user_token: 'secret' } });
    return n;)");
  EXPECT_EQ(local, 1);
  // Delivered to the windows in turn: once the main page has it, the chat page would have it too.
  app.eval("window.__logs = []; window.__TIDEWELL__.listen('deploy:log', (e) => window.__logs.push(e.payload)); return null");
  app.request({{"op", "emit"}, {"event", "deploy:log"}, {"payload", {{"line", "x"}}}});
  EXPECT_TRUE(app.wait_for("return window.__logs.length === 1"));
  EXPECT_EQ(app.eval("return window.__heard", "chat-window"), json::array());

  // "main" closed while the chat window is open: the chat window goes with it, and the program ends.
  ASSERT_TRUE(app.request({{"op", "close"}, {"label", "main"}}).contains("ok"));
  auto code = app.wait_exit(20s);
  ASSERT_TRUE(code) << "the program runs on without its main window";
  EXPECT_EQ(*code, 0) << app.stderr_text();
}

// "开始对话" again with the chat window open: brought forward as it is (what the user typed stays)
// while it shows the same address; a new port or token, or the failure page in its place, opens it
// on the current address. The failure page for the gateway says that it is not running.
TEST(AppWindow, ChatWindowAskedForAgainKeepsItsPageUntilTheAddressChanges) {
  REQUIRE_DISPLAY();
  std::atomic<int> hits = 0;
  auto chat_page = [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<!doctype html><title>chat</title><textarea id=t></textarea>", "text/html");
  };
  twtest::LoopbackServer gateway, moved;
  gateway.server().Get("/", chat_page);
  moved.server().Get("/", chat_page);
  moved.start();
  const int port = twtest::closed_port();
  const std::string first = "http://127.0.0.1:" + std::to_string(port) + "/#token=a";

  AppUnderTest app;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const json opened = {{"ok", nullptr}};
  auto open_chat = [&](const std::string& url) {
    return app.invoke("plugin:webview|create_webview_window",
                      {{"options", {{"label", "chat-window"}, {"url", url}, {"title", "Tidewell Chat"}, {"width", 640}, {"height", 480}}}});
  };
  auto shows = [&](const std::string& url) {
    return app.wait_for("return location.href === " + json(url).dump() +
                            " && document.readyState === 'complete' && !!document.getElementById('t')",
                        "chat-window");
  };

  // The gateway is not running: the failure page says so and how to start it, not to check the network.
  ASSERT_EQ(open_chat(first), opened);
  ASSERT_TRUE(app.wait_for("return !!document.body && document.body.innerText.includes('页面无法打开')", "chat-window"));
  auto text = app.eval("return document.body.innerText", "chat-window").get<std::string>();
  EXPECT_NE(text.find("无法连接到 http://127.0.0.1:" + std::to_string(port) + "，本机的 Tidewell 服务没有运行。"),
            std::string::npos) << text;
  EXPECT_NE(text.find("请在主窗口的「首页」点击「启动服务」"), std::string::npos) << text;
  EXPECT_EQ(text.find("网络"), std::string::npos) << text;

  // Started, and asked for again at the same address: the chat takes the failure page's place.
  gateway.start(port);
  ASSERT_EQ(gateway.port(), port) << "the free port was taken meanwhile";
  ASSERT_EQ(open_chat(first), opened);
  ASSERT_TRUE(shows(first));
  app.eval("document.getElementById('t').value = '写了一半'; window.__same = true; return null", "chat-window");
  ASSERT_EQ(open_chat(first), opened);
  EXPECT_EQ(app.eval("return [window.__same === true, document.getElementById('t').value]", "chat-window"),
            json({true, "写了一半"}));
  EXPECT_EQ(hits, 1);

  // A new token (only the fragment differs): the chat opens on it, not just scrolled to it.
  const std::string second = "http://127.0.0.1:" + std::to_string(port) + "/#token=b";
  ASSERT_EQ(open_chat(second), opened);
  EXPECT_TRUE(shows(second));
  EXPECT_EQ(app.eval("return window.__same === undefined", "chat-window"), true);
  // Still its page when it has moved within its origin (the token taken out of the address).
  app.eval("window.__same = true; history.replaceState(null, '', '/chat'); return null", "chat-window");
  ASSERT_EQ(open_chat(second), opened);
  EXPECT_EQ(app.eval("return window.__same === true", "chat-window"), true);
  // A new port.
  ASSERT_EQ(open_chat(moved.url("/#token=b")), opened);
  EXPECT_TRUE(shows(moved.url("/#token=b")));
  EXPECT_EQ(app.eval("return window.__same === undefined", "chat-window"), true);
  EXPECT_EQ(hits, 3);
  EXPECT_EQ(app.invoke("plugin:window|get_all_windows"), json({{"ok", {"main", "chat-window"}}}));
}

// A window opened on an outside address never shows the app: whatever way its page or the user
// asks for tidewell://…, the window refuses, and no page in it gets the bridge.
TEST(AppWindow, AnOutsideWindowNeverNavigatesToTheApp) {
  REQUIRE_DISPLAY();
  const std::string app_page = "tidewell://localhost/#/deploy";
  twtest::LoopbackServer site;
  site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><p>chat</p><a id=go href='tidewell://localhost/#/deploy'>go</a>", "text/html");
  });
  site.start();
  AppUnderTest app;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_EQ(app.invoke("plugin:webview|create_webview_window", {{"options", {{"label", "chat-window"}, {"url", site.url("/")}}}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(app.wait_for("return location.href === " + json(site.url("/")).dump() + " && document.readyState === 'complete'",
                           "chat-window"));

  // The page sets its address, follows a link, and the view is asked to load it (a dropped link).
  app.eval("setTimeout(() => { location.href = " + json(app_page).dump() + "; }, 0); return null", "chat-window");
  EXPECT_TRUE(app.wait_refused("chat-window", app_page, 1));
  app.eval("setTimeout(() => document.getElementById('go').click(), 0); return null", "chat-window");
  EXPECT_TRUE(app.wait_refused("chat-window", app_page, 2));
  app.request({{"op", "load"}, {"label", "chat-window"}, {"url", app_page}});
  EXPECT_TRUE(app.wait_refused("chat-window", app_page, 3));
  app.request({{"op", "load"}, {"label", "chat-window"}, {"url", "TIDEWELL://localhost/"}});
  EXPECT_TRUE(app.wait_refused("chat-window", "tidewell://localhost/", 1));

  EXPECT_EQ(app.eval("return [location.href, typeof window.__TIDEWELL__]", "chat-window"),
            json({site.url("/"), "undefined"}));
  EXPECT_EQ(app.window("chat-window").value_or(json())["local"], false);
}

bool pid_alive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Closing the main window while onboarding runs: the onboarding (its key in its command line) ends
// with the program, as do the other windows.
TEST(AppLifecycle, ClosingTheMainWindowEndsOnboardingAndTheOtherWindows) {
  REQUIRE_DISPLAY();
  twtest::FakeTidewell fake;
  fake.install();
  fake.control({{"onboard", {{"delayMs", 600000}}}});
  AppUnderTest::Options o;
  o.home = fake.home();
  o.env = fake.env();
  AppUnderTest app(o);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  EXPECT_EQ(app.invoke("plugin:webview|create_webview_window",
                       {{"options", {{"label", "login"}, {"url", "tidewell://localhost/"}, {"title", "Sign in"}}}}),
            json({{"ok", nullptr}}));
  app.eval(R"(window.__TIDEWELL__.invoke('run_onboard', { authChoice: 'custom-api-key', apiKey: 'sk-secret-key',
             port: )" + std::to_string(fake.port()) + R"(, installDaemon: false }).catch(() => {}); return null)");
  // The page may start the gateway too (the deployment is there); that one is a service and stays.
  auto onboard_pid = [&]() -> int {
    for (const auto& run : fake.runs())
      if (run["command"] == "onboard") return run["pid"].get<int>();
    return 0;
  };
  for (int i = 0; i < 600 && !onboard_pid(); ++i) std::this_thread::sleep_for(100ms);
  int onboarding = onboard_pid();
  ASSERT_GT(onboarding, 0) << app.stderr_text();
  ASSERT_TRUE(pid_alive(onboarding));
  ASSERT_TRUE(app.request({{"op", "close"}, {"label", "main"}}).contains("ok"));
  auto code = app.wait_exit(60s);
  ASSERT_TRUE(code) << "the program runs on without its main window";
  EXPECT_EQ(*code, 0) << app.stderr_text();
  EXPECT_FALSE(pid_alive(onboarding));
}

// Calls still out when the page reloads answer later into a page that is gone: the program lives on
// and the new page calls as before.
TEST(AppBridge, LateAnswersAfterAReloadAreSafe) {
  REQUIRE_DISPLAY();
  twtest::FakeTidewell fake;
  fake.install();
  fake.control({{"doctor", {{"delayMs", 1500}, {"stdout", "Config OK"}}}});
  AppUnderTest::Options o;
  o.home = fake.home();
  o.env = fake.env();
  AppUnderTest app(o);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  app.eval(R"(for (let i = 0; i < 4; i++) window.__TIDEWELL__.invoke('run_doctor', {}).catch(() => {});
              return null)");
  for (int i = 0; i < 600 && fake.runs().size() < 4; ++i) std::this_thread::sleep_for(50ms);
  app.eval("setTimeout(() => location.reload(), 0); return null");
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto answered = [&] {
    int n = 0;
    for (const auto& c : app.request({{"op", "calls"}, {"since", 0}}).value("ok", json::array()))
      if (c["phase"] == "answer" && c["name"] == "run_doctor") ++n;
    return n;
  };
  for (int i = 0; i < 600 && answered() < 4; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answered(), 4);
  EXPECT_TRUE(app.running()) << app.stderr_text();
  EXPECT_EQ(app.invoke("greet", {{"name", "x"}}), json({{"ok", "你好, x! 欢迎使用 Tidewell!"}}));
}

TEST(AppLifecycle, LocalStorageSurvivesARestartAndClosingExitsWithZero) {
  REQUIRE_DISPLAY();
  TempDir home("tidewell-home-");
  {
    AppUnderTest::Options o;
    o.home = home.path();
    AppUnderTest first(o);
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
    first.eval("localStorage.setItem('tidewell-prefs', JSON.stringify({ autoUpdate: false, lang: '中文' })); return null");
    first.request({{"op", "close"}, {"label", "main"}});
    auto code = first.wait_exit(20s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << first.stderr_text();
  }
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/com.tidewell.app"));
  AppUnderTest::Options o;
  o.home = home.path();
  AppUnderTest second(o);
  ASSERT_TRUE(second.wait_ready()) << second.stderr_text();
  EXPECT_EQ(second.eval("return JSON.parse(localStorage.getItem('tidewell-prefs'))"),
            json({{"autoUpdate", false}, {"lang", "中文"}}));
  // The page's own close button path: plugin:window|close.
  second.eval("setTimeout(() => window.__TIDEWELL__.invoke('plugin:window|close'), 50); return null");
  auto code = second.wait_exit(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << second.stderr_text();
}

// A window's address as the page writes it: a relative one names a page of the application, even
// with "://" in its query; text that names no address is refused rather than read as a path.
TEST(AppBridge, WindowAddressesResolveAgainstTheApplication) {
  REQUIRE_DISPLAY();
  AppUnderTest app;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  struct Case {
    const char* label;
    const char* url;
    json answer;
    std::string href;  // where the new window is, when one opens
  } cases[] = {
      {"from-query", "/?from=https://example.invalid/x", {{"ok", nullptr}}, "tidewell://localhost/?from=https://example.invalid/x"},
      {"bare", "index.html#top", {{"ok", nullptr}}, "tidewell://localhost/index.html#top"},
      {"script", "javascript:alert(1)", {{"error", "invalid url: javascript:alert(1)"}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.invoke("plugin:webview|create_webview_window", {{"options", {{"label", c.label}, {"url", c.url}}}}),
              c.answer)
        << c.url;
    if (!c.href.empty()) {
      EXPECT_TRUE(app.wait_for("return location.href === " + json(c.href).dump(), c.label)) << c.url;
    }
  }
  EXPECT_EQ(app.invoke("plugin:window|get_all_windows"), json({{"ok", {"main", "from-query", "bare"}}}));
}

}  // namespace
}  // namespace tw::test
