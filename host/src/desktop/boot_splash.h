#pragma once
// The native start-up mark shown until the boot page has drawn.
#include "shell/app.h"

namespace zemro {

void install_boot_hooks();
void attach_boot_mark(shell::App& app, shell::Window& window);
// Hands the mark over after 5 s even if the page never reports that it drew.
void boot_shown_fallback(shell::App* app);

}  // namespace zemro
