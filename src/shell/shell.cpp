#include "shell/shell.hpp"
#include "shell/pending_reply.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>

#include "commands/command_table.hpp"
#include "lib/app_info.hpp"
#include "lib/settings.hpp"
#include "shell/bridge_script.hpp"
#include "support/fs.hpp"

namespace tw::shell {

[[noreturn]] void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void fatal_exit(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  exit_process(101);
}

std::string website_data_dir() { return std::string(g_get_user_data_dir()) + "/" + APP_IDENTIFIER; }

namespace {

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fatal_exit("error while running tidewell application: no random source");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// --- the app scheme ---------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // The raw address text: GUri would decode and normalise it differently from the path rules.
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_local_uri(uri)) return finish_not_found(request, std::string(uri));
  auto path = uri.substr(APP_ORIGIN.size());
  path = path.substr(0, path.find_first_of("?#"));
  auto asset = resolve_asset(*shell->context().assets, path);
  if (!asset) return finish_not_found(request, std::string(path));
  if (shell->on_asset) shell->on_asset(path, asset->bytes.size());
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->media_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // Also as a header, so that the page's fetch() sees the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- per-window signals -----------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  rec->shell->handle_message(*rec, value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    // Windows may not open windows; where allowed, the page follows the link itself.
    if (rec->options.allow_new_windows && (!rec->options.on_navigation || rec->options.on_navigation(uri)))
      webkit_web_view_load_request(view, request);
    return TRUE;
  }
  if (rec->options.ignore_file_navigations && g_ascii_strncasecmp(uri.c_str(), "file:", 5) == 0) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (rec->options.on_navigation && !rec->options.on_navigation(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A crashed page would leave a blank frameless window with no way to close it: load it again,
// at most once every ten seconds so a page that always crashes cannot spin.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  std::fprintf(stderr, "[shell] web process of window %s ended (%d)\n", rec->label.c_str(), int(reason));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  gint64 now = g_get_monotonic_time();
  if (rec->last_reload_us != 0 && now - rec->last_reload_us < 10 * G_USEC_PER_SEC) return;
  rec->last_reload_us = now;
  webkit_web_view_reload(view);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
    rec->have_press = true;
    rec->press_button = event->button;
    rec->press_x_root = gint(event->x_root);
    rec->press_y_root = gint(event->y_root);
    rec->press_time = event->time;
  }
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  rec->shell->window_destroyed(*rec);
}

bool valid_window_url(const std::string& url) {
  if (is_local_uri(url)) return true;
  if (!(url.starts_with("http://") || url.starts_with("https://"))) return false;
  return !origin_of(url).empty() && url.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

gboolean drain_main_queue_cb(gpointer data) {
  static_cast<Shell*>(data)->drain_main_queue();
  return G_SOURCE_REMOVE;
}

Shell::Shell(const AppContext& context)
    : context_(context),
      main_thread_(std::this_thread::get_id()),
      token_(random_token()),
      pool_(make_worker_pool()),
      env_{*this, this} {}

void Shell::post_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mu_);
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add(drain_main_queue_cb, this);
  }
}

void Shell::drain_main_queue() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mu_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& fn : batch) fn();
}

void Shell::init_web_context() {
  std::string data_dir = website_data_dir();
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + APP_IDENTIFIER;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // As root with no session bus the sandbox can leave the machine unable to start web processes.
  webkit_web_context_set_sandbox_enabled(web_context_, FALSE);
  webkit_web_context_register_uri_scheme(web_context_, std::string(APP_SCHEME).c_str(), on_app_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());
}

void Shell::shutdown_web_context() {
  if (!web_context_) return;
  g_object_unref(web_context_);
  web_context_ = nullptr;
  // Releasing the context ends the website-data session; give it a moment to reach the disk.
  gint64 until = g_get_monotonic_time() + 200 * 1000;
  while (g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
  }
}

std::expected<void, std::string> Shell::create_window_now(WindowOptions o) {
  if (o.label.empty()) return std::unexpected("a window needs a label");
  if (windows_.contains(o.label)) return std::unexpected("a window labelled `" + o.label + "` already exists");
  if (!valid_window_url(o.url)) return std::unexpected("invalid url: " + o.url);

  auto rec = std::make_unique<WindowRecord>();
  rec->label = o.label;
  rec->shell = this;
  WindowRecord* r = rec.get();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidewell", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tidewell", G_CALLBACK(on_script_message), r);
  // The bridge goes only into pages of the app origin, top frame only.
  const char* const app_pages[] = {"tidewell://localhost/*", nullptr};
  std::string bridge = bridge_script(o.label, token_, all_settings(), APP_VERSION);
  WebKitUserScript* bridge_us = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
  webkit_user_content_manager_add_script(content, bridge_us);
  webkit_user_script_unref(bridge_us);
  if (!o.init_script.empty()) {
    std::string pattern = allow_pattern_for_origin(o.init_script_origin);
    const char* const allow[] = {pattern.c_str(), nullptr};
    std::string script = guarded_init_script(o.init_script, o.init_script_origin);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  pattern.empty() ? nullptr : allow, nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "is-ephemeral", gboolean(o.private_mode), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Composited (GL) rendering: without it the page's script thread also paints, and calls from the
  // animated home page answered 10-17x slower; see docs/performance.md for the measurements.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = o.min_width;
    hints.min_height = o.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), o.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
  if (o.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  r->window = GTK_WINDOW(window);
  r->view = view;
  r->content = content;
  std::string url = o.url;
  r->options = std::move(o);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), r);
  g_signal_connect(view, "create", G_CALLBACK(on_create), r);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), r);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), r);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), r);

  order_.push_back(r->label);
  windows_.emplace(r->label, std::move(rec));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, url.c_str());
  return {};
}

