#pragma once
// The loopback tool endpoint for agents, and the stdio bridge mode.
#include <optional>
#include <string>

#include "shell/app.h"

namespace zemro {

struct McpRelay {};

std::optional<std::string> start_mcp_endpoint(shell::App& app);
void clear_mcp_ready(shell::App& app);
int mcp_bridge_client(const std::optional<std::string>& endpoint_file, const std::optional<std::string>& panel);

}  // namespace zemro
