// Test-only automation hook of tidewell-app-under-test: a unix socket (mode 0600) taking one JSON
// request per line and answering one JSON line each ({"ok":…} or {"error":"…"}). See docs/automation.md.
#include "harness/automation.hpp"

#include <cairo.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "shell/grants.hpp"

namespace tw::automation {

using nlohmann::json;
using shell::Shell;

namespace {

using Done = std::function<void(json)>;

// Builds the success shape of an answer line; err below builds the failure shape.
json ok(json v) { return {{"ok", std::move(v)}}; }
json err(std::string t) { return {{"error", std::move(t)}}; }

// The answer for a failed GLib call; frees the error.
json err(GError* error, const char* fallback) {
  // Prefers GLib's own message and uses the fallback only when no GError was set.
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return err(std::move(text));
}

void eval_op(Shell& shell, const json& req, Done done) {
  std::string label = req.value("label", "main");
  std::string js = req.value("js", "");
  auto* rec = shell.find(label);
  if (!rec) return done(err("window `" + label + "` not found"));
  // The callback is moved to the heap because the C callback receives only a gpointer. The
  // unique_ptr in the callback takes ownership back, so the callback is freed on every return
  // path.
  auto* cb_done = new Done(std::move(done));
  webkit_web_view_call_async_javascript_function(
      rec->view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) return (*done)(err(error, "evaluation failed"));
        json out = nullptr;
        // An undefined or null result, and a result whose JSON text fails to parse, all answer as
        // ok with null rather than as an error.
        if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text) {
            out = json::parse(text, nullptr, false);
            if (out.is_discarded()) out = nullptr;
            g_free(text);
          }
        }
        g_object_unref(value);
        (*done)(ok(out));
      },
      cb_done);
}

void snapshot_op(Shell& shell, const json& req, Done done) {
  std::string label = req.value("label", "main");
  std::string path = req.value("path", "");
  auto* rec = shell.find(label);
  if (!rec) return done(err("window `" + label + "` not found"));
  if (path.empty()) return done(err("snapshot needs a path"));
  // With "screen": true the capture comes from the GDK window instead of WebKit, and it is written
  // at the GDK window's size.
  if (req.value("screen", false)) {
    // What the X server shows for the window (repaint faults included), not what the page would draw.
    GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(rec->window));
    if (!win) return done(err("window not realised"));
    int w = gdk_window_get_width(win), h = gdk_window_get_height(win);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(win, 0, 0, w, h);
    if (!shot) return done(err("screen capture failed"));
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
    g_object_unref(shot);
    // The two-argument err frees the GError after copying its message.
    if (!saved) return done(err(error, "writing the PNG failed"));
    return done(ok({{"width", w}, {"height", h}}));
  }
  // Bundles the callback with the path, because both must outlive this call until WebKit finishes.
  // The callback frees the bundle through the unique_ptr.
  struct Job {
    Done done;
    std::string path;
  };
  webkit_web_view_get_snapshot(
      rec->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) return job->done(err(error, "snapshot failed"));
        cairo_status_t st = cairo_surface_write_to_png(surface, job->path.c_str());
        // Reads the size before the surface is destroyed, and answers with it only when the PNG
        // write succeeded.
        int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) return job->done(err(std::string("writing the PNG failed: ") + cairo_status_to_string(st)));
        job->done(ok({{"width", w}, {"height", h}}));
      },
      new Job{std::move(done), path});
}

