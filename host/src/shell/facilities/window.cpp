// The window and web-view facilities: the granted window buttons, zoom, printing and
// the read-only queries, for the calling window or another window of the program.
#include <cmath>

#include "shell/facilities/facilities.h"
#include "shell/ipc.h"
#include "shell/print.h"

namespace zemro {

namespace {

using shell::CommandReply;

// The window a call names with `label`, else the caller's own.
shell::Window* target(shell::App& app, const shell::CommandCall& call, std::string& error) {
  // The call's own label is the default, so a page that names no window acts on the one it runs
  // in; a null label counts as none, while any other non-text is refused instead of being ignored.
  const Json& args = call.json();
  std::string label = call.label;
  if (args.is_object() && args.contains("label") && !args["label"].is_null()) {
    if (!args["label"].is_string()) {
      error = "label must be a text";
      return nullptr;
    }
    label = args["label"].get<std::string>();
  }
  // The caller's own label passes the same check as a named one. A label that is not the program's
  // is never looked up, and it gives the same "window not found" answer as a window that does not
  // exist.
  shell::Window* w = shell::is_program_label(label) ? app.window(label) : nullptr;
  if (!w) error = "window not found: " + label;
  return w;
}

// GTK measures in logical pixels; multiplying by this factor gives the physical ones the pages
// receive. The floor of 1 also keeps the division in monitor_from_point away from zero.
int scale_of(shell::Window& w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk()))); }

// The GDK window exists only once the widget is realized; before that no flag is set, so the state
// queries built on this answer false.
GdkWindowState state_of(shell::Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk()));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json point_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// Null gives JSON null, so callers pass on a failed lookup unchecked. Values are scaled by the
// monitor's own factor, not the window's: 1920x1080 logical at factor 2 is reported as 3840x2160.
// The work area is the part left free by panels and docks.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? Json(utf8_lossy(model)) : Json(nullptr)},
          {"size", size_json(geo.width * scale, geo.height * scale)},
          {"position", point_json(geo.x * scale, geo.y * scale)},
          {"scaleFactor", double(scale)},
          {"workArea",
           {{"position", point_json(work.x * scale, work.y * scale)},
            {"size", size_json(work.width * scale, work.height * scale)}}}};
}

// Null when there is no display, no seat or no pointer on the seat; callers must check, since a
// session may run without a pointing device.
GdkDevice* pointer_of(GdkDisplay* display) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

using WindowOp = std::function<CommandReply(shell::App&, shell::Window&, const Json& args)>;

// Registers an operation that finishes at once: the target window is resolved first, and the
// operation's return value is sent as the one reply. Commands that answer later, or that concern
// no single window, are put into f.commands directly instead.
void add(shell::Facility& f, const std::string& name, WindowOp op) {
  f.commands[name] = [op](shell::App& app, shell::CommandCall& call) {
    std::string error;
    shell::Window* w = target(app, call, error);
    if (!w) {
      call.reply->send(CommandReply::fail(error));
      return;
    }
    call.reply->send(op(app, *w, call.json()));
  };
}

// A query sees only the window. The arguments still matter for the label, which target() reads
// before the query runs.
void add_query(shell::Facility& f, const std::string& name, std::function<Json(shell::Window&)> query) {
  add(f, name, [query](shell::App&, shell::Window& w, const Json&) { return CommandReply::ok(query(w)); });
}

