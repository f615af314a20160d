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
//
// The watcher's name is followed once, by TrayHostWatch, for both.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace platform {

class TrayHostWatch;

class TrayRegistrar {
 public:
  // `bus`: this process's session connection, where the indicator exports its
  // item at `item_path`; `watch` follows the watcher on it and must outlive
  // this; `connected`: whether the indicator holds a watcher itself. Main
  // thread only; follows the watcher at once.
  TrayRegistrar(GDBusConnection* bus, TrayHostWatch& watch, std::string item_path, std::function<bool()> connected,
                guint grace_ms, guint retry_ms);
  ~TrayRegistrar();
  TrayRegistrar(const TrayRegistrar&) = delete;
  TrayRegistrar& operator=(const TrayRegistrar&) = delete;

  // Writes out what the session connection still holds, such as the answer to
  // the menu click that quits the program, before the process ends.
  void flush();

 private:
  void watcher_changed(const std::string& owner);
  static gboolean on_timer(gpointer self);
  static void on_exported(GObject* source, GAsyncResult* result, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  void arm(guint ms);
  void disarm();

  std::string item_path_;
  std::function<bool()> connected_;
  guint grace_ms_;
  guint retry_ms_;
  TrayHostWatch& watch_;
  guint timer_ = 0;
  int tries_ = 0;
  GDBusConnection* bus_;
  std::string watcher_;  // the watcher's unique name while one runs
  GCancellable* cancel_ = nullptr;
};

// Whether a StatusNotifier host shows tray items, known without asking at the
// moment it is needed: a closing window asking the watcher then waited on it,
// and a watcher too busy to answer in time counted as no tray at all. The
// watcher's name, its host signals and its IsStatusNotifierHostRegistered
// property are followed from the start instead.
class TrayHostWatch {
 public:
  // Main thread only; starts watching at once on `bus`.
  explicit TrayHostWatch(GDBusConnection* bus);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // A watcher runs and has a host, or runs and has not answered yet: the
  // watcher is the host's own in the desktops that run one, so it counts as
  // present until it says otherwise. No watcher (or none seen yet): false.
  bool present() const;

  // Hears of the watcher's unique name each time one appears and of "" when
  // it goes; at once if one is already known. One follower: a later call
  // replaces it, an empty function ends it.
  void follow(std::function<void(const std::string& watcher)> changed);

 private:
  static void on_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_signal(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* signal, GVariant* params, gpointer self);
  static void on_answer(GObject* source, GAsyncResult* result, gpointer self);
  void ask();
  void unsubscribe();

  enum class Host { Unknown, Yes, No };
  GDBusConnection* bus_;
  guint watch_ = 0;
  guint signals_ = 0;
  std::string watcher_;  // the watcher's unique name while one runs
  Host host_ = Host::Unknown;
  GCancellable* asking_ = nullptr;  // the property read in flight, if any
  std::function<void(const std::string&)> follower_;
};

}  // namespace platform
