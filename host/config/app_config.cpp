/*
 * Builds the fixed settings the shell starts with, as plain values made anew on each call.
 * build_context is the outermost step: it takes app_config, which in turn holds the one main
 * window, and adds the drawn icon, the permissions and the assets.
 */
#include "app_config.h"

#include <cmath>

namespace zemro {

shell::WindowDef main_window_definition() {
  shell::WindowDef def;
  // The permission table grants commands to this label by name, so the two must change together.
  def.label = "main";
  def.create = true;
  def.url = "index.html";
  def.drag_drop = true;
  def.center = true;
  def.width = 1632;
  def.height = 1020;
  def.min_size = {{880, 600}};
  def.prevent_overflow = {{76, 62}};
  def.title = "Zemro";
  def.decorations = false;
  def.zoom_hotkeys = false;
  def.https_scheme = true;
  def.background = shell::Rgba{245, 247, 250, 255};
  return def;
}

shell::AppConfig app_config() {
  shell::AppConfig config;
  config.product_name = "Zemro";
  // build_context repeats this version as three numbers; keep both in step.
  config.version = "0.1.12";
  config.identifier = "com.zemro.app";
  config.windows = {main_window_definition()};
  config.csp = std::nullopt;
  config.frontend_dist = "../dist";
  config.dev_url = "http://127.0.0.1:1420/";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  return config;
}

shell::Icon default_window_icon() {
  // A ring in the product's blue on a clear ground, 16 × 16 RGBA.
  shell::Icon icon{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0)};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The centre lies between pixels 7 and 8, which keeps the ring symmetric. Pixel (0,0) is
      // 10.6 away and stays clear, (1,7) at 6.5 is ring, and (7,7) at 0.7 gets the pale fill.
      double d = std::hypot(x - 7.5, y - 7.5);
      if (d > 7.5) continue;
      uint8_t* px = &icon.rgba[size_t((y * 16 + x) * 4)];
      bool ring = d > 4.5;
      px[0] = ring ? 37 : 245;
      px[1] = ring ? 99 : 247;
      px[2] = ring ? 235 : 250;
      px[3] = 255;
    }
  }
  return icon;
}

shell::Context build_context() {
  shell::Context ctx;
  ctx.config = app_config();
  ctx.package = {"Zemro", {0, 1, 12}, "Zemro", "A local-first wiki that turns AI conversations into knowledge you keep."};
  ctx.default_icon = default_window_icon();
  ctx.permissions = permission_table();
  ctx.assets = shell::Assets::embedded();
  return ctx;
}

}  // namespace zemro
