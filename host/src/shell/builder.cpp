/*
 * Gathers facilities, handlers, schemes and hooks into an App, then starts it and runs the GTK
 * main loop. The chained setters only store what they are given, and run does the work in a fixed
 * order: GTK, context and data directory, web context, schemes, page script, windows, setup, loop.
 * The Builder owns the App, and current_app() returns a plain pointer to it that is null until run
 * sets it.
 */
#include "shell/builder.h"

#include <cstdio>

#include "shell/downloads.h"
#include "shell/ipc.h"
#include "shell/private_data.h"
#include "shell/schemes.h"

namespace shell {

namespace {

App* g_app = nullptr;

}  // namespace

App* current_app() { return g_app; }

// A WebDriver session's view of the program: its name, and the main window's web
// view as the session's first one.
struct AutomationGlue {
  // Falls back to the first window when none is labelled "main", and gives null when there are no
  // windows.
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

Builder::Builder() : app_(new App()) {}

Builder& Builder::facility(Facility f) {
  app_->facilities_.push_back(std::move(f));
  return *this;
}

Builder& Builder::command_handler(std::function<bool(CommandCall&)> handler) {
  app_->command_handler_ = std::move(handler);
  return *this;
}

// A second handler for the same scheme replaces the first, whereas facilities and hooks add up and
// keep their order.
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

// Without ZEMRO_AUTOMATION at build time the argument is ignored and automation stays off.
Builder& Builder::automation(bool on) {
#ifdef ZEMRO_AUTOMATION
  app_->automation_ = on;
#else
  (void)on;
#endif
  return *this;
}

int Builder::run(Context context, int argc, char** argv) {
  // Unlike gtk_init, this reports a missing display instead of ending the process, so run can
  // return 1 with a message.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running application: no display could be opened\n");
    return 1;
  }
  // A local, so the early return after a setup error releases it too.
  MainLoopHold hold;
  App& app = *app_;
  g_app = &app;
  // Must come before the lines below, which read the identifier through context_.
  app.context_ = std::make_unique<Context>(std::move(context));
  app.pool_ = std::make_unique<TaskPool>();
  app.data_dir_ = std::filesystem::path(g_get_user_data_dir()) / app.context_->config.identifier;
  // Tightened again at the end: the web views' processes make their files with
  // the usual modes.
  zemro::keep_private(app.data_dir_);

  std::string data_dir = (app.data_dir_ / "webview").string();
  std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / app.context_->config.identifier).string();
  // Both directories can be given only at construction, so the manager is made first and the web
  // context built on it.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                    "base-cache-directory", cache_dir.c_str(), nullptr);
  app.web_context_ = webkit_web_context_new_with_website_data_manager(data);
  // The web context holds its own reference.
  g_object_unref(data);

  register_schemes(app);
  handle_downloads(app, app.web_context_);
  if (app.automation_) {
    webkit_web_context_set_automation_allowed(app.web_context_, TRUE);
    g_signal_connect(app.web_context_, "automation-started", G_CALLBACK(AutomationGlue::on_automation_started), &app);
  }

  app.page_script_ = ipc_page_script();
  for (auto& f : app.facilities_) {
    // The line break keeps a script that ends in a line comment from swallowing the start of the
    // next one.
    if (!f.page_script.empty()) app.page_script_ += "\n" + f.page_script;
  }

  for (const auto& def : app.context_->config.windows) {
    // Definitions not marked `create` are skipped here and stay in the config.
    if (def.create) app.create_window(def);
  }
  if (setup_) {
    // Runs once the configured windows exist, so it can look them up. A returned string is the
    // error and ends the start before the loop; an empty optional lets it go on.
    if (auto error = setup_(app)) {
      std::fprintf(stderr, "error while running application: %s\n", error->c_str());
      return 1;
    }
  }
  gtk_main();
  zemro::keep_private(app.data_dir_);
  return app.exit_code_;
}

}  // namespace shell
