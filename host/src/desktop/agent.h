#pragma once
// Agent child processes, chat claims and the sign-in in progress.
#include <mutex>

#include "shell/app.h"

namespace zemro {

struct Agents {
  std::mutex mutex;
};

// Releases a destroyed window's agent runs, chat claims and sign-in.
void release_window_agents(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace zemro
