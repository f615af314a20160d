/*
 * Opens, focuses, tracks and closes the extra program windows labelled "win-N", and binds the
 * commands pages use for this. An opening runs on a task: it reserves the page under the routes
 * lock, then hands the window work to the main thread and waits for it. Closing is a handshake:
 * the request is held back, the page is told, and a delayed destroy goes ahead if its token is
 * still the latest. Routes and tokens live in AppWindows, each behind its own mutex, and both are
 * dropped when a window is destroyed.
 */
#include "desktop/app_windows.h"

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <system_error>
#include <thread>

#include "app/commands.h"
#include "app/window_prep.h"

namespace zemro {

namespace {

constexpr std::string_view kNumberedPrefix = "win-";
constexpr size_t kMaxRouteBytes = 4096;
constexpr auto kCloseFallback = std::chrono::seconds(3);

// Runs `fn` on the main thread and waits for its answer (from a task of the pool).
template <class F>
auto on_main(shell::App& app, F fn) -> decltype(fn()) {
  using Result = decltype(fn());
  // A promise can only be moved, so the closure shares it by pointer and stays copyable itself.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  app.post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
  // Blocks until the main loop has run the closure. On the main thread this would wait for itself
  // forever, and so would a caller holding a lock the main thread wants.
  return future.get();
}

// Runs `fn` on the main thread after the current event: a command must answer its
// caller before the caller's window goes.
void later(std::function<void()> fn) {
  // GLib keeps the heap copy of the function and calls the last lambda to delete it once the
  // source is gone. G_SOURCE_REMOVE makes it run a single time.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void bring_forward(shell::Window& window) {
  gtk_window_deiconify(window.gtk());
  window.focus();  // shows and presents
}

// The new window goes 32 physical pixels (at scale 1) right of and below the calling
// window, unless that one is maximized or full-screen.
void cascade_window(shell::Window& reference, shell::Window& fresh) {
  GtkWindow* ref = reference.gtk();
  if (gtk_window_is_maximized(ref)) return;
  // A window that was not realized yet has no GDK window, so its full-screen state can't be read
  // and the new window keeps its default place.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(ref));
  if (!native || (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN)) return;
  int x = 0, y = 0;
  gtk_window_get_position(ref, &x, &y);
  int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(ref)));
  // GTK positions are in logical pixels while the offset is physical, so the sum is made in
  // physical pixels and divided back. At scale 2 and x = 100: (200 + 64) / 2 = 132. The 64-bit sum
  // can't overflow before the division.
  int64_t offset = cascade_offset(scale);
  gtk_window_move(fresh.gtk(), int((int64_t(x) * scale + offset) / scale), int((int64_t(y) * scale + offset) / scale));
}

// Runs on the main thread. The token lock is already released when destroy() is called, so the
// handler of the destruction can take it again in forget_app_window.
bool destroy_if_current(shell::App& app, std::shared_ptr<AppWindows> state, const std::string& label, uint64_t token) {
  if (!close_token_current(*state, label, token)) return false;
  if (shell::Window* w = app.window(label)) w->destroy();
  return true;
}

