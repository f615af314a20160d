/*
 * Draws a breathing boot mark in a layer over the main window until the page takes over. Emission
 * hooks spot the main window when it maps or gains focus and attach the layer, whose timer then
 * repaints the mark, with the dot's size following the time since the layer first mapped. The
 * page's report and a delayed fallback both go through one latch, and whichever comes first posts
 * the hand-over that destroys the layer. Attaching, first showing and handing over each take
 * effect once, guarded by atomics. The layer's state is freed by its widget's destroy handler, so
 * removing the widget is enough to clean up.
 */
#include "desktop/boot_splash.h"

#include <gdk/gdkx.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/boot_mark.h"
#include "app/commands.h"
#include "app/window_prep.h"

namespace zemro {

namespace {

using Clock = std::chrono::steady_clock;

// A sentinel rather than 0, since 0 is a possible clock reading.
constexpr int64_t kNotShown = INT64_MIN;
// Nanoseconds on the steady clock when the mark first showed.
std::atomic<int64_t> g_first_shown{kNotShown};

// The layer over the main window: its drawing area, repaint timer and the cached
// frame (background, ring and name) for one size and DPI.
struct BootLayer {
  GtkWidget* area = nullptr;
  // GLib source id; 0 means no timer is running.
  guint timer = 0;
  // Owned here and rebuilt when the mark's pixel size or DPI changes, so an ordinary tick redraws
  // just the dot.
  cairo_surface_t* frame = nullptr;
  int frame_width = 0, frame_height = 0;
  double frame_dpi = 0;
};

// Does not own the layer: on_layer_destroy deletes it. Null before attaching and after the
// hand-over.
std::atomic<BootLayer*> g_layer{nullptr};
// Claimed by the first attach that gets through; the pointer is stored but never dereferenced.
std::atomic<GtkWidget*> g_attached{nullptr};
// Never goes back to false, so a late map or focus event cannot bring the mark back.
std::atomic<bool> g_handed_over{false};
// Hook ids, with 0 for none. Removing a hook also takes its signal id, hence the two values kept
// below.
std::atomic<gulong> g_map_hook{0};
std::atomic<gulong> g_focus_hook{0};
guint g_map_signal = 0;
guint g_focus_signal = 0;

// Takes 0xRRGGBB: 0xFF8000 gives red 1.0, green about 0.502 and blue 0.
void set_source(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

constexpr double deg(double d) { return d * M_PI / 180.0; }

std::optional<Clock::time_point> first_shown() {
  int64_t ns = g_first_shown.load();
  if (ns == kNotShown) return std::nullopt;
  return Clock::time_point(std::chrono::nanoseconds(ns));
}

// Swapping each id for 0 means a repeated call finds nothing left to remove.
void remove_hooks() {
  if (gulong id = g_map_hook.exchange(0)) g_signal_remove_emission_hook(g_map_signal, id);
  if (gulong id = g_focus_hook.exchange(0)) g_signal_remove_emission_hook(g_focus_signal, id);
}

// Serves both hooks. They fire for every widget that maps or gains focus, so the emitting object,
// values[0], is filtered down to the main window and then matched to the app's own window object.
gboolean on_window_shown(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n < 1) return TRUE;
  auto* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(object) || !is_main_window(GTK_WIDGET(object))) return TRUE;
  shell::App* app = shell::current_app();
  if (!app) return TRUE;
  for (shell::Window* window : app->windows()) {
    if (G_OBJECT(window->gtk()) == object) {
      attach_boot_mark(*app, *window);
      break;
    }
  }
  // The hook stays until attach_boot_mark removes it.
  return TRUE;
}

// The mark's own area inside the layer, in logical pixels, for a partial repaint.
GdkRectangle logical_mark_area(GtkWidget* area) {
  int scale = std::max(1, gtk_widget_get_scale_factor(area));
  GtkAllocation alloc;
  gtk_widget_get_allocation(area, &alloc);
  MarkRect r = place_boot_mark(0, 0, alloc.width * scale, alloc.height * scale, 96.0 * scale);
  // Rounds outwards to logical pixels and adds one on each side, so no edge pixel is left stale.
  // At scale 2, a mark at x 101 and 301 wide gives x0 = 50 - 1 = 49 and x1 = 403 / 2 + 1 = 202.
  int x0 = r.x / scale - 1, y0 = r.y / scale - 1;
  int x1 = (r.x + r.width + scale - 1) / scale + 1, y1 = (r.y + r.height + scale - 1) / scale + 1;
  return {x0, y0, x1 - x0, y1 - y0};
}

// Runs until on_layer_destroy removes the source.
gboolean on_tick(gpointer data) {
  auto* layer = static_cast<BootLayer*>(data);
  GdkRectangle r = logical_mark_area(layer->area);
  gtk_widget_queue_draw_area(layer->area, r.x, r.y, r.width, r.height);
  return G_SOURCE_CONTINUE;
}

void on_map(GtkWidget*, gpointer) { note_first_shown(Clock::now()); }

// On X11 the layer gets a window of its own, like the popup it stands for. In the
// toolkit's shared window each tick also draws the web view beneath it, which can
// hold the main thread for half a second while the page's process has not yet sent
// its first frame, just as the page is asked for. The window takes no input, so
// presses still reach the page.
void on_realize(GtkWidget* area, gpointer) {
  GdkWindow* own = gtk_widget_get_window(area);
  if (!own || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(area)) || !gdk_window_ensure_native(own)) return;
  // An empty region, not a null one: null would clear the shape and let the window take input
  // again.
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(area, none);
  cairo_region_destroy(none);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* layer = static_cast<BootLayer*>(data);
  int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  double dpi = 96.0 * scale;
  GtkAllocation alloc;
  gtk_widget_get_allocation(widget, &alloc);
  int w = alloc.width * scale, h = alloc.height * scale;

