#pragma once
// Listeners every top-level window carries: the last drop of files onto any window,
// and the icons when the window's scale changes.
#include <string>
#include <vector>

#include "shell/app.h"

namespace zemro {

struct Drops;

// A drop replaces the whole list (an empty drop leaves it empty); entering, moving
// over and leaving leave it alone. The shell reports drops onto the web view as the
// window's events, so this one listener serves both levels.
void on_window_drag_drop(shell::App& app, shell::WindowEvent& event);
void record_drop(Drops& drops, const std::vector<std::string>& paths);

// Renders the window's icons again at its new scale; failures change nothing.
void on_window_scale_changed(shell::Window& window, shell::WindowEvent& event);

}  // namespace zemro
