/*
 * Connects windows, page events, page commands and the GTK main loop. Work from other threads is
 * posted to the main context, where events are queued per window as scripts and evaluated in
 * batches, with the page's address checked again before each batch. Commands come the other way: a
 * "plugin:" name passes the permission check and goes to a facility, others go to a single
 * handler. Windows are owned by one list; lookups skip the destroyed ones, which an idle source
 * erases later.
 */
#include "shell/app.h"

#include <algorithm>

#include "shell/drawing.h"
#include "shell/ipc.h"
#include "shell/print.h"

namespace shell {

// A body of another kind reads as JSON null. The reference points into this call or to the static
// value, so it must not outlive the call.
const Json& CommandCall::json() const {
  static const Json null_value;
  if (const auto* j = std::get_if<Json>(&body)) return *j;
  return null_value;
}

// Runs `fn` before returning if the caller owns the default main context, and otherwise queues it.
// GLib also runs it on the posting thread when nobody owns that context and it can be acquired
// there, so a caller must not count on a delay.
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // One run only; removing the source calls the notifier below, which frees the function.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// While this thread owns the default context, tasks posted by other threads are queued for it
// instead of running where they were posted.
MainLoopHold::MainLoopHold() : held_(g_main_context_acquire(nullptr)) {}

// Released only if acquired, and on the thread that acquired it, as GLib requires.
MainLoopHold::~MainLoopHold() {
  if (held_) g_main_context_release(nullptr);
}

App::~App() = default;

void App::post(std::function<void()> fn) { post_to_main(std::move(fn)); }

void App::spawn(std::function<void()> fn) { pool_->spawn(std::move(fn)); }

// Events reach only the program's own pages: a foreign page in a window could
// otherwise define the dispatch function and read them.
void App::emit(const std::string& event, const Json& payload) {
  // With `replace`, invalid UTF-8 in the payload becomes U+FFFD; the default handler would throw.
  emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  emit_text_to(label, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void App::emit_text(const std::string& event, const std::string& payload_json) {
  // Built once on the calling thread and then shared by all windows; the list itself is read in
  // the posted task.
  std::string script = event_script(event, payload_json);
  post([this, script] {
    for (auto& w : windows_) {
      if (!w->destroyed_ && is_program_page(w->label(), w->url())) deliver(*w, script);
    }
  });
}

void App::emit_text_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  emit_text_to(label, event, payload_json, {});
}

namespace {

// Runs the callbacks from the main loop, after whatever runs now.
void run_later(std::vector<std::function<void()>> ran) {
  if (ran.empty()) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        for (auto& r : *static_cast<std::vector<std::function<void()>>*>(p)) r();
        return G_SOURCE_REMOVE;
      },
      new std::vector<std::function<void()>>(std::move(ran)),
      [](gpointer p) { delete static_cast<std::vector<std::function<void()>>*>(p); });
}

}  // namespace

// `ran` is called even if the window is missing or shows a foreign page, so a caller that waits
// for it before sending more is not held up by such a window.
void App::emit_text_to(const std::string& label, const std::string& event, const std::string& payload_json,
                       std::function<void()> ran) {
  post([this, label, script = event_script(event, payload_json), ran = std::move(ran)]() mutable {
    Window* w = window(label);
    if (w && is_program_page(w->label(), w->url())) {
      if (w->events_.add(std::move(script), std::move(ran))) schedule_delivery(w->label());
      return;
    }
    if (ran) run_later({std::move(ran)});
  });
}

void App::deliver(Window& w, const std::string& script) {
  if (w.events_.add(script)) schedule_delivery(w.label());
}

void App::schedule_delivery(const std::string& label) {
  // An idle source of the events' own priority, not post(), which would run it at once on this thread: the
  // events already posted go first and gather in the batch.
  struct Delivery {
    App* app;
    // A label, not a pointer: the window may be gone when the source runs, and run_delivery then
    // finds none.
    std::string label;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* d = static_cast<Delivery*>(p);
        d->app->run_delivery(d->label);
        return G_SOURCE_REMOVE;
      },
      new Delivery{this, label}, [](gpointer p) { delete static_cast<Delivery*>(p); });
}