CommandReply set_min_size(shell::Window& w, const Json& args) {
  // One branch is a temporary, so the conditional yields a new value whose life the reference
  // extends. A missing value becomes null and so clears the minimum, just as an explicit null
  // does.
  const Json& v = args.is_object() && args.contains("value") ? args["value"] : Json();
  GtkWindow* win = w.gtk();
  if (v.is_null()) {
    gtk_window_set_geometry_hints(win, nullptr, nullptr, GdkWindowHints(0));
    return CommandReply::ok();
  }
  if (!v.is_object() || !v.contains("width") || !v.contains("height") || !v["width"].is_number() ||
      !v["height"].is_number()) {
    return CommandReply::fail("value must be {width, height} or null");
  }
  double width = v["width"].get<double>(), height = v["height"].get<double>();
  // The finite test is needed on its own, because NaN compares false with everything and would
  // slip through the range checks. The upper bound keeps the rounded values well within an int.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0 || width > 100000 ||
      height > 100000) {
    return CommandReply::fail("invalid minimum size");
  }
  // Sizes are taken as GTK's logical pixels, with no scale factor applied, unlike the physical
  // sizes the queries report. Only the minimum fields are filled, and the mask passed below tells
  // GTK to read no others.
  GdkGeometry hints{};
  hints.min_width = int(std::lround(width));
  hints.min_height = int(std::lround(height));
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The hint alone does not grow a window that is already smaller.
  int cur_w = 0, cur_h = 0;
  gtk_window_get_size(win, &cur_w, &cur_h);
  if (cur_w < hints.min_width || cur_h < hints.min_height) {
    // Each axis grows on its own: a window of 800x400 given a minimum of 640x480 becomes 800x480,
    // keeping its larger width.
    gtk_window_resize(win, std::max(cur_w, hints.min_width), std::max(cur_h, hints.min_height));
  }
  return CommandReply::ok();
}

}  // namespace

