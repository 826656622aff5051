// bench-bare-window: the baseline for the window benchmark (bench/window-bench.mjs). A plain GTK 3 +
// WebKitGTK 4.1 window of the same size as ours, whose static page comes from a custom scheme and
// calls a script-message handler with reply: the least a web-view desktop program can be.
//
// With --dot its page also turns one 12 px dot as our orbit turns its dots (0.5° every 30 ms, a CSS
// step animation): the least any page showing that banner must draw.
//
// On the first message from its page it prints "first-call <CLOCK_MONOTONIC µs>" on stdout. Each line
// read on stdin is the body of an async function run in the page; the answer is one line on stdout,
// {"ok": value} or {"error": "text"}, in order.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr const char* PAGE = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title></head>
<body style="margin:0;font:16px sans-serif"><h1>bare window</h1><p>static page</p>
<script>
  const handler = window.webkit.messageHandlers.bare;
  window.greet = (name) => handler.postMessage(JSON.stringify({ cmd: "greet", args: { name } })).then((r) => JSON.parse(r));
  window.greet("first");
  if (location.search === "?dot") document.body.insertAdjacentHTML("beforeend",
    "<style>@keyframes t { to { transform: rotate(360deg) } } .o { position: absolute; left: 450px; top: 300px; animation: t 21.6s steps(720, end) infinite }" +
    " .d { position: absolute; left: 120px; width: 12px; height: 12px; border-radius: 6px; background: #3b82f6 }</style><div class=o><div class=d></div></div>");
</script></body></html>)HTML";

GtkWidget* g_view = nullptr;
bool g_first_seen = false;

long long monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

// Answers like a command: the page sends JSON text and gets JSON text back.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (!g_first_seen) {
    g_first_seen = true;
    std::printf("first-call %lld\n", monotonic_us());
    std::fflush(stdout);
  }
  gchar* text = jsc_value_to_string(value);
  JSCContext* ctx = jsc_value_get_context(value);
  JSCValue* parsed = jsc_value_new_from_json(ctx, text);
  g_free(text);
  JSCValue* args = jsc_value_object_get_property(parsed, "args");
  JSCValue* name = jsc_value_object_get_property(args, "name");
  gchar* n = jsc_value_to_string(name);
  std::string answer = std::string("\"Hello, ") + n + "!\"";
  g_free(n);
  g_object_unref(name);
  g_object_unref(args);
  g_object_unref(parsed);
  JSCValue* out = jsc_value_new_string(ctx, answer.c_str());
  webkit_script_message_reply_return_value(reply, out);
  g_object_unref(out);
  return TRUE;
}

void print_json_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string quoted(const char* s) {
  JSCContext* ctx = jsc_context_new();
  JSCValue* v = jsc_value_new_string(ctx, s);
  gchar* json = jsc_value_to_json(v, 0);
  std::string out = json ? json : "\"\"";
  g_free(json);
  g_object_unref(v);
  g_object_unref(ctx);
  return out;
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    print_json_line("{\"error\":" + quoted(error->message) + "}");
    g_error_free(error);
    return;
  }
  gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  print_json_line(std::string("{\"ok\":") + (json ? json : "null") + "}");
  g_free(json);
  g_object_unref(value);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (line && length > 0) {
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(g_view), line, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_eval_done, nullptr);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, FALSE);  // as ours (runs as root in CI)
  webkit_web_context_register_uri_scheme(context, "bare", on_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);

  g_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 908, 688);
  gtk_container_add(GTK_CONTAINER(window), g_view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  bool dot = argc > 1 && std::string(argv[1]) == "--dot";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(g_view), dot ? "bare://localhost/index.html?dot" : "bare://localhost/index.html");

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_main();
  return 0;
}
