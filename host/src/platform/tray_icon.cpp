#include "platform/tray_icon.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <memory>

#include "platform/tray_register.h"

namespace platform {

namespace {

// How long a watcher that appears leaves the indicator to register its item
// itself, and how often the item is then looked for until it is exported.
constexpr guint kRegisterGraceMs = 2000;
constexpr guint kRegisterRetryMs = 500;

// Kept for the life of the process, as the indicator is; the registrar
// follows the watcher through host_watch, so it goes first.
std::unique_ptr<TrayHostWatch> host_watch;
std::unique_ptr<TrayRegistrar> registrar;
bool indicator_made = false;

struct ItemHandler {
  std::function<void(const std::string&)> on_menu;
  std::string id;
};

// Writes the image where the indicator can name it by path (hosts read icons
// from files or names, not from our memory); empty when that fails.
std::string write_icon(const TrayIconSpec& spec) {
  if (spec.size <= 0 || spec.rgba.size() != size_t(spec.size) * size_t(spec.size) * 4) return {};
  gchar* folder = g_build_filename(g_get_user_runtime_dir(), spec.id.c_str(), nullptr);
  std::string dir(folder);
  g_free(folder);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, spec.size, spec.size,
                                               spec.size * 4, nullptr, nullptr);
  gchar* png = nullptr;
  gsize length = 0;
  bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &length, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!encoded) return {};
  std::string path = dir + "/tray-icon.png";
  bool written = g_file_set_contents(path.c_str(), png, gssize(length), nullptr);
  g_free(png);
  return written ? path : std::string();
}

bool xembed_tray_present() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
#else
  return false;
#endif
}

bool session_bus_possible_here() {
  return session_bus_possible(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"), g_get_user_runtime_dir(),
      [](const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE; },
      [](const char* program) {
        gchar* found = g_find_program_in_path(program);
        g_free(found);
        return found != nullptr;
      });
}

}  // namespace

bool session_bus_possible(const char* address, const std::string& runtime_dir,
                          const std::function<bool(const std::string& path)>& exists,
                          const std::function<bool(const char* program)>& on_path) {
  if (address && *address) return true;
  if (!runtime_dir.empty() && exists(runtime_dir + "/bus")) return true;
  return on_path("dbus-launch");
}

std::optional<std::string> create_tray_icon(TrayIconSpec spec) {
  std::string path = "/org/ayatana/NotificationItem/" + spec.id;
  if (!g_variant_is_object_path(path.c_str())) return "the tray icon could not be created";
  // The indicator looks the bus up three times more on the main thread, each a
  // failed dbus-launch search without a bus (tens of milliseconds while the
  // window's first page waits for the main thread to serve it).
  if (!session_bus_possible_here() && !xembed_tray_present()) return std::nullopt;
  // Connected before the indicator starts, which then finds the connection ready
  // and seldom meets the library's race between its watch and its connection
  // (see platform/tray_register.h); without a session bus there is no watcher.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string icon = write_icon(spec);
  AppIndicator* indicator =
      app_indicator_new_with_path(spec.id.c_str(), icon.empty() ? "application-x-executable" : icon.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, path.c_str());
  if (!indicator) {
    g_clear_object(&bus);
    return "the tray icon could not be created";
  }
  indicator_made = true;
  app_indicator_set_title(indicator, spec.tooltip.c_str());

  GtkWidget* menu = gtk_menu_new();
  if (!menu) {
    g_clear_object(&bus);
    g_object_unref(indicator);
    return "the tray menu could not be created";
  }
  for (const auto& item : spec.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    auto* handler = new ItemHandler{spec.on_menu, item.id};
    g_signal_connect_data(
        entry, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* h = static_cast<ItemHandler*>(data);
          if (h->on_menu) h->on_menu(h->id);
        }),
        handler, [](gpointer data, GClosure*) { delete static_cast<ItemHandler*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    if (item.id == spec.activate_item) app_indicator_set_secondary_activate_target(indicator, entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator stays registered for the life of the process: the reference is kept.
  auto connected = [indicator] {
    gboolean held = FALSE;
    g_object_get(indicator, "connected", &held, nullptr);
    return bool(held);
  };
  if (bus) {
    registrar.reset();
    host_watch = std::make_unique<TrayHostWatch>(bus);
    registrar = std::make_unique<TrayRegistrar>(bus, *host_watch, path, connected, kRegisterGraceMs, kRegisterRetryMs);
    g_object_unref(bus);
  }
  return std::nullopt;
}

void flush_tray_bus() {
  if (registrar) registrar->flush();
}

bool tray_host_present() {
  // Without an icon a tray that came up since shows nothing to bring the window back.
  if (!indicator_made) return false;
  return (host_watch && host_watch->present()) || xembed_tray_present();
}

}  // namespace platform
