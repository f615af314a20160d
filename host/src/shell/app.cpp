#include "shell/app.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "shell/ipc.h"
#include "shell/log.h"

namespace shell {

namespace {

App* g_app = nullptr;

std::map<std::string, std::string> read_headers(SoupMessageHeaders* headers) {
  std::map<std::string, std::string> out;
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    out[key] = value ? value : "";
  }
  return out;
}

std::string read_stream(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  return out;
}

std::string label_of(WebKitWebView* view) {
  if (!view) return {};
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "zemro-label"));
  return label ? label : "";
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::map<std::string, std::string>& headers, std::string body) {
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The header list replaces what the response had, so it carries the type too.
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Content-Type", content_type.c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(out, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, out);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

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

App* current_app() { return g_app; }

const Json& CommandCall::json() const {
  static const Json null_value;
  if (const auto* j = std::get_if<Json>(&body)) return *j;
  return null_value;
}

// Signal and scheme callbacks, kept in one place with access to the App.
struct ShellGlue {
  static void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto asset = app->context().assets.get(path);
    // Any other path is a route of the single-page app (a page id may hold a dot):
    // serve the boot page. Missing build files stay "not found".
    if (!asset && path.rfind("/assets/", 0) != 0) asset = app->context().assets.get("index.html");
    if (!asset) {
      finish(request, 404, "text/plain; charset=utf-8", {}, "not found");
      return;
    }
    finish(request, 200, asset->mime, {{"Cache-Control", "no-cache"}}, *asset->data);
  }

  static void ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    const char* method_c = webkit_uri_scheme_request_get_http_method(request);
    std::string method = method_c ? method_c : "GET";
    auto headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::string label = label_of(view);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    std::string origin = headers.count("origin") ? headers["origin"] : "";
#ifdef ZEMRO_DEV_SERVER
    const char* dev_origin = kDevOrigin;
#else
    const char* dev_origin = "";
#endif
    bool program_page = is_program_label(label) && page && app->is_program_page(label, page);
    IpcAccess access = judge_ipc_request(method, origin, program_page, kAppOrigin, dev_origin);
    std::map<std::string, std::string> cors;
    if (access != IpcAccess::Refuse) {
      cors = {{"Access-Control-Allow-Origin", origin},
              {"Access-Control-Allow-Methods", "POST, OPTIONS"},
              {"Access-Control-Allow-Headers", "*"},
              {"Access-Control-Expose-Headers", "*"}};
    }
    // Only the program's own pages in the program's windows may call, and only by
    // fetch; anything else (a web tab's site, a frame from elsewhere, a navigation
    // of any frame) is refused before anything runs.
    if (access == IpcAccess::Refuse) {
      log_line("app_lib", "[ipc] refused a " + method + " from " +
                              (label.empty() ? std::string("an unknown view") : label) + " with origin \"" +
                              origin + "\"");
      finish(request, 403, "application/json", cors, Json("forbidden").dump());
      return;
    }
    if (access == IpcAccess::Preflight) {
      finish(request, 204, "text/plain", cors, "");
      return;
    }

    std::string path = webkit_uri_scheme_request_get_path(request);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);

    CommandCall call;
    call.name = uri_decoded(path).value_or(path);
    call.headers = headers;
    call.label = label;
    std::string body = read_stream(webkit_uri_scheme_request_get_http_body(request));
    std::string type = headers.count("content-type") ? headers["content-type"] : "";
    if (type.rfind("application/octet-stream", 0) == 0) {
      call.body = Bytes(body.begin(), body.end());
    } else if (body.empty()) {
      call.body = Json::object();
    } else {
      // Too deep a body is refused before anything copies or writes it out recursively.
      Json parsed(Json::value_t::discarded);
      if (is_nested_within(body, kMaxBodyDepth)) parsed = Json::parse(body, nullptr, false);
      if (parsed.is_discarded()) {
        finish(request, 400, "application/json", cors, Json("invalid JSON body").dump());
        return;
      }
      call.body = std::move(parsed);
    }

    g_object_ref(request);
    call.reply = std::make_shared<ReplyChannel>([app, request, cors](CommandReply reply) {
      app->post([request, cors, reply = std::move(reply)]() mutable {
        switch (reply.kind) {
          case CommandReply::Kind::Value:
            finish(request, 200, "application/json", cors,
                   reply.value.dump(-1, ' ', false, Json::error_handler_t::replace));
            break;
          case CommandReply::Kind::Bytes:
            finish(request, 200, "application/octet-stream", cors,
                   std::string(reply.bytes.begin(), reply.bytes.end()));
            break;
          case CommandReply::Kind::Error:
            finish(request, 400, "application/json", cors,
                   reply.error.dump(-1, ' ', false, Json::error_handler_t::replace));
            break;
        }
        g_object_unref(request);
      });
    });
    app->handle_command(std::move(call));
  }

  static void custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = current_app();
    auto* handler = static_cast<SchemeHandler*>(data);
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    req.headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    req.label = label_of(webkit_uri_scheme_request_get_web_view(request));
    g_object_ref(request);
    auto responder = [app, request](SchemeResponse res) {
      app->post([request, res = std::move(res)]() mutable {
        finish(request, res.status, res.content_type, res.headers, std::move(res.body));
        g_object_unref(request);
      });
    };
    app->spawn([app, handler, req = std::move(req), responder]() mutable { (*handler)(*app, std::move(req), responder); });
  }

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
  // drop then reports them as DragDrop. Neither handler stops WebKit's own, so the
  // page still gets its drop events.
  static void track_drag(Window* w, GdkDragContext* context) {
    if (w->drag_context_ == context) return;
    if (w->drag_context_) g_object_unref(w->drag_context_);
    w->drag_context_ = context ? GDK_DRAG_CONTEXT(g_object_ref(context)) : nullptr;
    w->drag_paths_.clear();
    w->drag_dropped_ = false;
  }

  static void report_drop(Window* w) {
    WindowEvent e{WindowEvent::Kind::DragDrop};
    e.paths = std::move(w->drag_paths_);
    track_drag(w, nullptr);
    w->app_.window_event(*w, e);
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    auto* w = static_cast<Window*>(user);
    if (!data || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
    gchar** uris = gtk_selection_data_get_uris(data);
    track_drag(w, context);
    w->drag_paths_ = file_paths(uris);
    g_strfreev(uris);
    if (w->drag_dropped_) report_drop(w);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
    auto* w = static_cast<Window*>(user);
    if (w->drag_context_ == context && !w->drag_paths_.empty()) {
      report_drop(w);
    } else {
      // The files have not come yet (or the drag carries none): report them if they come.
      track_drag(w, context);
      w->drag_dropped_ = true;
    }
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

  // Whether a navigation to the URL reaches WebKit's response decision, where the
  // main frame's document can be told from a frame's.
  static bool answered_with_response(App& app, const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == "file" ||
        scheme == kAppScheme || scheme == kIpcScheme) {
      return true;
    }
    return app.schemes_.count(scheme) > 0;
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
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
          (answered_with_response(w->app_, url) || url == "about:srcdoc")) {
        return FALSE;
      }
    }
    if (navigation_allowed(w, url)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<App*>(data);
    Window* main = app->window("main");
    if (!main && !app->windows_.empty()) main = app->windows_.front().get();
    return main ? main->view() : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context().config.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), app);
  }
};

