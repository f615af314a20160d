#pragma once
// Application windows ("win-N"): their routes, pending closes and the counter.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace zemro {

// The two mutexes are never held at the same time.
struct AppWindows {
  std::mutex routes_mutex;
  std::map<std::string, std::string> window_routes;  // label → route, "main" and "win-N" only
  std::mutex tokens_mutex;
  std::map<std::string, uint64_t> close_tokens;  // label → the latest close request's token
  std::atomic<uint32_t> window_counter{0};
};

// "main", or "win-" with one or more ASCII digits.
bool is_app_window_label(std::string_view label);
// "win-" with one or more ASCII digits.
bool is_numbered_window_label(std::string_view label);
// A path of the front end: starts with "/", not "//", at most 4,096 bytes, no
// backslash, no control character (below U+0020, U+007F to U+009F).
bool is_valid_route(std::string_view route);
// The page id of a "/node/<id>" route (query and fragment ignored), compared as bytes.
std::optional<std::string> route_page_id(std::string_view route);
// The address of a route in a window: the program's own origin followed by the
// route, so no route can name another origin or scheme.
std::string app_window_url(std::string_view route);
// The cascade offset: 32 × scale, cut toward zero, saturating; not a number gives 0.
int32_t cascade_offset(double scale);

// Under the routes lock: the smallest label (byte order) whose route shows the
// route's page, or none after recording candidate → route.
std::optional<std::string> window_showing_page(AppWindows& state, const std::string& route,
                                               const std::string& candidate);
// Under the tokens lock: the label's next close token.
uint64_t bump_close_token(AppWindows& state, const std::string& label);
// Whether a pending close with this token is still the label's latest.
bool close_token_current(AppWindows& state, const std::string& label, uint64_t token);
// Drops what the state holds for a destroyed window.
void forget_app_window(AppWindows& state, const std::string& label);
// Records a window's route when the label and the route are valid.
void record_window_route(AppWindows& state, const std::string& label, const std::string& route);

// Sent to every program page when any window was destroyed, with its {label}.
inline constexpr const char* kWindowDestroyedEvent = "zemro://destroyed";

struct WindowOpening {
  std::optional<std::string> label;  // the window showing the route, new or brought forward
  std::string error;                 // why none could be opened, when `label` is empty
};
// Opens an application window ("win-N") on a valid route, or brings forward the one
// already showing its page; it cascades from `caller` when that window exists. Runs
// its window work on the main thread and waits for it: call it from a task or a plain
// thread, never from the main thread.
WindowOpening open_app_window_at(shell::App& app, AppWindows& state, const std::string& route,
                                 const std::string& caller);

// Window-event entry: the close request of a "win-N" window (kept open, asked with
// "window-closing", destroyed after 3 s unless kept) and the destruction of any window.
void on_app_window_close_requested(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace zemro
