// The shell's built-in commands ("plugin:<plugin>|<command>") that have a counterpart here.
// They run on the main thread after the grant check; the answer goes through the main queue so
// that events sent by a command reach the page before its answer.
#include <algorithm>

#include "lib/app_info.hpp"
#include "platform/system.hpp"
#include "shell/shell.hpp"
#include "shell/pending_reply.hpp"

namespace tw::shell {

using nlohmann::json;

namespace {

CallResult ok_json(const json& j) { return {true, j.dump(-1, ' ', false, json::error_handler_t::replace)}; }
CallResult fail(std::string text) { return {false, std::move(text)}; }

std::optional<std::string> opt_string(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::optional<bool> opt_bool(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}
std::optional<int> opt_size(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double d = it->get<double>();
  if (!(d >= 1 && d <= 100000)) return std::nullopt;
  return int(d);
}

GdkWindowEdge edge_of(const std::string& d) {
  if (d == "North") return GDK_WINDOW_EDGE_NORTH;
  if (d == "South") return GDK_WINDOW_EDGE_SOUTH;
  if (d == "East") return GDK_WINDOW_EDGE_EAST;
  if (d == "West") return GDK_WINDOW_EDGE_WEST;
  if (d == "NorthEast") return GDK_WINDOW_EDGE_NORTH_EAST;
  if (d == "NorthWest") return GDK_WINDOW_EDGE_NORTH_WEST;
  if (d == "SouthEast") return GDK_WINDOW_EDGE_SOUTH_EAST;
  return GDK_WINDOW_EDGE_SOUTH_WEST;
}

bool is_edge(const std::string& d) {
  static const char* names[] = {"North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return d == n; });
}

// Sizes and positions in physical pixels, as the page's window API expects them.
json physical_size(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }
json physical_position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", physical_size(geo.width, geo.height, scale)},
          {"position", physical_position(geo.x, geo.y, scale)},
          {"workArea", {{"position", physical_position(work.x, work.y, scale)}, {"size", physical_size(work.width, work.height, scale)}}},
          {"scaleFactor", double(scale)}};
}

// The window getters GTK answers directly; none when `c` is not one of them.
std::optional<json> window_getter(GtkWindow* w, const std::string& c, const json& args) {
  GtkWidget* widget = GTK_WIDGET(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  GdkRectangle frame{0, 0, 0, 0};
  if (gdk) gdk_window_get_frame_extents(gdk, &frame);
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (c == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return physical_size(width, height, scale);
  }
  if (c == "outer_size") return physical_size(frame.width, frame.height, scale);
  if (c == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return physical_position(x, y, scale);
  }
  if (c == "outer_position") return physical_position(frame.x, frame.y, scale);
  if (c == "title") {
    const char* title = gtk_window_get_title(w);
    return json(title ? title : "");
  }
  if (c == "scale_factor") return json(double(scale));
  if (c == "is_fullscreen") return json(bool(state & GDK_WINDOW_STATE_FULLSCREEN));
  if (c == "is_minimized") return json(bool(state & GDK_WINDOW_STATE_ICONIFIED));
  if (c == "is_always_on_top") return json(bool(state & GDK_WINDOW_STATE_ABOVE));
  if (c == "is_focused") return json(bool(gtk_window_is_active(w)));
  if (c == "is_decorated") return json(bool(gtk_window_get_decorated(w)));
  if (c == "is_resizable") return json(bool(gtk_window_get_resizable(w)));
  // GTK maximises only resizable windows (toggle_maximize follows the same rule).
  if (c == "is_maximizable") return json(bool(gtk_window_get_resizable(w)));
  if (c == "is_closable") return json(bool(gtk_window_get_deletable(w)));
  if (c == "is_visible") return json(bool(gtk_widget_get_visible(widget)));
  if (c == "is_enabled") return json(bool(gtk_widget_get_sensitive(widget)));
  if (c == "cursor_position") {
    int x = 0, y = 0;
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return physical_position(x, y, scale);
  }
  if (c == "current_monitor") return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
  if (c == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (c == "available_monitors") {
    json list = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (c == "monitor_from_point") {
    auto coord = [&](const char* key) -> std::optional<double> {
      if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
      return args[key].get<double>();
    };
    auto x = coord("x"), y = coord("y");
    if (!x || !y) return std::nullopt;
    // The point is physical; GDK's monitor layout is logical.
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, int(*x / scale), int(*y / scale));
    GdkRectangle geo;
    if (m) gdk_monitor_get_geometry(m, &geo);
    bool inside = m && *x / scale >= geo.x && *x / scale < geo.x + geo.width && *y / scale >= geo.y &&
                  *y / scale < geo.y + geo.height;
    return inside ? monitor_json(m) : json(nullptr);
  }
  return std::nullopt;
}

}  // namespace

void Shell::run_builtin(WindowRecord& from, const CallRoute& route, const json& args, ReplyPtr reply) {
  auto answer = [this, reply](CallResult r) mutable {
    post_main([p = std::move(reply), r = std::move(r)] { p->finish(r); });
  };
  const std::string& p = route.plugin;
  const std::string& c = route.command;
  if (p == "window") return builtin_window(from, c, args, std::move(reply));
  if (p == "dialog" && (c == "open" || c == "message" || c == "ask" || c == "confirm"))
    return builtin_dialog(from, c, args, std::move(reply));
  if (p == "app" && c == "version") return answer(ok_json(APP_VERSION));
  if (p == "app" && c == "name") return answer(ok_json(PRODUCT_NAME));
  if (p == "app" && c == "identifier") return answer(ok_json(APP_IDENTIFIER));
  if (p == "event" && c == "emit") {
    auto event = opt_string(args, "event");
    if (!event || event->empty()) return answer(fail("invalid args `event` for command `emit`: expected a non-empty string"));
    nlohmann::ordered_json payload = nullptr;
    if (args.is_object() && args.contains("payload")) payload = nlohmann::ordered_json::parse(args["payload"].dump());
    emit(*event, payload);
    return answer(ok_json(nullptr));
  }
  if (p == "shell" && c == "open") {
    auto target = opt_string(args, "path");
    if (!target) return answer(fail("invalid args `path` for command `open`: expected a string"));
    if (!shell_open_allowed(*target)) return answer(fail("Not allowed to open: " + *target));
    auto opened = platform::open_with_default_handler(*target);
    return answer(opened ? ok_json(nullptr) : fail(opened.error()));
  }
  if (p == "webview" && c == "get_all_webviews") {
    json list = json::array();
    for (const auto& label : order_) list.push_back({{"label", label}, {"windowLabel", label}});
    return answer(ok_json(list));
  }
  if (p == "webview" && (c == "webview_size" || c == "webview_position")) {
    WindowRecord* target = find(opt_string(args, "label").value_or(from.label));
    if (!target || !target->view) return answer(fail("webview not found"));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(target->view), &a);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(target->view));
    return answer(ok_json(c == "webview_size" ? physical_size(a.width, a.height, scale) : physical_position(a.x, a.y, scale)));
  }
  if (p == "webview" && c == "create_webview_window") {
    json options = args.is_object() && args.contains("options") ? args["options"] : json::object();
    auto label = opt_string(options, "label");
    auto url = opt_string(options, "url");
    if (!label || label->empty()) return answer(fail("invalid args `options` for command `create_webview_window`: missing label"));
    WindowOptions o;
    o.label = *label;
    std::string target = url.value_or("/");
    // A relative address names a page of the app itself.
    if (target.find("://") == std::string::npos) target = std::string(APP_ORIGIN) + (target.starts_with('/') ? "" : "/") + target;
    o.url = target;
    o.title = opt_string(options, "title").value_or(PRODUCT_NAME);
    o.width = opt_size(options, "width").value_or(800);
    o.height = opt_size(options, "height").value_or(600);
    o.center = opt_bool(options, "center").value_or(true);
    o.resizable = opt_bool(options, "resizable").value_or(true);
    auto created = create_window_now(std::move(o));
    if (!created) {
      emit("tidewell://error", nlohmann::ordered_json{{"label", *label}, {"error", created.error()}});
      return answer(fail(created.error()));
    }
    return answer(ok_json(nullptr));
  }
  // Granted, but this shell has no such command.
  answer(fail("Command " + c + " not found"));
}

void Shell::builtin_window(WindowRecord& from, const std::string& c, const json& args, ReplyPtr reply) {
  auto answer = [this, reply](CallResult r) mutable {
    post_main([p = std::move(reply), r = std::move(r)] { p->finish(r); });
  };
  if (c == "get_all_windows") {
    json list = json::array();
    for (const auto& l : order_) list.push_back(l);
    return answer(ok_json(list));
  }
  static const char* known[] = {"minimize", "maximize", "unmaximize", "toggle_maximize", "internal_toggle_maximize",
                                "close", "set_focus", "start_dragging", "start_resize_dragging", "is_maximized"};
  static const char* getters[] = {"inner_size", "outer_size", "inner_position", "outer_position", "title",
                                  "scale_factor", "is_fullscreen", "is_minimized", "is_always_on_top", "is_focused",
                                  "is_decorated", "is_resizable", "is_maximizable", "is_closable", "is_visible",
                                  "is_enabled", "cursor_position", "current_monitor", "primary_monitor",
                                  "available_monitors", "monitor_from_point"};
  auto listed = [&](auto& names) { return std::any_of(std::begin(names), std::end(names), [&](const char* k) { return c == k; }); };
  if (!listed(known) && !listed(getters)) return answer(fail("Command " + c + " not found"));
  std::string label = opt_string(args, "label").value_or(from.label);
  WindowRecord* target = find(label);
  if (!target) return answer(fail("window `" + label + "` not found"));
  GtkWindow* w = target->window;
  if (c == "is_maximized") return answer(ok_json(bool(gtk_window_is_maximized(w))));
  if (listed(getters)) {
    auto value = window_getter(w, c, args);
    if (!value) return answer(fail("invalid args for command `" + c + "`: expected numbers `x` and `y`"));
    return answer(ok_json(*value));
  }
  if (c == "minimize") {
    gtk_window_iconify(w);
  } else if (c == "maximize") {
    gtk_window_maximize(w);
  } else if (c == "unmaximize") {
    gtk_window_unmaximize(w);
  } else if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else if (gtk_window_get_resizable(w)) gtk_window_maximize(w);
  } else if (c == "close") {
    close_window(label);
  } else if (c == "set_focus") {
    gtk_window_present(w);
  } else if (c == "start_dragging" || c == "start_resize_dragging") {
    if (!target->have_press) return answer(fail("no pointer press to start dragging from"));
    if (c == "start_dragging") {
      gtk_window_begin_move_drag(w, gint(target->press_button), target->press_x_root, target->press_y_root,
                                 target->press_time);
    } else {
      auto dir = opt_string(args, "value");
      if (!dir || !is_edge(*dir)) return answer(fail("invalid args `value` for command `start_resize_dragging`: expected a direction"));
      gtk_window_begin_resize_drag(w, edge_of(*dir), gint(target->press_button), target->press_x_root,
                                   target->press_y_root, target->press_time);
    }
  }
  answer(ok_json(nullptr));
}