void Shell::window_destroyed(WindowRecord& rec) {
  g_signal_handlers_disconnect_by_data(rec.content, &rec);
  g_signal_handlers_disconnect_by_data(rec.view, &rec);
  webkit_user_content_manager_unregister_script_message_handler(rec.content, "tidewell");
  g_object_unref(rec.content);
  // By identity: a new window may already carry the label of one that is closing.
  if (auto it = windows_.find(rec.label); it != windows_.end() && it->second.get() == &rec) {
    std::erase(order_, rec.label);
    windows_.erase(it);  // rec is gone from here on
  } else {
    std::erase_if(closing_, [&](const auto& r) { return r.get() == &rec; });
  }
  if (windows_.empty() && closing_.empty() && on_last_window_closed) on_last_window_closed();
}

WindowRecord* Shell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Shell::labels() const { return order_; }

void Shell::handle_message(WindowRecord& from, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (on_message) on_message();
  auto pending = std::make_shared<PendingReply>(reply, value);
  auto answer = [this](ReplyPtr p, CallResult r) { post_main([p = std::move(p), r = std::move(r)] { p->finish(r); }); };
  if (!jsc_value_is_string(value)) return answer(pending, {false, "invalid invoke message: not a string"});
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  // The envelope first, its arguments unread: a remote page's arguments are never decoded.
  const JsonBounds bounds = outside_json_bounds();
  auto envelope = parse_invoke_message(text, bounds, false);
  if (!envelope) return answer(pending, {false, envelope.error()});
  // Local: the page on the app origin holding the bridge's token (a page that navigated away
  // between sending and this check, or a page that posts by hand, is remote).
  const char* uri = webkit_web_view_get_uri(from.view);
  bool local = envelope->token == token_ && uri && is_local_uri(uri);
  auto route = decide_call(envelope->cmd, from.label, local);
  if (!route) return answer(pending, {false, route.error()});
  auto message = parse_invoke_message(text, bounds, true);
  if (!message) return answer(pending, {false, message.error()});
  if (route->kind == CallRoute::builtin) return run_builtin(from, *route, message->args, std::move(pending));

  std::string name = message->cmd;
  if (on_command) on_command(name, message->args);
  CommandCall call{name, std::move(message->args),
                   [this, name, p = pending](CallResult r) mutable {
                     // Moved out so the last reference drops on the main thread.
                     post_main([this, name, p = std::move(p), r = std::move(r)] {
                       if (on_command_answered) on_command_answered(name, r.ok);
                       p->finish(r);
                     });
                   }};
  if (!dispatch_invoke(std::move(call), command_table(), env_, *pool_))
    answer(std::move(pending), {false, "Command " + name + " not found"});
}

// --- events -----------------------------------------------------------------------------------

void Shell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string script = emit_script(event, payload);
  post_main([this, script = std::move(script)] { deliver_event(script); });
}

void Shell::deliver_event(const std::string& script) {
  for (const auto& label : order_) {
    WindowRecord* rec = find(label);
    if (!rec) continue;
    const char* uri = webkit_web_view_get_uri(rec->view);
    if (!uri || !is_local_uri(uri)) continue;
    webkit_web_view_evaluate_javascript(rec->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

// --- services for command bodies --------------------------------------------------------------

bool Shell::window_exists(const std::string& label) {
  return on_main([&] { return find(label) != nullptr; });
}

std::expected<void, std::string> Shell::create_window(WebviewWindowSpec window_spec) {
  return on_main([&]() -> std::expected<void, std::string> {
    WindowOptions o;
    o.label = window_spec.label;
    o.url = window_spec.url;
    o.title = window_spec.title;
    o.width = window_spec.width;
    o.height = window_spec.height;
    o.center = window_spec.center;
    o.resizable = window_spec.resizable;
    o.private_mode = window_spec.private_mode;
    o.init_script = window_spec.init_script;
    o.init_script_origin = window_spec.init_script_origin;
    o.on_navigation = window_spec.on_navigation;
    o.allow_new_windows = window_spec.allow_new_windows;
    return create_window_now(std::move(o));
  });
}

std::expected<void, std::string> Shell::close_window(const std::string& label) {
  return on_main([&]() -> std::expected<void, std::string> {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window `" + label + "` not found");
    // The label is free at once (a new window may take it); the window itself goes from the main
    // loop, never inside one of its own signals, and even under a modal dialog: nothing vetoes it.
    WindowRecord* rec = it->second.get();
    closing_.push_back(std::move(it->second));
    windows_.erase(it);
    std::erase(order_, label);
    // The window manager may destroy it first (a close click already queued): then it is gone.
    post_main([this, rec] {
      if (std::ranges::any_of(closing_, [&](const auto& r) { return r.get() == rec; }))
        gtk_widget_destroy(GTK_WIDGET(rec->window));
    });
    return {};
  });
}

std::expected<void, std::string> Shell::clear_browsing_data(const std::string& label) {
  return on_main([&]() -> std::expected<void, std::string> {
    WindowRecord* rec = find(label);
    if (!rec) return std::unexpected("window `" + label + "` not found");
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(rec->view);
    webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    return {};
  });
}

std::optional<std::string> Shell::window_url(const std::string& label) {
  return on_main([&]() -> std::optional<std::string> {
    WindowRecord* rec = find(label);
    if (!rec) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(rec->view);
    return std::string(uri ? uri : "");
  });
}

// --- set-up hook ------------------------------------------------------------------------------

void make_webview_transparent(WebKitWebView* view) {
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

void setup_main_window(Shell& shell) {
  WindowRecord* main = shell.find("main");
  if (!main) fatal_exit("main window not found");
  make_webview_transparent(main->view);
}

}  // namespace tw::shell
