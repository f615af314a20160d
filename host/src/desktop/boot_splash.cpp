#include "desktop/boot_splash.h"

namespace zemro {

void install_boot_hooks() {}
void attach_boot_mark(shell::App&, shell::Window&) {}
void boot_shown_fallback(shell::App*) {}

}  // namespace zemro
