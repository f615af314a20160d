#pragma once
// Our web-view application shell: windows with one web view each, commands from
// pages, events to pages, custom schemes, hooks and facilities.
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

#include "shell/context.h"
#include "shell/fs_scope.h"
#include "shell/json.h"
#include "shell/reply.h"
#include "shell/states.h"
#include "shell/task_pool.h"

namespace shell {

class App;
class Window;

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

  bool has_bytes() const { return std::holds_alternative<Bytes>(body); }
  const Json& json() const;  // null when the body is bytes
};

enum class PageLoad { Started, Finished };

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Blurred, Resized, Moved, ScaleFactorChanged, DragDrop };
  Kind kind;
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  bool focused = false;
  std::vector<std::string> paths;  // DragDrop
  bool prevent_close = false;      // a CloseRequested handler keeps the window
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
  std::string content_type = "application/octet-stream";
  std::map<std::string, std::string> headers;
  std::string body;
};

using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

class Window {
 public:
  Window(App& app, WindowDef def, WebKitWebView* view);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return def_.label; }
  const WindowDef& definition() const { return def_; }
  GtkWindow* gtk() const { return GTK_WINDOW(window_); }
  GtkOverlay* overlay() const { return GTK_OVERLAY(overlay_); }
  WebKitWebView* view() const { return view_; }
  std::string url() const;

  void show();
  void hide();
  void focus();
  void close();  // asks, as the user's close would
  void destroy();
  void navigate(const std::string& url);
  void eval(const std::string& script);
  bool is_visible() const;
  // A listener of this window's events alone, run after the application's hooks;
  // it lives as long as the window.
  void listen(std::function<void(WindowEvent&)> listener) { listeners_.push_back(std::move(listener)); }

 private:
  friend class App;
  friend struct ShellGlue;
  App& app_;
  WindowDef def_;
  std::vector<std::function<void(WindowEvent&)>> listeners_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool destroyed_ = false;
  // The files of a drag in progress, as the web view received them, and whether
  // the drop came before them.
  GdkDragContext* drag_context_ = nullptr;
  std::vector<std::string> drag_paths_;
  bool drag_dropped_ = false;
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
  void exit(int code);

  // Main thread only.
  Window* window(const std::string& label);
  std::vector<Window*> windows();
  Window* create_window(const WindowDef& def);
  std::string resolve_url(const std::string& url) const;
  bool is_program_page(const std::string& label, const std::string& url) const;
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
  friend struct ShellGlue;
  App() = default;

  void handle_command(CommandCall call);
  void window_event(Window& w, WindowEvent& e);
  void forget_window(Window* w);

  std::unique_ptr<Context> context_;
  States states_;
  std::unique_ptr<TaskPool> pool_;
  std::vector<std::unique_ptr<Window>> windows_;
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

class Builder {
 public:
  Builder();
  Builder& facility(Facility f);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    app_->states().manage(std::move(state));
    return *this;
  }
  Builder& command_handler(std::function<bool(CommandCall&)> handler);
  Builder& uri_scheme_async(const std::string& scheme, SchemeHandler handler);
  Builder& on_page_load(std::function<void(App&, Window&, PageLoad)> hook);
  Builder& on_window_event(std::function<void(App&, Window&, WindowEvent&)> hook);
  Builder& setup(std::function<std::optional<std::string>(App&)> fn);
  Builder& automation(bool on);

  // Creates the windows marked `create`, runs setup, then the main loop.
  // Returns the exit code; setup errors end the start-up with a message.
  int run(Context context, int argc, char** argv);

 private:
  std::unique_ptr<App> app_;
  std::function<std::optional<std::string>(App&)> setup_;
};

// The one application handle, for code that has no other way to reach it.
App* current_app();

}  // namespace shell
