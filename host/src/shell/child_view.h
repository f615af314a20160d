#pragma once
// Child web views: a web view laid over part of a window's page, in a layer of
// the window's overlay below every other layer. It shows somebody else's page, so
// it gets none of the program's page scripts, its label tells the scheme handlers
// who asks, and its page can neither open windows nor leave the addresses its
// owner allows, nor start a download the user did not ask for. The App keeps
// the registry, keyed by label; a child view lives until it is closed or its
// window goes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/window.h"

namespace shell {

// What the owner decides and hears; all run on the main thread and never block.
struct ChildViewHandlers {
  // Asked for each top-level navigation; false refuses it.
  std::function<bool(const std::string& url)> navigation;
  // The page asked for a new window (a target link or window.open in a user
  // gesture); the window is always refused. Pages without a gesture get nothing.
  std::function<void(const std::string& url)> new_window;
  std::function<void(const std::string& url, PageLoad phase)> load;
  std::function<void(const std::string& title)> title;
};

struct ChildViewDef {
  std::string label;
  std::string owner;  // the label of the window it lies over
  std::string url;    // the start address
  double x = 0, y = 0, width = 1, height = 1;  // logical pixels of the owner's page
  ChildViewHandlers handlers;
};

class App;

class ChildView {
 public:
  ChildView(App& app, ChildViewDef def, WebKitWebView* view, GtkFixed* layer);
  ChildView(const ChildView&) = delete;
  ChildView& operator=(const ChildView&) = delete;

  const std::string& label() const { return def_.label; }
  const std::string& owner() const { return def_.owner; }
  WebKitWebView* view() const { return view_; }

  // Position and size in logical pixels of the owner's window (the page's CSS
  // pixels times its zoom, scaled by the caller); a size below 1 becomes 1.
  void place(double x, double y, double width, double height);
  void show();
  void hide();
  bool visible() const;
  void navigate(const std::string& url);
  void reload();
  void eval(const std::string& script);
  // Destroys the view; the registry forgets it.
  void close();

  // Whether a download the page starts now may ask the user where to save it:
  // only one that follows a navigation the user made (a click, a key) that
  // loads something (not a jump within the page), and only while no other of
  // this view's downloads is asking. An admitted download
  // uses the gesture up; `download_settled` ends its asking.
  bool admit_download();
  void download_settled();

 private:
  friend struct ChildViewSignals;  // child_view.cpp
  App& app_;
  ChildViewDef def_;
  WebKitWebView* view_;
  GtkFixed* layer_;
  // The newest navigation the page asked for came from the user and loads
  // something; forgotten when a page commits or a download uses it.
  bool gesture_ = false;
  bool asking_ = false;
};

}  // namespace shell
