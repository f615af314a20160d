#include "desktop/agent.h"

#include "app/commands.h"

namespace zemro {

std::optional<std::string> window_chat(Agents& agents, const std::string&) {
  std::lock_guard lock(agents.mutex);
  return std::nullopt;
}

void release_window_agents(shell::App&, shell::Window&, shell::WindowEvent&) {}

void bind_agent_commands(CommandTable&) {}

}  // namespace zemro