// --- dialogs ----------------------------------------------------------------------------------

namespace {
struct DialogJob {
  Shell* shell;
  ReplyPtr reply;
  std::string kind;
  bool multiple = false;
  std::uint64_t id = 0;
  // Paths chosen through answer_dialog (tests), taken instead of the chooser's own selection.
  std::optional<std::vector<std::string>> forced_paths;
};

void on_dialog_response(GtkDialog* d, gint response, gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  bool accepted = response == GTK_RESPONSE_ACCEPT;
  CallResult r;
  if (job->kind == "open") {
    json result = nullptr;
    if (accepted && job->forced_paths) {
      json list = *job->forced_paths;
      result = job->multiple ? list : list[0];
    } else if (accepted) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
      json list = json::array();
      for (GSList* f = files; f; f = f->next) {
        list.push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      if (job->multiple) result = list;
      else if (!list.empty()) result = list[0];
    }
    r = ok_json(result);
  } else if (job->kind == "message") {
    r = ok_json(nullptr);
  } else {
    r = ok_json(accepted);
  }
  if (job->reply)
    job->shell->post_main([p = std::move(job->reply), r = std::move(r)] { p->finish(r); });
  job->reply.reset();
  gtk_widget_destroy(GTK_WIDGET(d));
}

GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}
}  // namespace

