#include "desktop/agent.h"

namespace zemro {

void release_window_agents(shell::App&, shell::Window&, shell::WindowEvent&) {}

}  // namespace zemro
