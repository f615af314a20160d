#pragma once
// Sees to it that the tray item reaches the StatusNotifier watcher.
//
// libayatana-appindicator (0.5.92) looks for the watcher and fetches its bus
// connection as two separate asynchronous steps. When the watcher's answer comes
// first, as it can on a busy machine, the library makes its watcher proxy on a
// connection it does not hold yet, never registers the item, and tries again only
// when a watcher appears anew: the icon is missing although a tray host runs.
// So each time a watcher appears, the indicator gets a grace time to connect; if
// it has not, its item (once exported on this process's session connection) is
// registered with that watcher from here.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace platform {

class TrayRegistrar {
 public:
  // `bus`: this process's session connection, where the indicator exports its
  // item at `item_path`; `connected`: whether the indicator holds a watcher
  // itself. Main thread only; starts watching at once.
  TrayRegistrar(GDBusConnection* bus, std::string item_path, std::function<bool()> connected, guint grace_ms,
                guint retry_ms);
  ~TrayRegistrar();
  TrayRegistrar(const TrayRegistrar&) = delete;
  TrayRegistrar& operator=(const TrayRegistrar&) = delete;

  // Writes out what the session connection still holds, such as the answer to
  // the menu click that quits the program, before the process ends.
  void flush();

 private:
  static void on_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static gboolean on_timer(gpointer self);
  static void on_exported(GObject* source, GAsyncResult* result, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  void arm(guint ms);
  void disarm();

  std::string item_path_;
  std::function<bool()> connected_;
  guint grace_ms_;
  guint retry_ms_;
  guint watch_ = 0;
  guint timer_ = 0;
  int tries_ = 0;
  GDBusConnection* bus_;
  std::string watcher_;  // the watcher's unique name while one runs
  GCancellable* cancel_ = nullptr;
};

}  // namespace platform
