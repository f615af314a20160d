#pragma once
// One running instance: a second launch hands its file to the first and ends.
#include <optional>
#include <string>

#include "shell/app.h"

namespace zemro {

// True when this process is the running instance.
bool ensure_single_instance(const std::optional<std::string>& launch_argument);
void install_instance_receiver(shell::App& app, shell::Window& window);

}  // namespace zemro