// The page had 3 s to save and answer; unless it asked to stay, the window goes.
void start_close_fallback(shell::App& app, std::shared_ptr<AppWindows> state, const std::string& label,
                          uint64_t token) {
  try {
    // The closure holds its own reference to the state, so the tokens outlive the event handler
    // that started the wait.
    std::thread([app = &app, state, label, token] {
      std::this_thread::sleep_for(kCloseFallback);
      // Compared on the main thread, where keep_app_window_open runs too.
      app->post([app, state, label, token] { destroy_if_current(*app, state, label, token); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: a timer of the main loop does the same.
    auto* held = new std::function<void()>([app = &app, state, label, token] {
      destroy_if_current(*app, state, label, token);
    });
    // This callback already runs on the main loop, so unlike the thread it needs no post. The
    // count converts 3 s to 3000 ms.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(std::chrono::milliseconds(kCloseFallback).count()),
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
}

std::string text_arg(const Invocation& inv, const char* key) { return inv.arg(key).get<std::string>(); }

}  // namespace

// At least one digit must follow the prefix: "win-7" and "win-007" pass, "win-" and "win-7a"
// don't.
bool is_numbered_window_label(std::string_view label) {
  if (label.size() <= kNumberedPrefix.size() || label.substr(0, kNumberedPrefix.size()) != kNumberedPrefix) return false;
  for (char c : label.substr(kNumberedPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_app_window_label(std::string_view label) { return label == "main" || is_numbered_window_label(label); }

bool is_valid_route(std::string_view route) {
  if (route.empty() || route.front() != '/') return false;
  // The length test comes first so that route[1] exists. "/" alone is a valid route.
  if (route.size() > 1 && (route.size() > kMaxRouteBytes || route[1] == '/')) return false;
  for (size_t i = 0; i < route.size(); ++i) {
    // A plain char may be signed, and then every byte above 0x7F would count as below 0x20 and
    // refuse all non-ASCII routes.
    auto b = static_cast<unsigned char>(route[i]);
    if (b == '\\' || b < 0x20 || b == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < route.size()) {
      auto next = static_cast<unsigned char>(route[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// "/node/abc?x=1#y" gives "abc". "/node/" and "/node/abc/edit" give none, since an id may be
// neither empty nor hold a slash.
std::optional<std::string> route_page_id(std::string_view route) {
  std::string_view path = route.substr(0, route.find_first_of("?#"));
  constexpr std::string_view prefix = "/node/";
  if (path.size() < prefix.size() || path.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view id = path.substr(prefix.size());
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

std::string app_window_url(std::string_view route) {
#ifdef ZEMRO_DEV_SERVER
  std::string url = shell::kDevOrigin;
#else
  std::string url = shell::kAppOrigin;
#endif
  // All leading slashes are dropped and one is put back, so "//a/b" becomes the origin followed by
  // "/a/b". A route of slashes alone gives the origin and "/".
  size_t start = route.find_first_not_of('/');
  url += '/';
  if (start != std::string_view::npos) url += route.substr(start);
  return url;
}

int32_t cascade_offset(double scale) {
  double v = 32.0 * scale;
  // Not a number compares false with both limits below and would reach the cast. Casting a value
  // outside the int32 range is undefined, which is why the limits are tested before it. A scale of
  // 1.1 gives 35.2 and so 35.
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);  // toward zero
}

// Recording the candidate before its window exists reserves the page, so a second opening of the
// same page finds it instead of making another window. A route without a page id is recorded
// without any search. In byte order "main" comes before "win-10", and "win-10" before "win-2".
std::optional<std::string> window_showing_page(AppWindows& state, const std::string& route,
                                               const std::string& candidate) {
  if (auto page = route_page_id(route)) {
    std::optional<std::string> found;
    for (const auto& [label, shown] : state.window_routes) {  // ordered: the first match is the smallest
      if (route_page_id(shown) == page) {
        found = label;
        break;
      }
    }
    if (found) return found;
  }
  state.window_routes[candidate] = route;
  return std::nullopt;
}

// A label seen for the first time starts at 0, so its first token is 1. The caller must hold
// tokens_mutex, while close_token_current takes it itself and must be called without it.
uint64_t bump_close_token(AppWindows& state, const std::string& label) { return ++state.close_tokens[label]; }

bool close_token_current(AppWindows& state, const std::string& label, uint64_t token) {
  std::lock_guard lock(state.tokens_mutex);
  auto it = state.close_tokens.find(label);
  return it != state.close_tokens.end() && it->second == token;
}

void forget_app_window(AppWindows& state, const std::string& label) {
  {
    std::lock_guard lock(state.routes_mutex);
    state.window_routes.erase(label);
  }
  std::lock_guard lock(state.tokens_mutex);
  state.close_tokens.erase(label);
}

void record_window_route(AppWindows& state, const std::string& label, const std::string& route) {
  if (!is_app_window_label(label) || !is_valid_route(route)) return;
  std::lock_guard lock(state.routes_mutex);
  state.window_routes[label] = route;
}

void on_app_window_close_requested(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  auto state = app.states().get<AppWindows>();
  if (!state) return;
  const std::string label = window.label();
  if (event.kind == shell::WindowEvent::Kind::Destroyed) {
    forget_app_window(*state, label);
    // Pages settle restores a closed window left unfinished when they hear this.
    app.emit(kWindowDestroyedEvent, {{"label", label}});
    return;
  }
  if (event.kind != shell::WindowEvent::Kind::CloseRequested || !is_numbered_window_label(label)) return;
  // The page gets the chance to save first. If this is token 1 and the page asks to stay,
  // keep_app_window_open raises it to 2 and the fallback, still holding 1, does nothing.
  event.prevent_close = true;
  uint64_t token;
  {
    std::lock_guard lock(state->tokens_mutex);
    token = bump_close_token(*state, label);
  }
  app.emit_to(label, "window-closing", nullptr);
  start_close_fallback(app, state, label, token);
}

WindowOpening open_app_window_at(shell::App& app, AppWindows& state, const std::string& route, const std::string& caller) {
  // New windows start as a copy of the configured "main" window. Without that entry there is
  // nothing to copy, and no number is used up.
  std::optional<shell::WindowDef> def;
  for (const auto& d : app.context().config.windows) {
    if (d.label == "main") {
      def = d;
      break;
    }
  }
  if (!def) return {std::nullopt, "noConfig"};
  // The counter is atomic, so openings on different tasks get different labels. A number is spent
  // even when an existing window is brought forward, so labels may have gaps.
  std::string candidate = "win-" + std::to_string(++state.window_counter);

  std::optional<std::string> shown;
  {
    std::lock_guard lock(state.routes_mutex);
    shown = window_showing_page(state, route, candidate);
  }
  if (shown) {
    // Brought forward after the lock is let go: the main thread may be waiting for
    // it in a route report while this task waits for the main thread.
    on_main(app, [&app, label = *shown] {
      if (shell::Window* w = app.window(label)) bring_forward(*w);
      return true;
    });
    return {*shown, {}};
  }

  def->label = candidate;
  def->url = app_window_url(route);
  def->create = true;
  bool visible = def->visible;
  def->visible = false;  // shown once fitted and placed, so it never jumps
  // Capturing locals by reference works because on_main doesn't return before the closure has
  // finished.
  auto failure = on_main(app, [&app, &def, &caller, visible]() -> std::optional<std::string> {
    shell::Window* w = app.create_window(*def);
    if (!w) return "a window labelled " + def->label + " could not be created";
    // Gives the window its GDK window while it is still hidden, ahead of the fitting and placing
    // below.
    gtk_widget_realize(GTK_WIDGET(w->gtk()));
    prepare_window(app, *w);
    if (shell::Window* ref = app.window(caller)) cascade_window(*ref, *w);
    if (visible) w->show();
    return std::nullopt;
  });
  if (failure) {
    std::lock_guard lock(state.routes_mutex);
    // Takes back the reservation. Otherwise later openings of this page would be answered with a
    // label that has no window.
    state.window_routes.erase(candidate);
    return {std::nullopt, *failure};
  }
  return {candidate, {}};
}

void bind_app_window_commands(CommandTable& table) {
  table.bind("open_app_window", [](Invocation& inv) {
    std::string route = text_arg(inv, "route");
    if (!is_valid_route(route)) return shell::CommandReply::fail("badRoute");
    if (!inv.app) return shell::CommandReply::fail("noConfig");  // no shell, no configuration
    WindowOpening opened = open_app_window_at(*inv.app, inv.state<AppWindows>("state"), route, inv.window);
    if (!opened.label) return shell::CommandReply::fail(opened.error);
    return shell::CommandReply::ok(*opened.label);
  });

  table.bind("focus_app_window", [](Invocation& inv) {
    std::string label = text_arg(inv, "label");
    if (!is_app_window_label(label) || !inv.app) return shell::CommandReply::ok(false);
    shell::Window* w = inv.app->window(label);
    if (!w) return shell::CommandReply::ok(false);
    bring_forward(*w);
    return shell::CommandReply::ok(true);
  });

  table.bind("set_window_route", [](Invocation& inv) {
    // The label comes from the calling window and not from an argument, so a page reports a route
    // for itself alone.
    record_window_route(inv.state<AppWindows>("state"), inv.window, text_arg(inv, "route"));
    return shell::CommandReply::ok(nullptr);
  });

  table.bind("keep_app_window_open", [](Invocation& inv) {
    if (is_numbered_window_label(inv.window)) {
      auto& state = inv.state<AppWindows>("state");
      std::lock_guard lock(state.tokens_mutex);
      // The new token makes a waiting fallback stale. A later close request bumps it again and
      // starts its own 3 s.
      bump_close_token(state, inv.window);
    }
    return shell::CommandReply::ok(nullptr);
  });

  table.bind("close_app_window", [](Invocation& inv) {
    if (is_numbered_window_label(inv.window) && inv.app) {
      // The window is looked up again when the idle task runs, as it may be gone by then. No token
      // is compared here, because the page itself asked to close.
      later([app = inv.app, label = inv.window] {
        if (shell::Window* w = app->window(label)) w->destroy();
      });
    }
    return shell::CommandReply::ok(nullptr);
  });

  table.bind("app_window_labels", [](Invocation& inv) {
    Json labels = Json::array();
    if (inv.app) {
      for (shell::Window* w : inv.app->windows()) {
        if (is_app_window_label(w->label())) labels.push_back(w->label());
      }
    }
    return shell::CommandReply::ok(labels);
  });
}

}  // namespace zemro
