#pragma once
// A shell window: one GTK window holding one web view (in an overlay, so layers
// can sit above it), built from a window definition. Its signals become window
// events and page-load hooks of the App; its navigations pass the facilities'
// navigation guards.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/ipc.h"

namespace shell {

class App;

enum class PageLoad { Started, Finished };

// Whether a navigation to the URL reaches WebKit's response decision, where the
// main frame's document can be told from a frame's (WebKit asks about both with
// the same question before that).
bool answered_with_response(const App& app, const std::string& url);

// Whether the address `to` is only a fragment of the page at `page` (the same
// address up to a "#" that `to` has), which a link scrolls to without loading.
bool is_fragment_of(const std::string& page, const std::string& to);

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Blurred, Resized, Moved, ScaleFactorChanged, DragDrop };
  Kind kind;
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  bool focused = false;
  std::vector<std::string> paths;  // DragDrop
  bool prevent_close = false;      // a CloseRequested handler keeps the window
};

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
  // The same; `done` runs on the main thread once the page has run the script, or failed to.
  void eval(const std::string& script, std::function<void()> done);
  bool is_visible() const;
  // A listener of this window's events alone, run after the application's hooks;
  // it lives as long as the window.
  void listen(std::function<void(WindowEvent&)> listener) { listeners_.push_back(std::move(listener)); }

 private:
  friend class App;
  friend struct WindowSignals;  // window.cpp
  App& app_;
  WindowDef def_;
  std::vector<std::function<void(WindowEvent&)>> listeners_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool destroyed_ = false;
  // Host events waiting for their evaluation in the page (App::deliver).
  EventBatch events_;
  // The files of a drag in progress, as the web view received them, and whether
  // the drop came before them.
  GdkDragContext* drag_context_ = nullptr;
  std::vector<std::string> drag_paths_;
  bool drag_dropped_ = false;
  // What the page has been told of the drag: entered, the last position, and a
  // "leave" held back until it is clear that no drop follows it.
  bool drag_entered_ = false;
  double drag_x_ = 0, drag_y_ = 0;
  unsigned drag_leave_source_ = 0;
};

}  // namespace shell