  cairo_save(cr);
  // Work in physical pixels, as the geometry is given.
  cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  set_source(cr, boot_mark::kBackground);
  cairo_paint(cr);

  MarkRect r = place_boot_mark(0, 0, w, h, dpi);
  if (r.width > 0 && r.height > 0) {
    // The size alone is not enough as a key, because the frame's contents are also scaled by DPI.
    if (!layer->frame || layer->frame_width != r.width || layer->frame_height != r.height || layer->frame_dpi != dpi) {
      if (layer->frame) cairo_surface_destroy(layer->frame);
      layer->frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.width, r.height);
      cairo_t* fc = cairo_create(layer->frame);
      draw_boot_frame(fc, r.width, r.height, dpi / 96.0);
      cairo_destroy(fc);
      layer->frame_width = r.width;
      layer->frame_height = r.height;
      layer->frame_dpi = dpi;
    }
    cairo_translate(cr, r.x, r.y);
    cairo_set_source_surface(cr, layer->frame, 0, 0);
    cairo_rectangle(cr, 0, 0, r.width, r.height);
    cairo_fill(cr);
    // Before the first map the elapsed time is 0, which draws the dot at full size.
    float ms = float(elapsed_ms(first_shown(), Clock::now()));
    draw_boot_dot(cr, r.width, r.height, dpi / 96.0, breathing_scale(ms));
  }
  cairo_restore(cr);
  return TRUE;
}

void on_layer_destroy(GtkWidget*, gpointer data) {
  auto* layer = static_cast<BootLayer*>(data);
  // The timer must go before the delete, as on_tick reads the layer.
  if (layer->timer) g_source_remove(layer->timer);
  if (layer->frame) cairo_surface_destroy(layer->frame);
  BootLayer* expected = layer;
  // Clears the pointer if it still names this layer. After a hand-over it is already null and the
  // exchange changes nothing.
  g_layer.compare_exchange_strong(expected, nullptr);
  delete layer;
}

}  // namespace

// --- timing ---------------------------------------------------------------------------

