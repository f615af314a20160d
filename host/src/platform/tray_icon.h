#pragma once
// The notification-area icon: the stand-in for the system tray is a
// StatusNotifierItem through Ayatana AppIndicator (which itself falls back to an
// XEmbed tray icon where no StatusNotifier watcher runs).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> items;  // in menu order
  // The item the icon's own activation runs where the host offers one (a middle
  // click on a StatusNotifier host); the menu opens on the other buttons.
  std::string activate_item;
  int size = 0;               // square image, rows from the top
  std::vector<uint8_t> rgba;  // may be empty: the host's generic icon is used
  std::function<void(const std::string& item_id)> on_menu;
};

// Whether a session bus can be had, in the order GIO looks for one: the address
// in DBUS_SESSION_BUS_ADDRESS (null or empty: none), the "bus" socket in the
// user's runtime folder, or dbus-launch on the PATH to start one for the X
// display. Without any, every bus lookup forks a dbus-launch search that fails.
bool session_bus_possible(const char* address, const std::string& runtime_dir,
                          const std::function<bool(const std::string& path)>& exists,
                          const std::function<bool(const char* program)>& on_path);

// Builds and shows the icon; it lives until the process ends. Main thread only.
// Answers an error text when the icon or its menu could not be made. Where no
// session bus can be had and no XEmbed tray runs, nothing could show an icon:
// none is made (tray_host_present() then stays false) and the answer is success.
std::optional<std::string> create_tray_icon(TrayIconSpec spec);

// Writes out what the tray's bus connection still holds (the answer to the menu
// click that quit the program) once the main loop has ended; the process leaves
// without the library's clean-up. Main thread only.
void flush_tray_bus();

// Whether a host that shows tray icons runs now: a StatusNotifier watcher with a
// registered host on the session bus, or an XEmbed system tray on the X display.
// Main thread only; answers at once from what the tray has followed since
// `create_tray_icon` (false before it).
bool tray_host_present();

}  // namespace platform
