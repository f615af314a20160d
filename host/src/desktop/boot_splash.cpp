#include "desktop/boot_splash.h"

#include "lib/commands.h"

namespace zemro {

void install_boot_hooks() {}
void attach_boot_mark(shell::App&, shell::Window&) {}
void boot_shown_fallback(shell::App*) {}

void bind_boot_commands(CommandTable&) {}

}  // namespace zemro