float breathing_scale(float ms) {
  // Written as a negation so that NaN also becomes 0.
  if (!(ms >= 0.0f)) ms = 0.0f;
  const float period = float(kBreathPeriodMs);
  float p = std::fmod(ms, period) / period;
  bool first_half = p < 0.5f;
  // Each half of the period runs x from 0 to 1: the first shrinks the dot from 1 to 0.88, the
  // second grows it back. At a quarter of the period x = 0.5, the curve gives y = 0.5 and the
  // result is 1 - 0.06 = 0.94.
  float x = first_half ? 2.0f * p : 2.0f * (p - 0.5f);
  // The cubic Bézier (0.42, 0), (0.58, 1): find u with X(u) = x, answer Y(u).
  float lo = 0.0f, hi = 1.0f;
  // X rises steadily with u, so bisection works; 24 halvings bring the interval to about the
  // precision of a float.
  for (int i = 0; i < 24; ++i) {
    float m = (lo + hi) / 2.0f;
    float X = 3.0f * (1.0f - m) * (1.0f - m) * m * 0.42f + 3.0f * (1.0f - m) * m * m * 0.58f + m * m * m;
    if (X < x)
      lo = m;
    else
      hi = m;
  }
  float u = (lo + hi) / 2.0f;
  float y = 3.0f * (1.0f - u) * u * u + u * u * u;
  return first_half ? 1.0f - 0.12f * y : 0.88f + 0.12f * y;
}

int64_t elapsed_ms(std::optional<Clock::time_point> first, Clock::time_point now) {
  // A clock reading taken before the first showing counts as 0, never as negative time.
  if (!first || now < *first) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *first).count();
}

bool note_first_shown(Clock::time_point at) {
  int64_t expected = kNotShown;
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  // Succeeds while the sentinel is still there, so the first caller gets true and later ones leave
  // the time unchanged.
  return g_first_shown.compare_exchange_strong(expected, ns);
}

int64_t boot_elapsed() { return elapsed_ms(first_shown(), Clock::now()); }

// --- the hand-over latch ----------------------------------------------------------------

bool BootShownLatch::trigger(const std::function<void()>& action) {
  // The flag is set before the action runs, so an action that throws is not tried again.
  if (fired_.exchange(true)) return false;
  action();
  return true;
}

BootShownLatch& boot_shown_latch() {
  static BootShownLatch latch;
  return latch;
}

void trigger_boot_shown(shell::App* app) {
  boot_shown_latch().trigger([app] {
    // A null app still uses up the latch, and later triggers then do nothing.
    if (!app) return;
    try {
      app->post(hand_over_boot_mark);
    } catch (...) {
      // Not posted: the mark stays, as it would had nobody reported.
    }
  });
}

// Blocks the calling thread for the whole delay, so it must not run on the main thread. If the
// page has reported by then, the trigger has no effect.
void boot_shown_fallback(shell::App* app) {
  std::this_thread::sleep_for(kBootFallback);
  trigger_boot_shown(app);
}

// --- geometry and drawing ------------------------------------------------------------------

int nearest_pixel(float v) {
  // NaN and out-of-range values are caught first, since converting them to int is undefined.
  // float(INT_MAX) rounds up to 2147483648, so the test needs >=.
  if (std::isnan(v)) return 0;
  float r = std::round(v);  // halves away from zero
  if (r >= float(INT_MAX)) return INT_MAX;
  if (r <= float(INT_MIN)) return INT_MIN;
  return int(r);
}

MarkRect place_boot_mark(int client_x, int client_y, int client_width, int client_height, double dpi) {
  float s = float(dpi) / 96.0f;
  MarkRect r;
  r.width = nearest_pixel(float(boot_mark::kPopupWidth) * s);
  r.height = nearest_pixel(float(boot_mark::kPopupHeight) * s);
  // Centres using the already rounded size. An 800-pixel client with a 200-pixel mark gives x =
  // 400 - 100 = 300; a client narrower than the mark gives a negative offset.
  r.x = nearest_pixel(float(client_x) + float(client_width) * 0.5f - float(r.width) * 0.5f);
  r.y = nearest_pixel(float(client_y) + float(client_height) * 0.5f - float(r.height) * 0.5f);
  return r;
}

