#pragma once
// The one preparation every top-level window gets after creation, and the
// program's icons.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/app.h"

namespace zemro {

// Drop listener, fit to the monitor's work area less the margin, icons at the
// window's scale, scale-change listener. Never fails: a part that fails is skipped.
void prepare_window(shell::App& app, shell::Window& window);

// The program's identity towards the desktop (the stand-in for the application
// user model id): the GLib program name, which also names the desktop file
// ("com.zemro.app.desktop") and the window class.
void set_app_user_model_id(const std::string& identifier);

// --- icons -----------------------------------------------------------------------

// The icon file compiled into the host (ICO holding PNG images).
std::span<const uint8_t> app_icon_images();

struct IcoImage {
  unsigned width = 0;  // 0 in the file means 256
  uint32_t offset = 0;
  uint32_t length = 0;
};

// The directory of an ICO file in file order; an entry whose 16 bytes or whose
// image lie beyond the end of the file is left out.
std::vector<IcoImage> read_ico_directory(std::span<const uint8_t> file);
// The narrowest image at least `size` wide, else the widest; none without images.
std::optional<IcoImage> pick_icon_image(std::vector<IcoImage> images, int size);

struct IconSizes {
  int small_icon = 0;
  int big_icon = 0;
};
// Small 2 × ⌊d × 16 / 96⌋, big ⌊d × 32 / 96⌋; a DPI of 0 counts as 96.
IconSizes icon_sizes_for_dpi(unsigned dpi);

// An icon of size × size pixels scaled from the picked image. The caller owns it.
// Null when the file holds no image, or on failure (then `error` says why).
GdkPixbuf* load_app_icon(int size, std::string* error = nullptr);
// Renders the window's small and big icons for its DPI (96 × its scale factor).
// False when the big icon could not be made.
bool set_window_icons(GtkWindow* window, std::string* error = nullptr);

struct TrayImage {
  int size = 0;               // width and height
  std::vector<uint8_t> rgba;  // rows from the top, no padding
};
// The tray's image at the small-icon size of the system's scale; none on failure.
std::optional<TrayImage> tray_icon_rgba();

// --- fitting -----------------------------------------------------------------------

inline constexpr int kFitMarginX = 76;  // physical pixels kept free across
inline constexpr int kFitMarginY = 62;  // and down

struct PixelSize {
  int width = 0, height = 0;
};
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The inner size a window takes on a work area (both in physical pixels), or none
// when it fits as it is and must keep its size and place.
std::optional<PixelSize> fit_inner_size(PixelSize work_area, PixelSize inner);
// Top-left corner that centres an outer size on an area.
std::pair<int, int> centred_position(PixelRect area, PixelSize outer);

}  // namespace zemro
