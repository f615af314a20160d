/*
 * Looks up ZEMRO_LOG once, at the first call; even an empty value turns the lines on.
 */
#include "shell/log.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

void log_line(const std::string& target, const std::string& line) {
  static const bool enabled = std::getenv("ZEMRO_LOG") != nullptr;
  if (enabled) std::fprintf(stderr, "%s: %s\n", target.c_str(), line.c_str());
}

}  // namespace shell