shell::Facility window_facility() {
  shell::Facility f;
  f.name = "window";
  add(f, "minimize", [](shell::App&, shell::Window& w, const Json&) {
    gtk_window_iconify(w.gtk());
    return CommandReply::ok();
  });
  add(f, "unminimize", [](shell::App&, shell::Window& w, const Json&) {
    gtk_window_deiconify(w.gtk());
    return CommandReply::ok();
  });
  // Kept in a variable because two command names share it. The direction comes from the window's
  // state at the time of the call, not from a flag kept here.
  WindowOp toggle = [](shell::App&, shell::Window& w, const Json&) {
    if (gtk_window_is_maximized(w.gtk())) {
      gtk_window_unmaximize(w.gtk());
    } else {
      gtk_window_maximize(w.gtk());
    }
    return CommandReply::ok();
  };
  add(f, "toggle_maximize", toggle);
  add(f, "internal_toggle_maximize", toggle);
  // A close request like the user's: the close hooks decide what happens.
  add(f, "close", [](shell::App&, shell::Window& w, const Json&) {
    w.close();
    return CommandReply::ok();
  });
  add(f, "start_dragging", [](shell::App&, shell::Window& w, const Json&) {
    // The window manager takes over the move from here, so it needs the pointer's current root
    // position and the button held, 1 being the primary one. No input event is at hand in a
    // command, hence GDK_CURRENT_TIME.
    GdkDevice* pointer = pointer_of(gtk_widget_get_display(GTK_WIDGET(w.gtk())));
    if (!pointer) return CommandReply::fail("no pointer to drag with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.gtk(), 1, x, y, GDK_CURRENT_TIME);
    return CommandReply::ok();
  });
  add(f, "set_focus", [](shell::App&, shell::Window& w, const Json&) {
    w.focus();
    return CommandReply::ok();
  });
  add(f, "set_min_size", [](shell::App&, shell::Window& w, const Json& args) { return set_min_size(w, args); });

  add_query(f, "is_maximized", [](shell::Window& w) { return Json(bool(gtk_window_is_maximized(w.gtk()))); });
  // This and the next two queries test single bits of the GDK state, which the window system
  // reports; a request just made may not show in them yet.
  add_query(f, "is_minimized", [](shell::Window& w) { return Json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
  add_query(f, "is_fullscreen",
            [](shell::Window& w) { return Json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
  add_query(f, "is_always_on_top", [](shell::Window& w) { return Json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); });
  add_query(f, "is_focused", [](shell::Window& w) { return Json(bool(gtk_window_is_active(w.gtk()))); });
  add_query(f, "is_visible", [](shell::Window& w) { return Json(w.is_visible()); });
  add_query(f, "is_decorated", [](shell::Window& w) { return Json(bool(gtk_window_get_decorated(w.gtk()))); });
  add_query(f, "is_resizable", [](shell::Window& w) { return Json(bool(gtk_window_get_resizable(w.gtk()))); });
  // Answered from the resizable flag, so this and is_resizable always agree.
  add_query(f, "is_maximizable", [](shell::Window& w) { return Json(bool(gtk_window_get_resizable(w.gtk()))); });
  add_query(f, "is_minimizable", [](shell::Window&) { return Json(true); });
  add_query(f, "is_closable", [](shell::Window& w) { return Json(bool(gtk_window_get_deletable(w.gtk()))); });
  add_query(f, "is_enabled", [](shell::Window& w) { return Json(bool(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk())))); });
  add_query(f, "scale_factor", [](shell::Window& w) { return Json(double(scale_of(w))); });
  add_query(f, "title", [](shell::Window& w) {
    const char* t = gtk_window_get_title(w.gtk());
    return Json(utf8_lossy(t ? t : ""));
  });
  // The settings belong to the default screen, so the answer is the same whichever window is
  // asked.
  add_query(f, "theme", [](shell::Window&) {
    gboolean dark = FALSE;
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name,
                 nullptr);
    // g_object_get hands over a newly allocated string, so it is copied and then freed; a null
    // name becomes an empty text, which matches no dark suffix.
    std::string theme = name ? name : "";
    g_free(name);
    // Either sign is enough. "Adwaita-dark" has 12 characters, so the comparison starts at 7 and
    // matches; the length test comes first because a shorter name would make the unsigned
    // subtraction wrap.
    bool is_dark = dark || (theme.size() >= 5 && theme.compare(theme.size() - 5, 5, "-dark") == 0);
    return Json(is_dark ? "dark" : "light");
  });
  // Sizes and positions in physical pixels.
  add_query(f, "inner_size", [](shell::Window& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk(), &width, &height);
    return size_json(width * scale_of(w), height * scale_of(w));
  });
  // The frame extents include the window manager's title bar and borders. Without a GDK window
  // there is no frame to measure, and the inner size is answered instead.
  add_query(f, "outer_size", [](shell::Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk()));
    int width = 0, height = 0;
    if (gdk) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gdk, &r);
      width = r.width;
      height = r.height;
    } else {
      gtk_window_get_size(w.gtk(), &width, &height);
    }
    return size_json(width * scale_of(w), height * scale_of(w));
  });
  // The origin is where the content starts on the screen, inside any frame, whereas outer_position
  // gives the frame's corner. Both answer 0,0 for a window not yet realized.
  add_query(f, "inner_position", [](shell::Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk()));
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return point_json(x * scale_of(w), y * scale_of(w));
  });
  add_query(f, "outer_position", [](shell::Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk()));
    int x = 0, y = 0;
    if (gdk) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gdk, &r);
      x = r.x;
      y = r.y;
    }
    return point_json(x * scale_of(w), y * scale_of(w));
  });
  // A window that is not realized is on no monitor yet, so the answer is null.
  add_query(f, "current_monitor", [](shell::Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk()));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk()));
    return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
  });
  add_query(f, "primary_monitor", [](shell::Window& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk()));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // Not every display names a primary monitor; the first one then stands in, and null is left
    // only for a display with no monitors.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return monitor_json(m);
  });
  add_query(f, "available_monitors", [](shell::Window& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk()));
    Json list = Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return list;
  });
  add(f, "monitor_from_point", [](shell::App&, shell::Window& w, const Json& args) {
    // The object test must come first, as value() works only on objects; a missing coordinate
    // turns into null and fails the number test.
    if (!args.is_object() || !args.value("x", Json()).is_number() || !args.value("y", Json()).is_number()) {
      return CommandReply::fail("x and y must be numbers");
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk()));
    int scale = scale_of(w);
    // The page sends physical pixels and GDK wants logical ones, so this undoes the scaling,
    // dropping fractions: x = 2561 at factor 2 becomes 1280. The factor is the target window's. A
    // point outside every monitor gets a nearby one.
    int x = int(args["x"].get<double>()) / scale, y = int(args["y"].get<double>()) / scale;
    return CommandReply::ok(monitor_json(gdk_display_get_monitor_at_point(display, x, y)));
  });
  add_query(f, "cursor_position", [](shell::Window& w) {
    GdkDevice* pointer = pointer_of(gtk_widget_get_display(GTK_WIDGET(w.gtk())));
    int x = 0, y = 0;
    // Without a pointer the answer stays 0,0 and is no failure, unlike in start_dragging.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return point_json(x * scale_of(w), y * scale_of(w));
  });
  // Mobile notions with no desktop counterpart.
  add_query(f, "activity_name", [](shell::Window&) { return Json(nullptr); });
  add_query(f, "scene_identifier", [](shell::Window&) { return Json(nullptr); });
  // Concerns no single window, so it bypasses add() and ignores a label in the arguments. Windows
  // without a program label are left out, in line with target(), which would refuse them.
  f.commands["get_all_windows"] = [](shell::App& app, shell::CommandCall& call) {
    Json labels = Json::array();
    for (auto* w : app.windows()) {
      if (shell::is_program_label(w->label())) labels.push_back(w->label());
    }
    call.reply->send(CommandReply::ok(labels));
  };
  return f;
}

