#include "shell/windows.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/grants.hpp"
#include "shell/load_error_page.hpp"
#include "shell/main_queue.hpp"
#include "shell/web_context.hpp"
#include "support/url.hpp"

namespace tw::shell {

namespace {

// What a compiled-in definition and a command body's request both say.
WindowOptions shared_options(const auto& from) {
  WindowOptions o;
  o.label = from.label;
  o.url = from.url;
  o.title = from.title;
  o.width = from.width;
  o.height = from.height;
  o.center = from.center;
  o.resizable = from.resizable;
  return o;
}

// Any address with the app's scheme, whatever its host or letter case.
bool has_app_scheme(std::string_view uri) {
  return uri.size() > APP_SCHEME.size() && uri[APP_SCHEME.size()] == ':' &&
         g_ascii_strncasecmp(uri.data(), APP_SCHEME.data(), APP_SCHEME.size()) == 0;
}

gboolean refuse(WindowRecord* rec, WebKitPolicyDecision* decision, const std::string& uri) {
  webkit_policy_decision_ignore(decision);
  if (rec->owner->on_navigation_refused) rec->owner->on_navigation_refused(rec->label, uri);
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
  // A window opened on an outside address never shows the app, whose pages run with its rights.
  if (!rec->app_window && has_app_scheme(uri)) return refuse(rec, decision, uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    // Windows may not open windows; where allowed, the page follows the link itself.
    if (rec->options.allow_new_windows && (!rec->options.on_navigation || rec->options.on_navigation(uri)))
      webkit_web_view_load_request(view, request);
    return TRUE;
  }
  // A dropped link (or any other way off the app) would leave a frameless window with no way back.
  if (rec->options.stay_on_app_origin && !is_local_uri(uri)) return refuse(rec, decision, uri);
  if (rec->options.ignore_file_navigations && g_ascii_strncasecmp(uri.c_str(), "file:", 5) == 0)
    return refuse(rec, decision, uri);
  if (rec->options.on_navigation && !rec->options.on_navigation(uri)) return refuse(rec, decision, uri);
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

// A remote page that cannot be reached (the sign-in page, the gateway's chat page) gets our page in
// Chinese with a retry instead of the engine's English one. Cancelled loads (a refused navigation,
// a newer load) are no failure.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  if (!failing_uri || !error || !(g_str_has_prefix(failing_uri, "http://") || g_str_has_prefix(failing_uri, "https://")))
    return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) || error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return FALSE;
  // A page's window on a loopback address shows the gateway we run: not reachable means not running.
  const auto about = rec->options.opened_by_page && is_loopback_address(failing_uri) ? LoadErrorAbout::local_service
                                                                                    : LoadErrorAbout::remote_site;
  std::string page = load_error_page(failing_uri, error->message ? error->message : "", about);
  rec->load_error_pending = true;
  webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, nullptr);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  rec->showing_load_error = std::exchange(rec->load_error_pending, false);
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

// A script run at the start of every top-frame document whose address matches `allow` (nullptr: any).
void add_top_frame_script(WebKitUserContentManager* content, const std::string& script, const char* const* allow) {
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);
}

void add_page_scripts(WebKitUserContentManager* content, const std::string& bridge, const WindowOptions& o,
                      bool app_window) {
  // The bridge goes only into pages of the app origin, top frame only, of windows opened there.
  const char* const app_pages[] = {"tidewell://localhost/*", nullptr};
  if (app_window) add_top_frame_script(content, bridge, app_pages);
  if (o.init_script.empty()) return;
  std::string pattern = allow_pattern_for_origin(o.init_script_origin);
  const char* const allow[] = {pattern.c_str(), nullptr};
  add_top_frame_script(content, guarded_init_script(o.init_script, o.init_script_origin),
                       pattern.empty() ? nullptr : allow);
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content, bool private_mode) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-ephemeral", gboolean(private_mode), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Composited (GL) rendering: without it the page's script thread also paints, and calls from the
  // animated home page answered 10-17x slower; see docs/performance.md for the measurements.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  return view;
}

GtkWidget* new_toplevel(const WindowOptions& o, WebKitWebView* view) {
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
  return window;
}

