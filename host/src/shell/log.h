#pragma once
// Logging facade. The program installs no logger, so lines are dropped unless
// ZEMRO_LOG is set in the environment (a developer's aid), then they go to stderr.
#include <string>

namespace shell {

void log_line(const std::string& target, const std::string& line);

}  // namespace shell
