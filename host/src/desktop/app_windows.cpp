#include "desktop/app_windows.h"

#include "lib/commands.h"

namespace zemro {

void on_app_window_close_requested(shell::App&, shell::Window&, shell::WindowEvent&) {}

void bind_app_window_commands(CommandTable&) {}

}  // namespace zemro