// ----------------------------------------------------------------------------- Window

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

  g_signal_connect(window_, "delete-event", G_CALLBACK(ShellGlue::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(ShellGlue::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(ShellGlue::on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(ShellGlue::on_focus), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(ShellGlue::on_scale), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(ShellGlue::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(ShellGlue::on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(ShellGlue::on_view_close), this);
  if (def_.drag_drop) {
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(ShellGlue::on_drag_data), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(ShellGlue::on_drag_drop), this);
  }
}

Window::~Window() {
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
bool Window::is_visible() const { return gtk_widget_get_visible(window_); }

// ----------------------------------------------------------------------------- App

App::~App() = default;

void App::post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void App::spawn(std::function<void()> fn) { pool_->spawn(std::move(fn)); }

// Events reach only the program's own pages: a foreign page in a window could
// otherwise define the dispatch function and read them.
void App::emit(const std::string& event, const Json& payload) {
  std::string script = event_script(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  post([this, script] {
    for (auto& w : windows_) {
      if (!w->destroyed_ && is_program_page(w->label(), w->url())) w->eval(script);
    }
  });
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  std::string script = event_script(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  post([this, label, script] {
    Window* w = window(label);
    if (w && is_program_page(w->label(), w->url())) w->eval(script);
  });
}

void App::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

Window* App::window(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label() == label && !w->destroyed_) return w.get();
  }
  return nullptr;
}

std::vector<Window*> App::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) {
    if (!w->destroyed_) out.push_back(w.get());
  }
  return out;
}

std::string App::resolve_url(const std::string& url) const {
  if (url.find("://") != std::string::npos) return url;
#ifdef ZEMRO_DEV_SERVER
  std::string origin = kDevOrigin;
#else
  std::string origin = kAppOrigin;
#endif
  return origin + (url.empty() || url.front() != '/' ? "/" : "") + url;
}

bool App::is_program_page(const std::string& label, const std::string& url) const {
  if (!is_program_label(label)) return false;
  if (url.rfind(std::string(kAppOrigin) + "/", 0) == 0) return true;
#ifdef ZEMRO_DEV_SERVER
  if (url.rfind(std::string(kDevOrigin) + "/", 0) == 0) return true;
#endif
  return false;
}

void App::allow_fs_path(const std::filesystem::path& root) { fs_scope_.allow(root); }

bool App::fs_allowed(const std::filesystem::path& path, bool follow_last) const {
  return fs_scope_.allows(path, follow_last);
}

Window* App::create_window(const WindowDef& def) {
  if (window(def.label)) return nullptr;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (is_program_label(def.label)) {
    const char* allow[] = {"zemro://*/*",
#ifdef ZEMRO_DEV_SERVER
                           "http://127.0.0.1/*",
#endif
                           nullptr};
    // The page learns its window's label before any other script runs.
    std::string source = "Object.defineProperty(window,'__ZEMRO_WINDOW__',{value:Object.freeze({label:" +
                         Json(def.label).dump() + "})});\n" + page_script_;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  windows_.push_back(std::make_unique<Window>(*this, def, view));
  Window* w = windows_.back().get();
  w->navigate(resolve_url(def.url));
  if (def.visible) w->show();
  return w;
}

void App::handle_command(CommandCall call) {
  const std::string prefix = "plugin:";
  if (call.name.rfind(prefix, 0) == 0) {
    auto bar = call.name.find('|');
    std::string facility = call.name.substr(prefix.size(), bar == std::string::npos ? 0 : bar - prefix.size());
    std::string command = bar == std::string::npos ? "" : call.name.substr(bar + 1);
    bool local = true;  // only program pages get this far
    if (!context_->permissions.allows(call.name, call.label, local)) {
      call.reply->send(CommandReply::fail(call.name + " not allowed"));
      return;
    }
    for (auto& f : facilities_) {
      if (f.name != facility) continue;
      auto it = f.commands.find(command);
      if (it != f.commands.end()) {
        it->second(*this, call);
        return;
      }
    }
    call.reply->send(CommandReply::fail("Command " + call.name + " not found"));
    return;
  }
  if (!command_handler_ || !command_handler_(call)) {
    call.reply->send(CommandReply::fail("Command " + call.name + " not found"));
  }
}

void App::window_event(Window& w, WindowEvent& e) {
  for (auto& hook : window_event_hooks_) hook(*this, w, e);
  auto listeners = w.listeners_;  // a listener may add another
  for (auto& listener : listeners) listener(e);
}

void App::forget_window(Window* w) {
  // Queued, not run at once (post would run it right away on the main thread):
  // the window is still inside its own destroy signal.
  struct Forget {
    App* app;
    Window* window;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* f = static_cast<Forget*>(p);
        auto& list = f->app->windows_;
        auto it = std::find_if(list.begin(), list.end(), [f](auto& w) { return w.get() == f->window; });
        if (it != list.end()) list.erase(it);
        if (list.empty() && f->app->exit_with_last_window_) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      new Forget{this, w}, [](gpointer p) { delete static_cast<Forget*>(p); });
}

// ----------------------------------------------------------------------------- Builder

Builder::Builder() : app_(new App()) {}

Builder& Builder::facility(Facility f) {
  app_->facilities_.push_back(std::move(f));
  return *this;
}

Builder& Builder::command_handler(std::function<bool(CommandCall&)> handler) {
  app_->command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::uri_scheme_async(const std::string& scheme, SchemeHandler handler) {
  app_->schemes_[scheme] = std::move(handler);
  return *this;
}

Builder& Builder::on_page_load(std::function<void(App&, Window&, PageLoad)> hook) {
  app_->page_load_hooks_.push_back(std::move(hook));
  return *this;
}

Builder& Builder::on_window_event(std::function<void(App&, Window&, WindowEvent&)> hook) {
  app_->window_event_hooks_.push_back(std::move(hook));
  return *this;
}

Builder& Builder::setup(std::function<std::optional<std::string>(App&)> fn) {
  setup_ = std::move(fn);
  return *this;
}

Builder& Builder::automation(bool on) {
#ifdef ZEMRO_AUTOMATION
  app_->automation_ = on;
#else
  (void)on;
#endif
  return *this;
}

int Builder::run(Context context, int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running application: no display could be opened\n");
    return 1;
  }
  App& app = *app_;
  g_app = &app;
  app.context_ = std::make_unique<Context>(std::move(context));
  app.pool_ = std::make_unique<TaskPool>();
  app.data_dir_ = std::filesystem::path(g_get_user_data_dir()) / app.context_->config.identifier;
  std::error_code ec;
  std::filesystem::create_directories(app.data_dir_, ec);

  std::string data_dir = (app.data_dir_ / "webview").string();
  std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / app.context_->config.identifier).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                    "base-cache-directory", cache_dir.c_str(), nullptr);
  app.web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context_);
  webkit_web_context_register_uri_scheme(app.web_context_, kAppScheme, ShellGlue::app_scheme, &app, nullptr);
  webkit_web_context_register_uri_scheme(app.web_context_, kIpcScheme, ShellGlue::ipc_scheme, &app, nullptr);
  for (const char* scheme : {kAppScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  for (auto& [scheme, handler] : app.schemes_) {
    webkit_web_context_register_uri_scheme(app.web_context_, scheme.c_str(), ShellGlue::custom_scheme, &handler,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  if (app.automation_) {
    webkit_web_context_set_automation_allowed(app.web_context_, TRUE);
    g_signal_connect(app.web_context_, "automation-started", G_CALLBACK(ShellGlue::on_automation_started), &app);
  }

  app.page_script_ = ipc_page_script();
  for (auto& f : app.facilities_) {
    if (!f.page_script.empty()) app.page_script_ += "\n" + f.page_script;
  }

  for (const auto& def : app.context_->config.windows) {
    if (def.create) app.create_window(def);
  }
  if (setup_) {
    if (auto error = setup_(app)) {
      std::fprintf(stderr, "error while running application: %s\n", error->c_str());
      return 1;
    }
  }
  gtk_main();
  return app.exit_code_;
}

}  // namespace shell
