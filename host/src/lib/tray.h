#pragma once
// The tray icon and the close-to-tray behaviour of the main window.
#include <optional>
#include <string>

#include "shell/app.h"

namespace zemro {

std::optional<std::string> build_tray(shell::App& app);
void tray_hint_on_close(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace zemro
