#include "shell/window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "shell/app.h"

namespace shell {

namespace {

// The local files among a drag's URIs; links and other schemes are no files.
std::vector<std::string> file_paths(gchar** uris) {
  std::vector<std::string> out;
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) out.emplace_back(path);
    g_free(path);
  }
  return out;
}

}  // namespace

bool answered_with_response(const App& app, const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == "file" ||
      scheme == kAppScheme || scheme == kIpcScheme) {
    return true;
  }
  return app.has_scheme(scheme);
}

bool is_fragment_of(const std::string& page, const std::string& to) {
  auto hash = to.find('#');
  if (hash == std::string::npos) return false;
  return page.substr(0, page.find('#')) == to.substr(0, hash);
}

// The window's GTK and WebKit signals, turned into window events and hooks of the App.
struct WindowSignals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent e{WindowEvent::Kind::CloseRequested};
    w->app_.window_event(*w, e);
    return e.prevent_close ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->destroyed_ = true;
    WindowEvent e{WindowEvent::Kind::Destroyed};
    w->app_.window_event(*w, e);
    w->app_.forget_window(w);
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent e{event->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred};
    e.focused = event->in != 0;
    w->app_.window_event(*w, e);
    return FALSE;
  }

  // Files dragged onto a web view: WebKit asks for the drag's data while the pointer
  // moves over the view, and the shell keeps the file paths of that answer; the
  // drop then reports them as DragDrop. A drop whose files are known by then
  // stops WebKit's own handling (see on_drag_drop); the page hears of it from the shell.
  static void track_drag(Window* w, GdkDragContext* context) {
    if (w->drag_context_ == context) return;
    if (w->drag_context_) g_object_unref(w->drag_context_);
    w->drag_context_ = context ? GDK_DRAG_CONTEXT(g_object_ref(context)) : nullptr;
    w->drag_paths_.clear();
    w->drag_dropped_ = false;
  }

  // Tells the window's own page of the drag: "enter" and "drop" carry the paths;
  // the position is in physical pixels of the view.
  static void notify_page(Window* w, const char* type, const std::vector<std::string>& paths) {
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->view_));
    Json payload{{"type", type},
                 {"position", {{"x", w->drag_x_ * scale}, {"y", w->drag_y_ * scale}}},
                 {"paths", paths}};
    w->app_.emit_to(w->label(), "webview-drag-drop", payload);
  }

  static void cancel_leave(Window* w) {
    if (w->drag_leave_source_) g_source_remove(w->drag_leave_source_);
    w->drag_leave_source_ = 0;
  }

  static void report_drop(Window* w) {
    WindowEvent e{WindowEvent::Kind::DragDrop};
    e.paths = std::move(w->drag_paths_);
    track_drag(w, nullptr);
    cancel_leave(w);
    w->drag_entered_ = false;
    notify_page(w, "drop", e.paths);
    w->app_.window_event(*w, e);
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user) {
    auto* w = static_cast<Window*>(user);
    cancel_leave(w);
    w->drag_x_ = x;
    w->drag_y_ = y;
    if (w->drag_entered_ && w->drag_context_ == context) notify_page(w, "over", {});
    return FALSE;
  }

  // GTK sends a leave before every drop as well: the page hears "leave" only when
  // no drop came right after it.
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
    auto* w = static_cast<Window*>(user);
    if (!w->drag_entered_) return;
    cancel_leave(w);
    w->drag_leave_source_ = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* win = static_cast<Window*>(data);
          win->drag_leave_source_ = 0;
          if (win->drag_entered_ && !win->drag_dropped_) {
            win->drag_entered_ = false;
            notify_page(win, "leave", {});
          }
          return G_SOURCE_REMOVE;
        },
        w);
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    auto* w = static_cast<Window*>(user);
    if (!data || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
    gchar** uris = gtk_selection_data_get_uris(data);
    track_drag(w, context);
    w->drag_paths_ = file_paths(uris);
    g_strfreev(uris);
    if (!w->drag_entered_ && !w->drag_paths_.empty()) {
      w->drag_entered_ = true;
      notify_page(w, "enter", w->drag_paths_);
    }
    if (w->drag_dropped_) report_drop(w);
  }

  // A drop of files is the shell's alone: WebKit's own would load the first file
  // as a page, and starting that load cuts off the page's calls in flight, among
  // them the one the page makes for this very drop.
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer user) {
    auto* w = static_cast<Window*>(user);
    cancel_leave(w);
    w->drag_x_ = x;
    w->drag_y_ = y;
    if (w->drag_context_ == context && !w->drag_paths_.empty()) {
      report_drop(w);
      gtk_drag_finish(context, TRUE, FALSE, time);
      return TRUE;
    }
    // The files have not come yet (or the drag carries none): WebKit goes on with
    // it, and they are reported if they come.
    track_drag(w, context);
    w->drag_dropped_ = true;
    return FALSE;
  }

  // A page or an automation session asking its view to close: the window's close
  // request, as the user's would be.
  static void on_view_close(WebKitWebView*, gpointer data) { static_cast<Window*>(data)->close(); }

  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent e{WindowEvent::Kind::ScaleFactorChanged};
    e.scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk()));
    w->app_.window_event(*w, e);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    PageLoad kind = event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished;
    for (auto& hook : w->app_.page_load_hooks_) hook(w->app_, *w, kind);
  }

  static bool navigation_allowed(Window* w, const std::string& url) {
    for (auto& f : w->app_.facilities_) {
      if (f.on_navigation && !f.on_navigation(w->app_, *w, url)) return false;
    }
    return true;
  }

  // The navigation hooks see top-level navigations only. WebKit asks about frames
  // with the same question and cannot say which is which, so an address that comes
  // with a response is decided when its response shows whether it is the main
  // frame's document; "about:srcdoc" only ever fills a frame. Anything else (other
  // schemes, other about: pages) is decided at once: none of it loads in a frame.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    std::string url;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      url = uri ? uri : "";
      // A frame never shows a program page: one would call commands with the
      // program's own origin.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        if (!w->app_.is_program_page("main", url)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    } else {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      url = uri ? uri : "";
      // Commands come by fetch only; navigating any frame to the command scheme
      // would run one.
      if (url.rfind(std::string(kIpcScheme) + ":", 0) == 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // A link never loads a program page: the page is the whole program, so one
      // clicked in it (an empty address, "/x") would only reload the window.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          w->app_.is_program_page(w->label(), url) && !is_fragment_of(w->url(), url)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
          (answered_with_response(w->app_, url) || url == "about:srcdoc")) {
        return FALSE;
      }
    }
    if (navigation_allowed(w, url)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
};

