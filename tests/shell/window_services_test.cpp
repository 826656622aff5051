// The services command bodies use (the sign-in window's needs), run in this process on a real
// GTK main loop and called from a worker thread as the bodies call them.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "lib/assets.hpp"
#include "loopback_server.hpp"
#include "shell/automation_client.hpp"
#include "shell/shell.hpp"
#include "support/url.hpp"

namespace tw::test {
namespace {

using nlohmann::json;

// The web processes WebKit started for this test program, still running.
std::size_t child_processes() {
  std::size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    std::string pid;
    while (in >> pid) ++n;
  }
  return n;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, d + 1s);
}

// Runs `fn` on a worker thread while the main loop keeps turning; answers its result.
template <class F>
auto from_worker(F fn) -> decltype(fn()) {
  auto fut = std::async(std::launch::async, fn);
  pump_until([&] { return fut.wait_for(0s) == std::future_status::ready; }, 30s);
  return fut.get();
}

json run_js(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    json value;
  } r;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
        if (!v) {
          r->value = {{"error", error ? error->message : "failed"}};
          if (error) g_error_free(error);
        } else {
          char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          r->value = text ? json::parse(text) : json("undefined");
          g_free(text);
          g_object_unref(v);
        }
        r->done = true;
      },
      &r);
  EXPECT_TRUE(pump_until([&] { return r.done; })) << body;
  return r.value;
}

class LoopbackSite {
 public:
  LoopbackSite() {
    http_.server().Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html><html><body><p>" + req.path + "</p></body></html>", "text/html");
    });
    http_.start();
  }
  std::string url(const std::string& path = "/") const { return http_.url(path); }

 private:
  twtest::LoopbackServer http_;
};