std::uint64_t Shell::track_dialog(OpenDialog d) {
  d.id = next_dialog_id_++;
  dialogs_.push_back(d);
  return d.id;
}

void Shell::untrack_dialog(std::uint64_t id) {
  std::erase_if(dialogs_, [&](const OpenDialog& d) { return d.id == id; });
}

void Shell::builtin_dialog(WindowRecord& from, const std::string& c, const json& args, ReplyPtr reply) {
  auto* job = new DialogJob{this, std::move(reply), c, false, 0, std::nullopt};
  GtkWidget* dialog = nullptr;
  OpenDialog info;
  if (c == "open") {
    json options = args.is_object() && args.contains("options") ? args["options"] : json::object();
    bool directory = opt_bool(options, "directory").value_or(false);
    job->multiple = opt_bool(options, "multiple").value_or(false);
    std::string title = opt_string(options, "title").value_or(directory ? "选择文件夹" : "选择文件");
    dialog = gtk_file_chooser_dialog_new(title.c_str(), from.window,
                                         directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                         "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), job->multiple);
    if (auto start = opt_string(options, "defaultPath"); start && !start->empty()) {
      if (g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
      else gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), start->c_str());
    }
    info.kind = directory ? "folder" : "file";
    info.title = title;
  } else {
    std::string message = opt_string(args, "message").value_or("");
    std::string title = opt_string(args, "title").value_or(MAIN_WINDOW_TITLE);
    dialog = gtk_message_dialog_new(from.window, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(opt_string(args, "kind")),
                                    GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (c == "message") {
      gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_ACCEPT);
    } else if (c == "ask") {
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "否", GTK_RESPONSE_CANCEL, "是", GTK_RESPONSE_ACCEPT, nullptr);
    } else {
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_ACCEPT, nullptr);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    info.kind = c;
    info.title = title;
    info.message = message;
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  info.widget = dialog;
  job->id = track_dialog(info);
  g_object_set_data(G_OBJECT(dialog), "tw-dialog-job", job);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
  // Also when the dialog goes with its window: the page's call ends as cancelled.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* job = static_cast<DialogJob*>(data);
                     job->shell->untrack_dialog(job->id);
                     if (job->reply) {
                       CallResult r = ok_json(job->kind == "ask" || job->kind == "confirm" ? json(false) : json(nullptr));
                       job->shell->post_main([p = std::move(job->reply), r = std::move(r)] { p->finish(r); });
                     }
                     delete job;
                   }),
                   job);
  gtk_widget_show_all(dialog);
}

std::expected<void, std::string> Shell::answer_dialog(std::uint64_t id, bool accept, const std::vector<std::string>& paths) {
  return on_main([&]() -> std::expected<void, std::string> {
    auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const OpenDialog& d) { return d.id == id; });
    if (it == dialogs_.end()) return std::unexpected("no such dialog");
    GtkWidget* w = it->widget;
    if (accept && GTK_IS_FILE_CHOOSER(w)) {
      if (paths.empty()) return std::unexpected("a file dialog needs a path to accept");
      auto* job = static_cast<DialogJob*>(g_object_get_data(G_OBJECT(w), "tw-dialog-job"));
      if (paths.size() > 1 && !job->multiple) return std::unexpected("the dialog takes one path");
      job->forced_paths = paths;
      // The chooser would refuse an accept without its own selection; answer directly.
      on_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT, job);
      return {};
    }
    gtk_dialog_response(GTK_DIALOG(w), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return {};
  });
}

}  // namespace tw::shell