shell::Facility webview_facility() {
  shell::Facility f;
  f.name = "webview";
  add(f, "set_webview_zoom", [](shell::App&, shell::Window& w, const Json& args) {
    const Json& v = args.is_object() && args.contains("value") ? args["value"] : Json();
    // A missing value is null and fails the number test before get() is reached. A factor of 1 is
    // the normal size, 1.5 is 150%.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0.1 || v.get<double>() > 10) {
      return CommandReply::fail("zoom must be a factor between 0.1 and 10");
    }
    webkit_web_view_set_zoom_level(w.view(), v.get<double>());
    return CommandReply::ok();
  });
  add_query(f, "webview_position", [](shell::Window&) { return point_json(0, 0); });
  // Measures the view's own widget, which can be smaller than the window when other widgets share
  // it.
  add_query(f, "webview_size", [](shell::Window& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view()), &a);
    return size_json(a.width * scale_of(w), a.height * scale_of(w));
  });
  // Answers once printing ended (or the dialog was cancelled), so the page knows when to take its print document away.
  f.commands["print"] = [](shell::App& app, shell::CommandCall& call) {
    std::string error;
    shell::Window* w = target(app, call, error);
    if (!w) {
      call.reply->send(CommandReply::fail(error));
      return;
    }
    // The callback may run long after this handler has returned, so it holds its own copy of the
    // reply and no reference to the call. Its argument is the reason of a failure, or empty on
    // success.
    auto reply = call.reply;
    shell::print_page(w->view(), app.automation(), [reply](std::optional<std::string> failed) {
      reply->send(failed ? CommandReply::fail(*failed) : CommandReply::ok());
    });
  };
  // Developer tools exist only where the web view allows them (test builds).
  add(f, "internal_toggle_devtools", [](shell::App&, shell::Window& w, const Json&) {
    WebKitSettings* settings = webkit_web_view_get_settings(w.view());
    // Where the tools are disabled the command does nothing and still succeeds, so the page gets
    // no error to handle.
    if (!webkit_settings_get_enable_developer_extras(settings)) return CommandReply::ok();
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view());
    // The inspector has a web view of its own only while it is loaded, so a null here means it is
    // closed and should be shown.
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return CommandReply::ok();
  });
  // Label and windowLabel are the same, as each window is listed with one view named after it.
  f.commands["get_all_webviews"] = [](shell::App& app, shell::CommandCall& call) {
    Json views = Json::array();
    for (auto* w : app.windows()) {
      if (shell::is_program_label(w->label())) views.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
    }
    call.reply->send(CommandReply::ok(views));
  };
  return f;
}

}  // namespace zemro