bool valid_window_url(const std::string& url) {
  if (is_local_uri(url)) return true;
  if (!(url.starts_with("http://") || url.starts_with("https://"))) return false;
  return !origin_of(url).empty() && url.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

WindowOptions window_options(const WindowDefinition& def) {
  WindowOptions o = shared_options(def);
  o.min_width = def.min_width;
  o.min_height = def.min_height;
  o.decorations = def.decorations;
  o.transparent = def.transparent;
  o.ignore_file_navigations = def.file_drop;
  o.stay_on_app_origin = is_local_uri(def.url);
  return o;
}

WindowOptions window_options(const WebviewWindowRequest& window_request) {
  WindowOptions o = shared_options(window_request);
  o.private_mode = window_request.private_mode;
  o.init_script = window_request.init_script;
  o.init_script_origin = window_request.init_script_origin;
  o.on_navigation = window_request.on_navigation;
  o.allow_new_windows = window_request.allow_new_windows;
  return o;
}

gboolean Windows::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer record) {
  auto* rec = static_cast<WindowRecord*>(record);
  rec->owner->bridge_.receive(*rec, value, reply);
  return TRUE;
}

void Windows::on_window_destroy(GtkWidget*, gpointer record) {
  auto* rec = static_cast<WindowRecord*>(record);
  rec->owner->destroyed(*rec);
}

std::expected<void, std::string> Windows::create(WindowOptions o) {
  if (o.label.empty()) return std::unexpected("a window needs a label");
  if (windows_.contains(o.label)) return std::unexpected("a window labelled `" + o.label + "` already exists");
  if (!valid_window_url(o.url)) return std::unexpected("invalid url: " + o.url);

  auto rec = std::make_unique<WindowRecord>();
  rec->label = o.label;
  rec->owner = this;
  WindowRecord* r = rec.get();

  r->app_window = is_local_uri(o.url);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidewell", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tidewell", G_CALLBACK(on_script_message), r);
  add_page_scripts(content, bridge_.script_for(o.label), o, r->app_window);
  WebKitWebView* view = new_web_view(web_.get(), content, o.private_mode);
  GtkWidget* window = new_toplevel(o, view);

  r->window = GTK_WINDOW(window);
  r->view = view;
  r->content = content;
  std::string url = o.url;
  r->options = std::move(o);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), r);
  g_signal_connect(view, "create", G_CALLBACK(on_create), r);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), r);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), r);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), r);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), r);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), r);

  order_.push_back(r->label);
  windows_.emplace(r->label, std::move(rec));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, url.c_str());
  return {};
}

std::expected<void, std::string> Windows::open_again(WindowOptions o) {
  WindowRecord* rec = find(o.label);
  // Only a page's own windows, and never across the app's origin: its rights follow where it opened.
  if (!rec || !rec->options.opened_by_page || !o.opened_by_page || is_local_uri(o.url) != rec->app_window)
    return std::unexpected("a window labelled `" + o.label + "` already exists");
  if (!valid_window_url(o.url)) return std::unexpected("invalid url: " + o.url);
  const char* shown = webkit_web_view_get_uri(rec->view);
  // The page may have moved within its origin (a route, a dropped token): that is still its page.
  if (o.url == rec->options.url && !rec->showing_load_error && shown && origin_of(shown) == origin_of(o.url)) {
    gtk_window_present(rec->window);
    return {};
  }
  // Another address (a new port or token), a page gone elsewhere, or our failure page in its place:
  // a fresh window, as at the first open (a new fragment alone would not load the page again).
  std::string label = o.label;
  (void)close(label);
  return create(std::move(o));
}

void Windows::destroyed(WindowRecord& rec) {
  const bool owner_gone = rec.label == OWNER_LABEL;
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
  // Without the control panel nothing else may stay: a sign-in or chat window alone could not bring
  // it back, and the program would run on unseen.
  if (owner_gone && !windows_.contains(OWNER_LABEL))
    for (const auto& label : std::vector<std::string>(order_)) close(label);
  if (windows_.empty() && closing_.empty() && on_last_closed_) on_last_closed_();
}

WindowRecord* Windows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> Windows::close(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window `" + label + "` not found");
  // The label is free at once (a new window may take it); the window itself goes from the main
  // loop, never inside one of its own signals, and even under a modal dialog: nothing vetoes it.
  WindowRecord* rec = it->second.get();
  closing_.push_back(std::move(it->second));
  windows_.erase(it);
  std::erase(order_, label);
  // The window manager may destroy it first (a close click already queued): then it is gone.
  queue_.post([this, rec] {
    if (std::ranges::any_of(closing_, [&](const auto& r) { return r.get() == rec; }))
      gtk_widget_destroy(GTK_WIDGET(rec->window));
  });
  return {};
}

std::expected<void, std::string> Windows::clear_browsing_data(const std::string& label) {
  WindowRecord* rec = find(label);
  if (!rec) return std::unexpected("window `" + label + "` not found");
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(rec->view);
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  return {};
}

std::optional<std::string> Windows::url(const std::string& label) {
  WindowRecord* rec = find(label);
  if (!rec) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(rec->view);
  return std::string(uri ? uri : "");
}

void make_webview_transparent(WebKitWebView* view) {
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

}  // namespace tw::shell
