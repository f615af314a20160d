#pragma once
// Application windows ("win-N"): their routes, pending closes and the counter.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace zemro {

struct AppWindows {
  std::mutex mutex;
  std::map<std::string, std::string> routes;
  std::map<std::string, uint64_t> pending_close;
  uint64_t counter = 0;
};

void on_app_window_close_requested(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace zemro
