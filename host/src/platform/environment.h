#pragma once
// Reading environment variables through a seam: real code passes std::getenv,
// tests a lookup of their own. Null means the variable is not set.
#include <cstdlib>
#include <functional>

namespace zemro {

using EnvLookup = std::function<const char*(const char*)>;

inline const char* process_env(const char* name) { return std::getenv(name); }

}  // namespace zemro
