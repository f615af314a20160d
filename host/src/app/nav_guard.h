#pragma once
// The navigation guard: the program's windows show only the program. Other web
// addresses open in the default browser; everything else is refused.
#include <string>

#include "shell/app.h"

namespace zemro {

struct NavDecision {
  enum class Kind { Allow, Browser, Block };
  Kind kind = Kind::Allow;
  std::string log_arg;  // the URL's host, or its scheme when it has none
};

// Whether the URL's origin (scheme, host, port or the scheme's default port) is
// the program's own.
bool is_app_url(const std::string& url);

// The guard's answer for a top-level navigation of the web view with this label.
NavDecision decide_navigation(const std::string& label, const std::string& url);

// The navigation hook: logs, hands web addresses to the opener, answers allow.
bool nav_guard_on_navigation(shell::App& app, shell::Window& window, const std::string& url);

}  // namespace zemro
