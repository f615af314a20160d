#pragma once
// The tray icon and the close-to-tray behaviour of the main window.
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"

namespace zemro {

// The operating system's interface language as the host's own texts use it:
// "zh", "de" or "en". Here it is the locale environment, looked up in the order
// the C library uses for messages (LANGUAGE's first entry, LC_ALL, LC_MESSAGES,
// LANG); asked anew each time.
std::string host_language();
std::string host_language_from(const std::function<const char*(const char*)>& getenv);

struct TrayTexts {
  const char* open;
  const char* quit;
  const char* notice;  // the one-time notice after the first close
};
const TrayTexts& tray_texts(const std::string& language);

inline constexpr const char* kTrayHintMarker = "tray-hint.done";

// Setup step: the tray icon with its menu. Once it exists, closing windows no
// longer ends the process; the menu's "quit" does.
std::optional<std::string> build_tray(shell::App& app);
// First window-event handler: a close request of "main" hides it (or, where no
// tray can be shown, minimizes it) and gives the one-time notice.
void tray_hint_on_close(shell::App& app, shell::Window& window, shell::WindowEvent& event);
// Unminimizes, shows and focuses the main window. Main thread only.
void show_main_window(shell::App& app);
void on_tray_menu_event(shell::App& app, const std::string& id);

}  // namespace zemro
