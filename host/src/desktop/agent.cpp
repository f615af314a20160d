#include "desktop/agent.h"

#include "app/commands.h"

namespace zemro {

void release_window_agents(shell::App&, shell::Window&, shell::WindowEvent&) {}

void bind_agent_commands(CommandTable&) {}

}  // namespace zemro