// Letters and numbers must be separated by whitespace. Parsing stops at the first unknown,
// incomplete or malformed command and keeps those before it: "M 1 2 L 3" yields just the M.
std::vector<PathOp> parse_mark_path(std::string_view text) {
  std::vector<std::string> tokens;
  std::string token;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));

  std::vector<PathOp> ops;
  size_t i = 0;
  while (i < tokens.size()) {
    const std::string& t = tokens[i];
    size_t count = t == "M" || t == "L" ? 2 : t == "C" ? 6 : t == "Z" ? 0 : SIZE_MAX;
    // The last operand sits at i + count, so that index must exist. SIZE_MAX is tested first
    // because adding it to i would wrap.
    if (count == SIZE_MAX || i + count >= tokens.size()) break;
    PathOp op{t[0], {}};
    bool ok = true;
    for (size_t k = 1; k <= count; ++k) {
      const std::string& n = tokens[i + k];
      char* end = nullptr;
      double v = std::strtod(n.c_str(), &end);
      // The whole token must be a finite number, which turns away "12px", "inf" and values that
      // overflow.
      if (n.empty() || end != n.c_str() + n.size() || !std::isfinite(v)) {
        ok = false;
        break;
      }
      op.xy.push_back(v);
    }
    if (!ok) break;
    ops.push_back(std::move(op));
    i += count + 1;
  }
  return ops;
}