// Evaluates one batch of a window's queued scripts. A further batch is scheduled only while
// something is left in the queue.
void App::run_delivery(const std::string& label) {
  Window* w = window(label);
  if (!w) return;
  std::vector<std::function<void()>> ran;
  std::string scripts = w->events_.take(kEvaluationBudget, &ran);
  bool rest = !w->events_.empty();
  // The page may have navigated since the scripts were queued. Those taken are dropped, but their
  // callbacks still run.
  if (!is_program_page(w->label(), w->url())) {
    run_later(std::move(ran));
    if (rest) schedule_delivery(label);
    return;
  }
  // Nothing has to follow this batch, so no completion callback is asked for.
  if (!rest && ran.empty()) {
    w->eval(scripts);
    return;
  }
  // The rest goes once the page has run this part, so the page gets its turn between the two.
  w->eval(scripts, [this, label, rest, ran = std::move(ran)] {
    for (auto& r : ran) r();
    if (rest) schedule_delivery(label);
  });
}

void App::exit(int code) {
  post([this, code] {
    // Set before the loop is told to quit, so the code is in place when gtk_main returns.
    exit_code_ = code;
    gtk_main_quit();
  });
}

// Skipping destroyed windows lets a label be used again while the old window still waits to be
// erased. The list keeps ownership: the pointer must not be held across turns of the main loop
// without a new lookup.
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

// Whatever contains "://" is kept as it is. Otherwise the origin goes in front with one slash
// ensured: "a.html" and "/a.html" both end as origin + "/a.html", and an empty address as origin +
// "/".
std::string App::resolve_url(const std::string& url) const {
  if (url.find("://") != std::string::npos) return url;
#ifdef ZEMRO_DEV_SERVER
  std::string origin = kDevOrigin;
#else
  std::string origin = kAppOrigin;
#endif
  return origin + (url.empty() || url.front() != '/' ? "/" : "") + url;
}

// Both the label and the address must be the program's. The slash after the origin matters:
// without it, a longer host name that merely begins with the origin's text would match.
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
  // Labels are unique among live windows; a caller gets null for one in use.
  if (window(def.label)) return nullptr;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Windows with other labels get no script at all. In program windows the address list still
  // applies, so a foreign page loaded there later does not get it either.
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
  apply_drawing_policy(settings, automation_);
  // The context, content manager and automation flag can only be set while the view is
  // constructed.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  // The view holds its own references; these two lines drop the ones from creation.
  g_object_unref(content);
  g_object_unref(settings);
  handle_printing(view, automation_);
  // Listed before navigating, so a lookup by label finds the window as soon as its page loads. The
  // pointer stays valid when the vector grows, since the list holds unique_ptrs.
  windows_.push_back(std::make_unique<Window>(*this, def, view));
  Window* w = windows_.back().get();
  w->navigate(resolve_url(def.url));
  if (def.visible) w->show();
  return w;
}

void App::handle_command(CommandCall call) {
  const std::string prefix = "plugin:";
  if (call.name.rfind(prefix, 0) == 0) {
    // "plugin:fs|read" has its bar at 9, so the facility is the 2 characters from 7, "fs", and the
    // command is "read". Without a bar both are empty.
    auto bar = call.name.find('|');
    std::string facility = call.name.substr(prefix.size(), bar == std::string::npos ? 0 : bar - prefix.size());
    std::string command = bar == std::string::npos ? "" : call.name.substr(bar + 1);
    bool local = true;  // only program pages get this far
    // Checked before the lookup, so a refused name gets the same answer whether or not such a
    // command exists.
    if (!context_->permissions.allows(call.name, call.label, local)) {
      call.reply->send(CommandReply::fail(call.name + " not allowed"));
      return;
    }
    // The search goes on when a facility of this name lacks the command, so several entries may
    // share a name; the first that has the command handles it.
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
  // False from the handler means it did not take the command, and the reply is sent here.
  if (!command_handler_ || !command_handler_(call)) {
    call.reply->send(CommandReply::fail("Command " + call.name + " not found"));
  }
}

void App::window_event(Window& w, WindowEvent& e) {
  // Hooks come before the window's own listeners. All get the same event object, so a change made
  // by one is seen by those after it.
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
        // Matched by address, since a newer window may already carry the same label.
        auto it = std::find_if(list.begin(), list.end(), [f](auto& w) { return w.get() == f->window; });
        if (it != list.end()) list.erase(it);
        // Tested after the erase: a destroyed window still waiting for its own turn keeps the loop
        // running until then.
        if (list.empty() && f->app->exit_with_last_window_) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      new Forget{this, w}, [](gpointer p) { delete static_cast<Forget*>(p); });
}

}  // namespace shell
