// The window group: state, geometry and monitors as GTK reports them, and the actions a page's
// title bar needs (minimise, maximise, close, drags).
#include <algorithm>

#include "shell/builtin_json.hpp"
#include "shell/builtins.hpp"
#include "shell/windows.hpp"

namespace tw::shell {

using namespace builtin;

namespace {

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

// The match is exact and case-sensitive; "north" is not an edge.
bool is_edge(const std::string& d) {
  static const char* names[] = {"North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return d == n; });
}

json monitor_json(GdkMonitor* m) {
  // A null monitor, for example when GDK finds none, becomes JSON null in the answer.
  if (!m) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  // GDK geometry is logical and the scale factor is an integer, so a 1920x1080 monitor at scale 2
  // is reported as 3840x2160, with scaleFactor 2.0.
  int scale = gdk_monitor_get_scale_factor(m);
  // A monitor without a model name is reported with name null.
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", physical_size(geo.width, geo.height, scale)},
          {"position", physical_position(geo.x, geo.y, scale)},
          {"workArea", {{"position", physical_position(work.x, work.y, scale)}, {"size", physical_size(work.width, work.height, scale)}}},
          {"scaleFactor", double(scale)}};
}

// The window getters GTK answers directly; none when `c` is not one of them.
std::optional<json> window_getter(GtkWindow* w, const std::string& c, const json& args) {
  // These values are computed once for every getter, including getters that don't use them.
  GtkWidget* widget = GTK_WIDGET(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  // Without a GdkWindow (not yet realised), every state flag reads false and the frame stays zero,
  // so outer size and position come out as 0.
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  GdkRectangle frame{0, 0, 0, 0};
  // Frame extents include the window manager's decorations, which is how the outer and inner
  // values differ.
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
    // The origin is in root-window coordinates, so the position is relative to the screen, not to
    // the parent.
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
    // Without a default seat the cursor is reported at 0,0; a position that is found is scaled by
    // this window's factor.
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return physical_position(x, y, scale);
  }
  // Without a GdkWindow there is no monitor to ask, so the answer is null.
  if (c == "current_monitor") return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
  if (c == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (c == "available_monitors") {
    json list = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (c == "monitor_from_point") {
    // This is the only listed getter that can return nullopt, which window() reports as missing x
    // and y.
    auto x = opt_number(args, "x"), y = opt_number(args, "y");
    if (!x || !y) return std::nullopt;
    // The point is physical; GDK's monitor layout is logical.
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, int(*x / scale), int(*y / scale));
    GdkRectangle geo;
    if (m) gdk_monitor_get_geometry(m, &geo);
    // GDK may return a nearby monitor for a point that lies outside all of them; this containment
    // test turns that case into null.
    bool inside = m && *x / scale >= geo.x && *x / scale < geo.x + geo.width && *y / scale >= geo.y &&
                  *y / scale < geo.y + geo.height;
    return inside ? monitor_json(m) : json(nullptr);
  }
  return std::nullopt;
}

}  // namespace

void Builtins::window(WindowRecord& from, const std::string& c, const json& args, BuiltinAnswer answer) {
  if (c == "get_all_windows") {
    json list = json::array();
    // One label for each open window, in the order windows_ gives them.
    for (const auto& l : windows_.labels()) list.push_back(l);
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
  // A name in neither list answers not found before any window lookup.
  if (!listed(known) && !listed(getters)) return answer(not_found(c));
  // Without a label the call acts on the caller's window; a given label can target any open
  // window.
  std::string label = opt_string(args, "label").value_or(from.label);
  WindowRecord* target = windows_.find(label);
  if (!target) return answer(fail("window `" + label + "` not found"));
  GtkWindow* w = target->window;
  // Answered here instead of in window_getter, which has no branch for it.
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
    // A fixed-size window is neither maximised nor refused: nothing changes and the call still
    // answers null.
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else if (gtk_window_get_resizable(w)) gtk_window_maximize(w);
  } else if (c == "close") {
    // Closing goes through windows_ by label, so the window list is updated along with the GTK
    // window.
    windows_.close(label);
  } else if (c == "set_focus") {
    gtk_window_present(w);
  } else if (c == "start_dragging" || c == "start_resize_dragging") {
    // Drags reuse the last pointer press recorded on the target's record; with none recorded, the
    // drag fails.
    if (!target->have_press) return answer(fail("no pointer press to start dragging from"));
    if (c == "start_dragging") {
      gtk_window_begin_move_drag(w, gint(target->press_button), target->press_x_root, target->press_y_root,
                                 target->press_time);
    } else {
      auto dir = opt_string(args, "value");
      // value must be one of the eight names is_edge accepts; anything else fails before the drag
      // starts.
      if (!dir || !is_edge(*dir)) return answer(fail("invalid args `value` for command `start_resize_dragging`: expected a direction"));
      gtk_window_begin_resize_drag(w, edge_of(*dir), gint(target->press_button), target->press_x_root,
                                   target->press_y_root, target->press_time);
    }
  }
  // Every action answers null on success, including a toggle that changed nothing.
  answer(ok_json(nullptr));
}

}  // namespace tw::shell
