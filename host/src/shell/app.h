#pragma once
// Our web-view application shell: windows with one web view each, commands from
// pages, events to pages, custom schemes, hooks and facilities. The App owns the
// windows and routes calls; shell/builder.h puts it together.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/child_view.h"
#include "shell/context.h"
#include "shell/fs_scope.h"
#include "shell/json.h"
#include "shell/reply.h"
#include "shell/states.h"
#include "shell/task_pool.h"
#include "shell/window.h"

namespace shell {

// The scheme that serves the program's own pages, and its origin.
inline constexpr const char* kAppScheme = "zemro";
inline constexpr const char* kAppOrigin = "zemro://localhost";
// The scheme pages post commands to.
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kDevOrigin = "http://127.0.0.1:1420";

struct CommandCall {
  std::string name;
  std::variant<Json, Bytes> body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string label;                           // the calling window
  Reply reply;
  // Top-level member → the first key its record gives twice (parse_command_body).
  std::map<std::string, std::string> repeated;

  bool has_bytes() const { return std::holds_alternative<Bytes>(body); }
  const Json& json() const;  // null when the body is bytes
};

using FacilityCommand = std::function<void(App&, CommandCall&)>;

struct Facility {
  std::string name;
  std::string page_script;  // run at document start in the program's own pages
  std::map<std::string, FacilityCommand> commands;
  // Asked before every top-level navigation; false blocks it.
  std::function<bool(App&, Window&, const std::string& url)> on_navigation;
};

struct SchemeRequest {
  std::string method;
  std::string uri;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string label;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";  // empty: no Content-Type
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
};

using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

// Runs `fn` on the thread that runs the main loop: at once when called there,
// queued for the loop otherwise. Thread-safe.
void post_to_main(std::function<void()> fn);

// Held by the thread that runs the main loop, from before its first window until
// the loop ends. GLib runs an invocation from another thread in that thread
// whenever nobody holds the loop's context: before the loop started, a task posted
// while the program set up (the window of an address it was started with) built
// its window off the main thread, and WebKit aborted.
class MainLoopHold {
 public:
  MainLoopHold();
  ~MainLoopHold();
  MainLoopHold(const MainLoopHold&) = delete;
  MainLoopHold& operator=(const MainLoopHold&) = delete;

 private:
  bool held_;
};

class App {
 public:
  ~App();
  States& states() { return states_; }
  const Context& context() const { return *context_; }
  PermissionTable& permissions() { return context_->permissions; }

  // Thread-safe.
  void post(std::function<void()> fn);   // run on the main thread
  void spawn(std::function<void()> fn);  // run on the task pool
  void emit(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);
  // The same with the payload as JSON text, for a payload whose key order matters.
  void emit_text(const std::string& event, const std::string& payload_json);
  void emit_text_to(const std::string& label, const std::string& event, const std::string& payload_json);
  // The same, calling `ran` on the main thread once the page has run the event,
  // or once it was dropped (no such window, or no program page in it); never
  // within this call.
  void emit_text_to(const std::string& label, const std::string& event, const std::string& payload_json,
                    std::function<void()> ran);
  void exit(int code);

  // Main thread only.
  Window* window(const std::string& label);
  std::vector<Window*> windows();
  Window* create_window(const WindowDef& def);
  std::string resolve_url(const std::string& url) const;
  bool is_program_page(const std::string& label, const std::string& url) const;
  // Child web views over a window's page (shell/child_view.h); labels are unique
  // across windows and child views. Creation fails with the shell's error text.
  ChildView* create_child_view(ChildViewDef def, std::string& error);
  ChildView* child_view(const std::string& label);
  // The child view that is this web view, if any.
  ChildView* child_view_of(WebKitWebView* view);
  bool has_scheme(const std::string& scheme) const { return schemes_.count(scheme) > 0; }
  // When true, the loop ends with the last window (until a tray keeps the process).
  void set_exit_with_last_window(bool on) { exit_with_last_window_ = on; }

  // The file-system facility's scope (see FsScope). Thread-safe.
  void allow_fs_path(const std::filesystem::path& root);
  bool fs_allowed(const std::filesystem::path& path, bool follow_last = true) const;

  std::filesystem::path data_dir() const { return data_dir_; }
  bool automation() const { return automation_; }

 private:
  friend class Builder;
  friend class Window;
  friend struct WindowSignals;   // window.cpp
  friend struct SchemeGlue;      // schemes.cpp
  friend struct AutomationGlue;  // builder.cpp
  friend struct ChildViewSignals;  // child_view.cpp
  App() = default;

  void handle_command(CommandCall call);
  void window_event(Window& w, WindowEvent& e);
  // Hands an event script to the window's page with the others waiting (main thread).
  void deliver(Window& w, const std::string& script);
  void schedule_delivery(const std::string& label);
  void run_delivery(const std::string& label);
  void forget_window(Window* w);

  std::unique_ptr<Context> context_;
  States states_;
  std::unique_ptr<TaskPool> pool_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<std::string, std::unique_ptr<ChildView>> child_views_;
  std::vector<Facility> facilities_;
  std::function<bool(CommandCall&)> command_handler_;
  std::vector<std::function<void(App&, Window&, PageLoad)>> page_load_hooks_;
  std::vector<std::function<void(App&, Window&, WindowEvent&)>> window_event_hooks_;
  std::map<std::string, SchemeHandler> schemes_;
  std::string page_script_;
  FsScope fs_scope_;
  WebKitWebContext* web_context_ = nullptr;
  std::filesystem::path data_dir_;
  bool automation_ = false;
  bool exit_with_last_window_ = true;
  int exit_code_ = 0;
};

// The one application handle, for code that has no other way to reach it.
App* current_app();

}  // namespace shell
