#include "platform/tray_register.h"

#include <cstdio>

namespace platform {

namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr int kBusTimeoutMs = 5000;
// Looks for the exported item this many times after the grace time, then gives up.
constexpr int kTries = 20;

bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

TrayRegistrar::TrayRegistrar(GDBusConnection* bus, std::string item_path, std::function<bool()> connected,
                             guint grace_ms, guint retry_ms)
    : item_path_(std::move(item_path)),
      connected_(std::move(connected)),
      grace_ms_(grace_ms),
      retry_ms_(retry_ms),
      bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      cancel_(g_cancellable_new()) {
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished,
                                          this, nullptr);
}

TrayRegistrar::~TrayRegistrar() {
  g_cancellable_cancel(cancel_);
  disarm();
  if (watch_) g_bus_unwatch_name(watch_);
  g_object_unref(bus_);
  g_object_unref(cancel_);
}

void TrayRegistrar::flush() { g_dbus_connection_flush_sync(bus_, nullptr, nullptr); }

void TrayRegistrar::on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* self = static_cast<TrayRegistrar*>(data);
  self->watcher_ = owner;
  self->tries_ = 0;
  self->arm(self->grace_ms_);
}

void TrayRegistrar::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<TrayRegistrar*>(data);
  self->watcher_.clear();
  self->disarm();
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
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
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
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error && !cancelled(error)) std::fprintf(stderr, "the tray item could not be registered: %s\n", error->message);
  g_clear_error(&error);
}

}  // namespace platform