void draw_boot_frame(cairo_t* cr, int w, int h, double s) {
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  set_source(cr, boot_mark::kBackground);
  cairo_paint(cr);

  // Origin of the design box, centred in the surface; box units are multiplied by s to give
  // pixels.
  double ox = w * 0.5 - boot_mark::kBoxWidth * s * 0.5;
  double oy = h * 0.5 - boot_mark::kBoxHeight * s * 0.5;

  set_source(cr, boot_mark::kInk);
  cairo_set_line_width(cr, boot_mark::kRingStroke * s);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_path(cr);
  // cairo_arc goes towards increasing angles, clockwise on screen, so a negative sweep would draw
  // the rest of the circle instead.
  cairo_arc(cr, ox + boot_mark::kRingCx * s, oy + boot_mark::kRingCy * s, boot_mark::kRingRadius * s,
            deg(boot_mark::kRingStartDeg), deg(boot_mark::kRingStartDeg + boot_mark::kRingSweepDeg));
  cairo_stroke(cr);

  // Parsed on the first draw and kept for the life of the process.
  static const std::vector<PathOp> name = parse_mark_path(boot_mark::kNamePath);
  auto px = [&](double x) { return ox + x * s; };
  auto py = [&](double y) { return oy + y * s; };
  cairo_new_path(cr);
  for (const PathOp& op : name) {
    // The parser guarantees two operands for M and L and six for C, so these indexes are in range.
    switch (op.op) {
      case 'M':
        cairo_move_to(cr, px(op.xy[0]), py(op.xy[1]));
        break;
      case 'L':
        cairo_line_to(cr, px(op.xy[0]), py(op.xy[1]));
        break;
      case 'C':
        cairo_curve_to(cr, px(op.xy[0]), py(op.xy[1]), px(op.xy[2]), py(op.xy[3]), px(op.xy[4]), py(op.xy[5]));
        break;
      default:
        cairo_close_path(cr);
    }
  }
  // Under the winding rule a hole stays open where its contour runs opposite to the outer one.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The origin must be computed as in draw_boot_frame, or the dot drifts off the ring's centre. The
// breathing scale changes the radius alone.
void draw_boot_dot(cairo_t* cr, int w, int h, double s, float scale) {
  double ox = w * 0.5 - boot_mark::kBoxWidth * s * 0.5;
  double oy = h * 0.5 - boot_mark::kBoxHeight * s * 0.5;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  set_source(cr, boot_mark::kGold);
  cairo_new_path(cr);
  cairo_arc(cr, ox + boot_mark::kRingCx * s, oy + boot_mark::kRingCy * s, boot_mark::kDotRadius * s * scale, 0,
            2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
}

// --- the layer --------------------------------------------------------------------------------

bool is_main_window(GtkWidget* widget) {
  if (!widget || !GTK_IS_WINDOW(widget) || !gtk_widget_is_toplevel(widget)) return false;
  const char* title = gtk_window_get_title(GTK_WINDOW(widget));
  // An exact match on the title, so changing the window's title also means changing this string.
  return title && std::string_view(title) == "Zemro";
}

void install_boot_hooks() {
  // Signals exist once their classes do; this runs before the toolkit starts. The
  // class is kept for the life of the process, as the toolkit keeps it anyway.
  g_type_class_ref(GTK_TYPE_WINDOW);
  // A failed lookup gives 0, and that hook is then not installed.
  g_map_signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
  g_focus_signal = g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET);
  if (g_map_signal) g_map_hook = g_signal_add_emission_hook(g_map_signal, 0, on_window_shown, nullptr, nullptr);
  if (g_focus_signal)
    g_focus_hook = g_signal_add_emission_hook(g_focus_signal, 0, on_window_shown, nullptr, nullptr);
}

void attach_boot_mark(shell::App&, shell::Window& window) {
  // Application windows never get the mark.
  if (window.label() != "main" || !is_main_window(GTK_WIDGET(window.gtk()))) return;
  // Done before the checks below, so the hooks go even when the mark is no longer wanted.
  remove_hooks();
  // Once handed over the mark stays away; the layer lies over the web view, so an
  // attach now would hide the page for good.
  if (g_handed_over.load()) return;
  GtkWidget* expected = nullptr;
  if (!g_attached.compare_exchange_strong(expected, GTK_WIDGET(window.gtk()))) return;
  set_window_icons(window.gtk());

  auto* layer = new BootLayer;
  layer->area = gtk_drawing_area_new();
  gtk_widget_set_name(layer->area, "zemro-boot-mark");
  g_signal_connect(layer->area, "draw", G_CALLBACK(on_draw), layer);
  g_signal_connect(layer->area, "realize", G_CALLBACK(on_realize), nullptr);
  g_signal_connect(layer->area, "map", G_CALLBACK(on_map), nullptr);
  g_signal_connect(layer->area, "destroy", G_CALLBACK(on_layer_destroy), layer);
  g_layer.store(layer);
  gtk_overlay_add_overlay(window.overlay(), layer->area);
  // Presses reach the page beneath.
  gtk_overlay_set_overlay_pass_through(window.overlay(), layer->area, TRUE);
  // Showing the area can realize and map it at once if the window is already up, so the handlers
  // are connected first; otherwise the first-shown time could be missed.
  gtk_widget_show(layer->area);
  layer->timer = g_timeout_add(kBootTickMs, on_tick, layer);
}

void hand_over_boot_mark() {
  // Set before the layer is taken down, so an attach that follows is refused even though
  // g_attached is cleared below.
  g_handed_over.store(true);
  // Taking the pointer out makes a second call find null and destroy nothing.
  if (BootLayer* layer = g_layer.exchange(nullptr)) {
    // The destroy handler stops the timer and frees the frame.
    gtk_widget_destroy(layer->area);
  }
  g_attached.exchange(nullptr);
}

void bind_boot_commands(CommandTable& table) {
  // Answers 0 until the mark has been shown.
  table.bind("boot_elapsed", [](Invocation&) { return shell::CommandReply::ok(boot_elapsed()); });
  // Answers ok whether or not this call was the one that fired the latch, so the page may report
  // repeatedly.
  table.bind("boot_shown", [](Invocation& inv) {
    trigger_boot_shown(inv.app);
    return shell::CommandReply::ok(nullptr);
  });
}

}  // namespace zemro
