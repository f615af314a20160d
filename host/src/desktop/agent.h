#pragma once
// Agent child processes, chat claims and the sign-in in progress.
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"

namespace zemro {

struct Agents {
  std::mutex mutex;
};

// The chat the window with this label holds (a window holds at most one); none
// while it holds none. Chats are claimed by the agent runs, which claim none yet.
std::optional<std::string> window_chat(Agents& agents, const std::string& label);

// Releases a destroyed window's agent runs, chat claims and sign-in.
void release_window_agents(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace zemro