// The work area of the monitor the window is on, for centring checks.
json monitor_of(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  // Uses the window's own monitor once the window has a GDK window, otherwise the primary monitor,
  // then monitor 0. With no monitor at all it reports an all-zero rectangle.
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  GdkRectangle r{};
  if (m) gdk_monitor_get_geometry(m, &r);
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

json window_info(Shell& shell, const std::string& label) {
  auto* rec = shell.find(label);
  GtkWindow* w = rec->window;
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  GdkRGBA bg{};
  webkit_web_view_get_background_color(rec->view, &bg);
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(w));
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  const char* uri = webkit_web_view_get_uri(rec->view);
  // A null title or URI is reported as an empty string. "rgba_visual" is true only when the window
  // uses the screen's RGBA visual, and "local" is false when there is no URI.
  return {{"label", label},
          {"title", gtk_window_get_title(w) ? gtk_window_get_title(w) : ""},
          {"url", uri ? uri : ""},
          {"width", width},
          {"height", height},
          {"x", x},
          {"y", y},
          {"monitor", monitor_of(w)},
          {"decorated", bool(gtk_window_get_decorated(w))},
          {"resizable", bool(gtk_window_get_resizable(w))},
          {"maximized", bool(gtk_window_is_maximized(w))},
          {"visible", bool(gtk_widget_get_visible(GTK_WIDGET(w)))},
          {"rgba_visual", visual && visual == gdk_screen_get_rgba_visual(screen)},
          {"app_paintable", bool(gtk_widget_get_app_paintable(GTK_WIDGET(w)))},
          {"background_alpha", bg.alpha},
          {"ephemeral", bool(webkit_web_view_is_ephemeral(rec->view))},
          {"loading", bool(webkit_web_view_is_loading(rec->view))},
          {"local", uri && shell::is_local_uri(uri)}};
}

// The call log: every application command the pages called and every answer, in order (main thread).
json& call_log() {
  // The static array lives for the whole process. Its entries are never removed, so seq numbers
  // stay stable for later "calls" requests.
  static json log = json::array();
  return log;
}

void record_call(std::string phase, const std::string& name, json extra) {
  auto& log = call_log();
  // seq is the entry's 1-based position, so the first entry gets 1 and "since": 0 returns the
  // whole log. t_ms is wall-clock milliseconds.
  extra["seq"] = log.size() + 1;
  extra["phase"] = std::move(phase);
  extra["name"] = name;
  extra["t_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  log.push_back(std::move(extra));
}

// Navigations the windows' rules refused, in order (main thread).
json& refused_log() {
  static json log = json::array();
  return log;
}

// Dispatches on "op" and calls done exactly once per branch. eval and snapshot call it later, from
// their WebKit callbacks, and an unknown op gets an error answer.
void run_op(Shell& shell, const json& req, Done done) {
  std::string op = req.value("op", "");
  if (op == "refused") return done(ok(refused_log()));
  if (op == "calls") {
    // Entries after `since` (a seq number), so a test can read only what came after a point.
    std::size_t since = req.value("since", std::size_t(0));
    json out = json::array();
    for (const auto& e : call_log())
      if (e.value("seq", std::size_t(0)) > since) out.push_back(e);
    return done(ok(out));
  }
  if (op == "eval") return eval_op(shell, req, std::move(done));
  if (op == "snapshot") return snapshot_op(shell, req, std::move(done));
  if (op == "windows") {
    json list = json::array();
    for (const auto& l : shell.labels()) list.push_back(window_info(shell, l));
    return done(ok(list));
  }
  if (op == "close") {
    auto r = shell.close_window(req.value("label", "main"));
    return done(r ? ok(nullptr) : err(r.error()));
  }
  if (op == "resize") {
    // Asks for a size as a user would; GTK keeps the window within its minimum.
    auto* rec = shell.find(req.value("label", "main"));
    if (!rec) return done(err("window not found"));
    // Width and height each default to 100 when the request leaves them out.
    gtk_window_resize(rec->window, req.value("width", 100), req.value("height", 100));
    return done(ok(nullptr));
  }
  if (op == "show") {
    // Hides or shows the window as a minimise without a window manager would (the page sees it hidden).
    auto* rec = shell.find(req.value("label", "main"));
    if (!rec) return done(err("window not found"));
    if (req.value("visible", true)) gtk_widget_show(GTK_WIDGET(rec->window));
    else gtk_widget_hide(GTK_WIDGET(rec->window));
    return done(ok(nullptr));
  }
  if (op == "load") {
    // What a dropped file or link does: the view itself is asked to load an address.
    auto* rec = shell.find(req.value("label", "main"));
    if (!rec) return done(err("window not found"));
    webkit_web_view_load_uri(rec->view, req.value("url", "").c_str());
    return done(ok(nullptr));
  }
  if (op == "dialogs") {
    json list = json::array();
    for (const auto& d : shell.open_dialogs())
      list.push_back({{"id", d.id}, {"kind", d.kind}, {"title", d.title}, {"message", d.message}});
    return done(ok(list));
  }
  if (op == "answer_dialog") {
    std::vector<std::string> paths = req.value("paths", std::vector<std::string>{});
    // Id defaults to 0, accept to true and paths to an empty list; the shell's answer_dialog
    // decides whether the id matches an open dialog.
    auto r = shell.answer_dialog(req.value("id", std::uint64_t(0)), req.value("accept", true), paths);
    return done(r ? ok(nullptr) : err(r.error()));
  }
  if (op == "emit") {
    // The payload is turned into ordered_json by dumping it and parsing it again; a missing
    // payload becomes null.
    shell.emit(req.value("event", ""), nlohmann::ordered_json::parse(req.value("payload", json(nullptr)).dump()));
    return done(ok(nullptr));
  }
  done(err("unknown op: " + op));
}

// Retries writes interrupted by a signal and continues after partial writes. A write error, or a
// write of zero bytes, returns false.
bool write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += std::size_t(n);
  }
  return true;
}