Window::Window(App& app, WindowDef def, WebKitWebView* view) : app_(app), def_(std::move(def)), view_(view) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(gtk(), def_.title.c_str());
  gtk_window_set_decorated(gtk(), def_.decorations);
  gtk_window_set_resizable(gtk(), def_.resizable);

  double width = def_.width, height = def_.height;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor && def_.prevent_overflow) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    width = std::min(width, double(area.width) - double(def_.prevent_overflow->first) / scale);
    height = std::min(height, double(area.height) - double(def_.prevent_overflow->second) / scale);
  }
  if (def_.min_size) {
    GdkGeometry hints{};
    hints.min_width = int(def_.min_size->first);
    hints.min_height = int(def_.min_size->second);
    gtk_window_set_geometry_hints(gtk(), nullptr, &hints, GDK_HINT_MIN_SIZE);
    width = std::max(width, def_.min_size->first);
    height = std::max(height, def_.min_size->second);
  }
  gtk_window_set_default_size(gtk(), int(width), int(height));
  if (def_.center) gtk_window_set_position(gtk(), GTK_WIN_POS_CENTER);

  if (def_.background) {
    GdkRGBA rgba{def_.background->r / 255.0, def_.background->g / 255.0, def_.background->b / 255.0,
                 def_.background->a / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", def_.background->r,
                  def_.background->g, def_.background->b, def_.background->a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  g_object_set_data_full(G_OBJECT(view_), "zemro-label", g_strdup(def_.label.c_str()), g_free);

  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(WindowSignals::on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(WindowSignals::on_focus), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(WindowSignals::on_scale), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowSignals::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(WindowSignals::on_view_close), this);
  if (def_.drag_drop) {
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(WindowSignals::on_drag_data), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(WindowSignals::on_drag_drop), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(WindowSignals::on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(WindowSignals::on_drag_leave), this);
  }
}

Window::~Window() {
  if (drag_leave_source_) g_source_remove(drag_leave_source_);
  if (drag_context_) g_object_unref(drag_context_);
  if (!destroyed_ && window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

std::string Window::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void Window::show() {
  gtk_widget_show_all(window_);
  if (def_.focus) gtk_window_present(gtk());
}
void Window::hide() { gtk_widget_hide(window_); }
void Window::focus() {
  gtk_widget_show(window_);
  gtk_window_present(gtk());
}
void Window::close() { gtk_window_close(gtk()); }
void Window::destroy() {
  if (!destroyed_) gtk_widget_destroy(window_);
}
void Window::navigate(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
void Window::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
void Window::eval(const std::string& script, std::function<void()> done) {
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*done)();
      },
      new std::function<void()>(std::move(done)));
}
bool Window::is_visible() const { return gtk_widget_get_visible(window_); }

}  // namespace shell
