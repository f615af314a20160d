/*
 * Acts on two kinds of window event: a finished file drop replaces the shared list of paths under
 * its mutex, and a scale change renders that window's icons again; events of other kinds are left
 * alone.
 */
#include "app/window_events.h"

#include "desktop/workspace.h"
#include "app/window_prep.h"
#include "shell/log.h"

namespace zemro {

void record_drop(Drops& drops, const std::vector<std::string>& paths) {
  std::lock_guard lock(drops.mutex);
  drops.paths = paths;
}

void on_window_drag_drop(shell::App& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::DragDrop) return;
  if (auto drops = app.states().get<Drops>()) record_drop(*drops, event.paths);
  shell::log_line("app_lib", "[drop] " + std::to_string(event.paths.size()) + " file(s) dropped");
}

void on_window_scale_changed(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::ScaleFactorChanged) return;
  set_window_icons(window.gtk());
}

}  // namespace zemro