// Runs on its own thread for each client. Lines already buffered are answered in order before more
// is read. The loop ends on end of file, a read error or a failed write, so a last request without
// a newline is never answered.
void serve_connection(Shell* shell, int fd) {
  std::string buffer;
  char chunk[4096];
  while (true) {
    auto nl = buffer.find('\n');
    if (nl == std::string::npos) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, std::size_t(n));
      continue;
    }
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    json answer;
    json req = json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
      answer = err("request is not a JSON object");
    } else {
      // The promise carries the answer from the main thread back to this connection thread, which
      // waits in future.get(). post_main runs the op on the main thread, where the windows and
      // both logs are used.
      auto promise = std::make_shared<std::promise<json>>();
      auto future = promise->get_future();
      shell->post_main([shell, req, promise] {
        auto once = std::make_shared<std::once_flag>();
        // The once_flag makes any second call to done a no-op; a second set_value on the promise
        // would throw.
        run_op(*shell, req, [promise, once](json r) { std::call_once(*once, [&] { promise->set_value(std::move(r)); }); });
      });
      answer = future.get();
    }
    // A dump of -1 writes the answer on a single line. The replace handler substitutes invalid
    // UTF-8 instead of throwing, so a page's bad string cannot end the connection.
    if (!write_all(fd, answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n")) break;
  }
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> start_automation(Shell& shell, const std::string& socket_path) {
  // Installs the logging hooks before the socket exists, so calls are recorded even if socket
  // setup fails later.
  shell.on_command = [](const std::string& name, const json& args) { record_call("call", name, {{"args", args}}); };
  shell.on_command_answered = [](const std::string& name, bool answered_ok) {
    record_call("answer", name, {{"ok", answered_ok}});
  };
  shell.on_navigation_refused = [](const std::string& label, const std::string& uri) {
    refused_log().push_back({{"label", label}, {"url", uri}});
  };
  sockaddr_un addr{};
  // The path plus its terminating NUL must fit in sun_path; the memcpy below copies that NUL too.
  if (socket_path.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ::unlink(socket_path.c_str());
  // Nobody can connect before listen(), so the mode is set before anyone could.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(socket_path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    // errno is copied before close(), which could overwrite it.
    std::string e = std::strerror(errno);
    ::close(fd);
    return std::unexpected(e);
  }
  // The accept loop captures the shell by reference, so the Shell must outlive the detached
  // thread.
  std::thread([&shell, fd] {
    while (true) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // Interrupted and aborted accepts are retried; any other error stops accepting for the
        // rest of the run.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // A detached thread per connection keeps one waiting client from blocking the accept loop.
      std::thread(serve_connection, &shell, c).detach();
    }
  }).detach();
  return {};
}

}  // namespace tw::automation