TEST(WindowServices, SignInStyleWindowFromAWorkerThread) {
  REQUIRE_DISPLAY();
  static TempDir home("tidewell-home-");  // outlives the web processes of this test program
  for (auto [k, v] : {std::pair{"HOME", ""}, {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CACHE_HOME", "/.cache"},
                      {"XDG_CONFIG_HOME", "/.config"}})
    setenv(k, (home.path().string() + v).c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // No session bus: one auto-launched for the display would outlive the test.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  static shell::AppContext context = shell::build_app_context(embedded_assets());
  // Never destroyed: like the application's, it lives until the process ends.
  auto* shell = new shell::Shell(context);
  shell->init_web_context();
  bool last_closed = false;
  shell->on_last_window_closed = [&] { last_closed = true; };

  LoopbackSite site, other;  // two origins that differ only by port
  std::mutex log_mu;
  std::vector<std::string> navigations;

  WebviewWindowRequest window_request;
  window_request.label = "login";
  window_request.url = site.url("/");
  window_request.title = "扫码登录";
  window_request.width = 460;
  window_request.height = 560;
  window_request.private_mode = true;
  window_request.init_script = "window.__init = (window.__init || 0) + 1;";
  window_request.init_script_origin = tw::origin_of(site.url());
  window_request.on_navigation = [&](const std::string& url) {
    std::lock_guard lock(log_mu);
    navigations.push_back(url);
    return url.find("/blocked") == std::string::npos;
  };

  auto created = from_worker([&] { return shell->create_window(window_request); });
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(from_worker([&] { return shell->window_exists("login"); }));
  EXPECT_TRUE(shell->window_exists("login"));  // straight from the main thread: no deadlock
  auto again = from_worker([&] { return shell->create_window(window_request); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window labelled `login` already exists");
  WebviewWindowRequest bad = window_request;
  bad.label = "bad";
  bad.url = "file:///etc/passwd";
  EXPECT_FALSE(from_worker([&] { return shell->create_window(bad); }));

  WebKitWebView* view = shell->find("login")->view;
  EXPECT_TRUE(webkit_web_view_is_ephemeral(view));
  ASSERT_TRUE(pump_until([&] {
    return shell->window_url("login") == site.url("/") && !webkit_web_view_is_loading(view);
  }));
  EXPECT_EQ(run_js(view, "return window.__init"), 1);
  EXPECT_EQ(run_js(view, "return typeof window.__TIDEWELL__"), "undefined");
  EXPECT_EQ(gtk_window_get_title(shell->find("login")->window), std::string("扫码登录"));

  // A navigation the handler refuses does not happen.
  run_js(view, "location.href = '/blocked?user_token=x'; return 1");
  pump_for(500ms);
  EXPECT_EQ(from_worker([&] { return shell->window_url("login"); }), site.url("/"));
  // New windows are refused.
  run_js(view, "window.open(" + json(other.url("/popup")).dump() + ", '_blank'); return 1");
  pump_for(300ms);
  EXPECT_EQ(shell->labels(), std::vector<std::string>{"login"});
  EXPECT_EQ(shell->window_url("login"), site.url("/"));
  {
    std::lock_guard lock(log_mu);
    EXPECT_NE(std::find(navigations.begin(), navigations.end(), site.url("/")), navigations.end());
    EXPECT_NE(std::find(navigations.begin(), navigations.end(), site.url("/blocked?user_token=x")), navigations.end());
  }

  // Another origin (same host, other port) does not get the init script.
  run_js(view, "location.href = " + json(other.url("/")).dump() + "; return 1");
  ASSERT_TRUE(pump_until([&] { return shell->window_url("login") == other.url("/") && !webkit_web_view_is_loading(view); }));
  EXPECT_EQ(run_js(view, "return typeof window.__init"), "undefined");

  EXPECT_TRUE(from_worker([&] { return shell->clear_browsing_data("login"); }));
  auto missing = from_worker([&] { return shell->clear_browsing_data("nope"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "window `nope` not found");
  EXPECT_FALSE(from_worker([&] { return shell->window_url("nope"); }));

  // Closed and at once opened again under the same label, as the sign-in command does; the old
  // window going away does not count as the last one.
  EXPECT_TRUE(shell->close_window("login"));
  EXPECT_FALSE(shell->window_exists("login"));
  WebviewWindowRequest reopened = window_request;
  reopened.url = other.url("/again");
  auto made = shell->create_window(reopened);  // straight from the main thread
  ASSERT_TRUE(made) << made.error();
  pump_for(300ms);
  EXPECT_FALSE(last_closed);
  EXPECT_TRUE(shell->window_exists("login"));

  // Closed by a command while the window manager's close of the same window is already queued:
  // the window goes once, and nothing touches it afterwards.
  WebviewWindowRequest raced = window_request;
  raced.label = "raced";
  raced.url = other.url("/raced");
  ASSERT_TRUE(shell->create_window(raced));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_realized(GTK_WIDGET(shell->find("raced")->window)); }));
  static int gtk_criticals = 0;
  guint log_handler = g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
                                        +[](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++gtk_criticals; },
                                        nullptr);
  GdkWindow* raced_window = gtk_widget_get_window(GTK_WIDGET(shell->find("raced")->window));
  EXPECT_TRUE(shell->close_window("raced"));
  GdkEvent* close_click = gdk_event_new(GDK_DELETE);
  close_click->any.window = GDK_WINDOW(g_object_ref(raced_window));
  close_click->any.send_event = TRUE;
  gdk_event_put(close_click);
  gdk_event_free(close_click);
  pump_for(300ms);
  EXPECT_FALSE(shell->window_exists("raced"));
  EXPECT_FALSE(last_closed);
  EXPECT_TRUE(from_worker([&] { return shell->close_window("login"); }));
  ASSERT_TRUE(pump_until([&] { return last_closed; }));
  EXPECT_FALSE(shell->window_exists("login"));
  // Let the web processes end before the temporary HOME goes, as the application does at exit.
  shell->shutdown_web_context();
  pump_until([] { return child_processes() == 0; }, 5s);
  EXPECT_FALSE(from_worker([&] { return shell->close_window("login"); }));
  g_log_remove_handler("Gtk", log_handler);
  EXPECT_EQ(gtk_criticals, 0);
}

}  // namespace
}  // namespace tw::test
