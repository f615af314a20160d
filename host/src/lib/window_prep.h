#pragma once
// The one preparation every top-level window gets after creation.
#include <string>

#include "shell/app.h"

namespace zemro {

void prepare_window(shell::App& app, shell::Window& window);
// The program's identity towards the desktop (the stand-in for the application
// user model id): the GLib program name, which also names the desktop file.
void set_app_user_model_id(const std::string& identifier);

}  // namespace zemro
