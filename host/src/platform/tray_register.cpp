#include "platform/tray_register.h"

#include <cstdio>

namespace platform {

namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr int kBusTimeoutMs = 5000;
// Looks for the exported item this many times after the grace time, then gives up.
constexpr int kTries = 20;

// Ends a bus call: its reply, or null with the error in `error`. False when
// the call was cancelled: its owner may be gone, so nothing of it is touched.
bool finish_call(GObject* source, GAsyncResult* result, GVariant** reply, GError** error) {
  *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
  if (*error && g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_clear_error(error);
    return false;
  }
  return true;
}

}  // namespace

TrayRegistrar::TrayRegistrar(GDBusConnection* bus, TrayHostWatch& watch, std::string item_path,
                             std::function<bool()> connected, guint grace_ms, guint retry_ms)
    : item_path_(std::move(item_path)),
      connected_(std::move(connected)),
      grace_ms_(grace_ms),
      retry_ms_(retry_ms),
      watch_(watch),
      bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      cancel_(g_cancellable_new()) {
  watch_.follow([this](const std::string& owner) { watcher_changed(owner); });
}

TrayRegistrar::~TrayRegistrar() {
  watch_.follow(nullptr);
  g_cancellable_cancel(cancel_);
  disarm();
  g_object_unref(bus_);
  g_object_unref(cancel_);
}

void TrayRegistrar::flush() { g_dbus_connection_flush_sync(bus_, nullptr, nullptr); }

void TrayRegistrar::watcher_changed(const std::string& owner) {
  watcher_ = owner;
  tries_ = 0;
  if (watcher_.empty()) {
    disarm();
  } else {
    arm(grace_ms_);
  }
}

void TrayRegistrar::arm(guint ms) {
  disarm();
  timer_ = g_timeout_add(ms, on_timer, this);
}

void TrayRegistrar::disarm() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

gboolean TrayRegistrar::on_timer(gpointer data) {
  auto* self = static_cast<TrayRegistrar*>(data);
  self->timer_ = 0;
  if (self->watcher_.empty() || (self->connected_ && self->connected_())) return G_SOURCE_REMOVE;
  // The item must be on this connection before the watcher hears of it: a host
  // reads its properties at once. Asked through the bus, as the host will.
  g_dbus_connection_call(self->bus_, g_dbus_connection_get_unique_name(self->bus_), self->item_path_.c_str(),
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, self->cancel_, on_exported, self);
  return G_SOURCE_REMOVE;
}

void TrayRegistrar::on_exported(GObject* source, GAsyncResult* result, gpointer data) {
  GVariant* reply = nullptr;
  GError* error = nullptr;
  if (!finish_call(source, result, &reply, &error)) return;
  auto* self = static_cast<TrayRegistrar*>(data);
  if (!reply) {
    g_error_free(error);
    // Not exported yet: the indicator has not got its connection either.
    if (++self->tries_ < kTries) {
      self->arm(self->retry_ms_);
    } else {
      std::fprintf(stderr, "the tray item was never exported; it is not registered with the tray\n");
    }
    return;
  }
  g_variant_unref(reply);
  // The indicator may have connected meanwhile, or the watcher gone.
  if (self->watcher_.empty() || (self->connected_ && self->connected_())) return;
  g_dbus_connection_call(self->bus_, self->watcher_.c_str(), "/StatusNotifierWatcher", kWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", self->item_path_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, self->cancel_, on_registered, self);
}

void TrayRegistrar::on_registered(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = nullptr;
  GError* error = nullptr;
  if (!finish_call(source, result, &reply, &error)) return;
  if (reply) g_variant_unref(reply);
  if (error) std::fprintf(stderr, "the tray item could not be registered: %s\n", error->message);
  g_clear_error(&error);
}

TrayHostWatch::TrayHostWatch(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished,
                                          this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
  if (asking_) g_cancellable_cancel(asking_);
  g_clear_object(&asking_);
  unsubscribe();
  if (watch_) g_bus_unwatch_name(watch_);
  g_object_unref(bus_);
}

bool TrayHostWatch::present() const { return !watcher_.empty() && host_ != Host::No; }

void TrayHostWatch::follow(std::function<void(const std::string& watcher)> changed) {
  follower_ = std::move(changed);
  if (follower_ && !watcher_.empty()) follower_(watcher_);
}

void TrayHostWatch::on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* self = static_cast<TrayHostWatch*>(data);
  self->unsubscribe();
  self->watcher_ = owner;
  self->host_ = Host::Unknown;
  // Subscribed before the property is read: the bus then passes on any change
  // that follows the answer.
  self->signals_ = g_dbus_connection_signal_subscribe(self->bus_, owner, kWatcher, nullptr, "/StatusNotifierWatcher",
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
  self->ask();
  if (self->follower_) self->follower_(self->watcher_);
}

void TrayHostWatch::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<TrayHostWatch*>(data);
  if (self->asking_) g_cancellable_cancel(self->asking_);
  self->unsubscribe();
  self->watcher_.clear();
  self->host_ = Host::Unknown;
  if (self->follower_) self->follower_(self->watcher_);
}

void TrayHostWatch::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                              GVariant*, gpointer data) {
  auto* self = static_cast<TrayHostWatch*>(data);
  if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
    self->host_ = Host::Yes;
    if (self->asking_) g_cancellable_cancel(self->asking_);
  } else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
    // Other hosts may still be there: the watcher says.
    self->ask();
  }
}

void TrayHostWatch::ask() {
  if (asking_) g_cancellable_cancel(asking_);
  g_clear_object(&asking_);
  asking_ = g_cancellable_new();
  // No time limit of our own: nothing waits for the answer, and a busy watcher
  // is still a watcher.
  g_dbus_connection_call(bus_, watcher_.c_str(), "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, asking_, on_answer, this);
}

void TrayHostWatch::on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  GVariant* reply = nullptr;
  GError* error = nullptr;
  if (!finish_call(source, result, &reply, &error)) return;
  auto* self = static_cast<TrayHostWatch*>(data);
  g_clear_object(&self->asking_);
  if (!reply) {
    // A watcher that cannot tell of a host is taken to have none.
    g_error_free(error);
    self->host_ = Host::No;
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool yes = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  self->host_ = yes ? Host::Yes : Host::No;
}

void TrayHostWatch::unsubscribe() {
  if (signals_) g_dbus_connection_signal_unsubscribe(bus_, signals_);
  signals_ = 0;
}

}  // namespace platform
