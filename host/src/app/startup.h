#pragma once
// Program entry and the desktop start-up.
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace zemro {

// The file the program was asked to open: the first argument after the program
// path, unless it begins with "--".
std::optional<std::string> launch_argument(const std::vector<std::string>& args);

struct BridgeArgs {
  std::optional<std::string> endpoint_file;
  std::optional<std::string> panel;
};

// Bridge mode when the first argument is exactly "--mcp"; nullopt means desktop mode.
std::optional<BridgeArgs> bridge_mode(const std::vector<std::string>& args);

int program_main(int argc, char** argv);
int run_desktop_app(int argc, char** argv);

std::optional<std::string> setup(shell::App& app);
void on_page_load(shell::App& app, shell::Window& window, shell::PageLoad event);
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace zemro
