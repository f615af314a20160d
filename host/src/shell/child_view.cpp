#include "shell/child_view.h"

#include <algorithm>
#include <cmath>

#include "shell/app.h"
#include "shell/drawing.h"

namespace shell {

namespace {

constexpr const char* kLayerKey = "zemro-child-layer";

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// A navigation WebKit carries out in the page it shows, loading nothing (no
// commit follows): an address that differs from the page's only in a fragment
// it has, and no reload or form submission.
bool is_same_document(WebKitNavigationAction* action, const std::string& url, const char* page) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return false;
    default:
      return page && is_fragment_of(page, url);
  }
}

// The pass-through layer that holds a window's child views: presses beside them
// reach the page beneath, and it lies under every other layer (the start-up mark).
GtkFixed* child_layer(Window& owner) {
  GtkOverlay* overlay = owner.overlay();
  if (auto* layer = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), kLayerKey))) return GTK_FIXED(layer);
  GtkWidget* layer = gtk_fixed_new();
  gtk_widget_set_name(layer, "zemro-child-views");
  gtk_overlay_add_overlay(overlay, layer);
  gtk_overlay_set_overlay_pass_through(overlay, layer, TRUE);
  gtk_overlay_reorder_overlay(overlay, layer, 0);
  g_object_set_data(G_OBJECT(overlay), kLayerKey, layer);
  gtk_widget_show(layer);
  return GTK_FIXED(layer);
}

}  // namespace

struct ChildViewSignals {
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* c = static_cast<ChildView*>(data);
    g_signal_handlers_disconnect_by_data(c->view_, c);
    // Last: this frees the child view the handler was given.
    c->app_.child_views_.erase(c->def_.label);
  }

  // Frames are not asked: WebKit tells them from the main frame only at the
  // response, so an address that has one waits for it; the rest (other schemes,
  // about: pages) never loads in a frame and is decided at once.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* c = static_cast<ChildView*>(data);
    const auto& handlers = c->def_.handlers;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string url = request_uri(webkit_navigation_action_get_request(action));
      if (webkit_navigation_action_is_user_gesture(action) && handlers.new_window) handlers.new_window(url);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // A link with "download", or an address answered as an attachment, turns
      // into a download after this decision: it counts as asked when this is.
      // A jump to a fragment of the page loads nothing and so asks for nothing:
      // no commit would forget it, and a download the page started otherwise
      // would find it.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      c->gesture_ = webkit_navigation_action_is_user_gesture(action) &&
                    !is_same_document(action, request_uri(webkit_navigation_action_get_request(action)),
                                      webkit_web_view_get_uri(c->view_));
    }
    std::string url;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      url = request_uri(webkit_response_policy_decision_get_request(response));
    } else {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      url = request_uri(webkit_navigation_action_get_request(action));
      if (url.rfind(std::string(kIpcScheme) + ":", 0) == 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (answered_with_response(c->app_, url) || url == "about:srcdoc") return FALSE;
    }
    if (!handlers.navigation || handlers.navigation(url)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open arrives here (target links come as new-window decisions above).
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* c = static_cast<ChildView*>(data);
    if (webkit_navigation_action_is_user_gesture(action) && c->def_.handlers.new_window) {
      c->def_.handlers.new_window(request_uri(webkit_navigation_action_get_request(action)));
    }
    return nullptr;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* c = static_cast<ChildView*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) c->gesture_ = false;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (c->def_.handlers.load) {
      c->def_.handlers.load(uri ? uri : "", event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
    }
  }

  static void on_title(GObject* object, GParamSpec*, gpointer data) {
    auto* c = static_cast<ChildView*>(data);
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
    if (c->def_.handlers.title) c->def_.handlers.title(title ? title : "");
  }
};

ChildView* App::create_child_view(ChildViewDef def, std::string& error) {
  if (window(def.label) || child_views_.count(def.label)) {
    error = "a webview with label `" + def.label + "` already exists";
    return nullptr;
  }
  Window* owner = window(def.owner);
  if (!owner) {
    error = "window not found";
    return nullptr;
  }
  // Its own content manager: none of the program's page scripts.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  apply_drawing_policy(settings, automation_);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  // The scheme handlers read who asks from here.
  g_object_set_data_full(G_OBJECT(view), "zemro-label", g_strdup(def.label.c_str()), g_free);

  GtkFixed* layer = child_layer(*owner);
  std::string label = def.label, start = def.url;
  double x = def.x, y = def.y, width = def.width, height = def.height;
  auto child = std::make_unique<ChildView>(*this, std::move(def), view, layer);
  ChildView* c = child.get();
  child_views_[label] = std::move(child);
  gtk_fixed_put(layer, GTK_WIDGET(view), 0, 0);
  c->place(x, y, width, height);
  g_signal_connect(view, "destroy", G_CALLBACK(ChildViewSignals::on_destroy), c);
  g_signal_connect(view, "decide-policy", G_CALLBACK(ChildViewSignals::on_decide_policy), c);
  g_signal_connect(view, "create", G_CALLBACK(ChildViewSignals::on_create), c);
  g_signal_connect(view, "load-changed", G_CALLBACK(ChildViewSignals::on_load_changed), c);
  g_signal_connect(view, "notify::title", G_CALLBACK(ChildViewSignals::on_title), c);
  gtk_widget_show(GTK_WIDGET(view));
  c->navigate(start);
  return c;
}

ChildView* App::child_view(const std::string& label) {
  auto it = child_views_.find(label);
  return it == child_views_.end() ? nullptr : it->second.get();
}

ChildView* App::child_view_of(WebKitWebView* view) {
  const auto* label = static_cast<const char*>(view ? g_object_get_data(G_OBJECT(view), "zemro-label") : nullptr);
  ChildView* child = label ? child_view(label) : nullptr;
  return child && child->view() == view ? child : nullptr;
}

ChildView::ChildView(App& app, ChildViewDef def, WebKitWebView* view, GtkFixed* layer)
    : app_(app), def_(std::move(def)), view_(view), layer_(layer) {}

void ChildView::place(double x, double y, double width, double height) {
  // Logical pixels: the front end has already scaled its CSS pixels by the display zoom.
  gtk_fixed_move(layer_, GTK_WIDGET(view_), int(std::lround(x)), int(std::lround(y)));
  gtk_widget_set_size_request(GTK_WIDGET(view_), int(std::max(1L, std::lround(std::max(width, 1.0)))),
                              int(std::max(1L, std::lround(std::max(height, 1.0)))));
}

void ChildView::show() { gtk_widget_show(GTK_WIDGET(view_)); }
void ChildView::hide() { gtk_widget_hide(GTK_WIDGET(view_)); }
bool ChildView::visible() const { return gtk_widget_get_visible(GTK_WIDGET(view_)); }
void ChildView::navigate(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
void ChildView::reload() { webkit_web_view_reload(view_); }
void ChildView::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
void ChildView::close() { gtk_widget_destroy(GTK_WIDGET(view_)); }

bool ChildView::admit_download() {
  if (!gesture_ || asking_) return false;
  gesture_ = false;
  asking_ = true;
  return true;
}

void ChildView::download_settled() { asking_ = false; }

}  // namespace shell
