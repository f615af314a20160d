#include "desktop/app_windows.h"

namespace zemro {

void on_app_window_close_requested(shell::App&, shell::Window&, shell::WindowEvent&) {}

}  // namespace zemro
