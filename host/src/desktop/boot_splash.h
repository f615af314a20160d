#pragma once
// The native start-up mark shown until the boot page has drawn: a flat background
// over the main window and the mark (ring, breathing gold dot, the name's outline)
// centred on it. Drawn with Cairo in a layer over the main window's web view, on
// the main thread; handed over once per process, on `boot_shown` or after 5 s.
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace zemro {

// Start-up step: watches for the main window's first showing (a GTK emission hook
// on "map" and one on "focus-in-event", stand-ins for the creation and shown hooks)
// and attaches the mark to it. Runs before the toolkit starts.
void install_boot_hooks();
// A top-level window titled exactly "Zemro".
bool is_main_window(GtkWidget* widget);
// Setup step: ties the mark to the main window ("main"); any other window, a second
// call, or a call after the hand-over adds nothing.
void attach_boot_mark(shell::App& app, shell::Window& window);
// Body of the plain fallback thread: sleeps 5 s, then triggers the boot-shown latch.
void boot_shown_fallback(shell::App* app);
// Main thread only: removes the mark for good.
void hand_over_boot_mark();

// --- timing ---------------------------------------------------------------------------

inline constexpr int kBootTickMs = 16;
inline constexpr int kBreathPeriodMs = 1800;
inline constexpr auto kBootFallback = std::chrono::seconds(5);

// The dot's scale at `ms` after the mark first showed: 1 → 0.88 over the first
// 900 ms of each 1,800 ms, then back, eased with the CSS "ease-in-out" curve.
float breathing_scale(float ms);

// Whole milliseconds from `first` to `now`; 0 before the first showing.
int64_t elapsed_ms(std::optional<std::chrono::steady_clock::time_point> first,
                   std::chrono::steady_clock::time_point now);
// Sets the process's first-shown time unless it is already set; answers whether it set it.
bool note_first_shown(std::chrono::steady_clock::time_point at);
// The `boot_elapsed` answer: milliseconds since the mark first showed, else 0.
int64_t boot_elapsed();

// --- the hand-over latch ----------------------------------------------------------------

// Runs its action at most once, whoever triggers it first and however they race.
class BootShownLatch {
 public:
  // Answers whether this call ran the action.
  bool trigger(const std::function<void()>& action);
  bool fired() const { return fired_.load(); }

 private:
  std::atomic<bool> fired_{false};
};
// The process's latch, shared by `boot_shown` and the fallback thread.
BootShownLatch& boot_shown_latch();
// Triggers the process's latch; its action posts the hand-over to the main thread.
void trigger_boot_shown(shell::App* app);

// --- geometry and drawing (physical pixels; s = DPI / 96) --------------------------------

struct MarkRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MarkRect&) const = default;
};
// Nearest integer, halves away from zero, saturating to the int range.
int nearest_pixel(float v);
// The mark's own area, sized for the DPI and centred on a client area.
MarkRect place_boot_mark(int client_x, int client_y, int client_width, int client_height, double dpi);

struct PathOp {
  char op = 'Z';        // 'M', 'L', 'C' or 'Z'
  std::vector<double> xy;  // 2, 2, 6 or 0 numbers
};
// The name outline's path text as operations; a malformed text ends at its first fault.
std::vector<PathOp> parse_mark_path(std::string_view text);

// Background, ring and name outline in a w × h area (the mark's own area).
void draw_boot_frame(cairo_t* cr, int w, int h, double s);
// The gold dot in the same area at a breathing scale.
void draw_boot_dot(cairo_t* cr, int w, int h, double s, float scale);

}  // namespace zemro
