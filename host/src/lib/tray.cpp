/*
 * No tray is built here, and window events pass through untouched.
 */
#include "lib/tray.h"

namespace zemro {

std::optional<std::string> build_tray(shell::App&) { return std::nullopt; }

void tray_hint_on_close(shell::App&, shell::Window&, shell::WindowEvent&) {}

}  // namespace zemro
