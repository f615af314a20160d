#include "desktop/mcp.h"

#include "app/commands.h"

#include <cstdio>

namespace zemro {

std::optional<std::string> start_mcp_endpoint(shell::App& app) {
  app.states().manage(std::make_shared<McpRelay>());
  return std::nullopt;
}

void clear_mcp_ready(shell::App&) {}

int mcp_bridge_client(const std::optional<std::string>&, const std::optional<std::string>&) {
  std::fprintf(stderr, "zemro: the tool bridge is not available in this build\n");
  return 1;
}

void bind_mcp_commands(CommandTable&) {}

}  // namespace zemro
