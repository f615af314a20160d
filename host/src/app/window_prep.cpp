/*
 * Gives a new window its size, place and icons, and renders the program's icon at the sizes the
 * desktop needs. An icon request runs from the directory of the compiled-in ICO, through the
 * choice of one image, to a decoded and scaled pixbuf, which goes to the window or, as plain RGBA
 * rows, to the tray. Fitting reads GTK's logical pixels, does its sums in physical ones and
 * converts back. A window must be realized before it is prepared, or the fitting does nothing.
 */
#include "app/window_prep.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "app/unresponsive.h"
#include "app/window_events.h"

namespace zemro {

namespace {

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

int scale_of(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

// Step 2 and 3 of the preparation: shrink a window that does not fit its monitor's
// work area (less the margin) and centre it; a window that fits is left alone.
void fit_to_work_area(shell::Window& window) {
  GtkWindow* gtk = window.gtk();
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(gtk));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));
  if (!native || !display) return;  // not realized: no monitor to ask
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native);
  if (!monitor) return;

  // GTK works in logical pixels; physical ones are these times the scale.
  int scale = scale_of(GTK_WIDGET(gtk));
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int inner_w = 0, inner_h = 0;
  gtk_window_get_size(gtk, &inner_w, &inner_h);
  if (inner_w <= 0 || inner_h <= 0) return;

  PixelSize work{area.width * scale, area.height * scale};
  // With scale 2, a work area of 1920 × 1080 logical pixels is 3840 × 2160 physical, less the
  // margin 3764 × 2098. A window of 2000 × 1000 is 4000 × 2000 physical, so it is fitted to 3764 ×
  // 2000 and resized to 1882 × 1000.
  auto fitted = fit_inner_size(work, {inner_w * scale, inner_h * scale});
  if (!fitted) return;

  int new_w = std::max(1, fitted->width / scale), new_h = std::max(1, fitted->height / scale);
  gtk_window_resize(gtk, new_w, new_h);
  // The frame a window manager adds stays the same size around the new inner size.
  GdkRectangle frame;
  gdk_window_get_frame_extents(native, &frame);
  // Measured against the old inner size, as the resize is only a request that GTK carries out
  // later. Zero is the floor should the frame come out smaller than the window.
  int extra_w = std::max(0, frame.width - inner_w), extra_h = std::max(0, frame.height - inner_h);
  auto [x, y] = centred_position({area.x * scale, area.y * scale, work.width, work.height},
                                 {(new_w + extra_w) * scale, (new_h + extra_h) * scale});
  gtk_window_move(gtk, x / scale, y / scale);
}

}  // namespace

std::vector<IcoImage> read_ico_directory(std::span<const uint8_t> file) {
  std::vector<IcoImage> out;
  if (file.size() < 6) return out;
  size_t count = size_t(file[4]) | size_t(file[5]) << 8;
  for (size_t i = 0; i < count; ++i) {
    size_t at = 6 + 16 * i;
    // Later entries lie further on, so the first one past the end stops the loop, while an image
    // out of bounds below costs only its own entry.
    if (at + 16 > file.size()) break;
    IcoImage img;
    img.width = file[at] == 0 ? 256 : file[at];
    img.length = le32(file, at + 8);
    img.offset = le32(file, at + 12);
    // Added in 64 bits: in 32, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and pass the
    // check.
    if (uint64_t(img.offset) + img.length > file.size()) continue;
    out.push_back(img);
  }
  return out;
}

std::optional<IcoImage> pick_icon_image(std::vector<IcoImage> images, int size) {
  if (images.empty()) return std::nullopt;
  // Stable, so of equally wide images that are wide enough the first in the file wins. From widths
  // 16, 32 and 256, a size of 48 takes 256, and so does 300 through the fallback.
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.width < b.width; });
  for (const auto& img : images) {
    if (int(img.width) >= size) return img;
  }
  return images.back();
}

IconSizes icon_sizes_for_dpi(unsigned dpi) {
  uint64_t d = dpi == 0 ? 96 : dpi;
  // The small size is rounded down before doubling: at 100 DPI it is 2 × 16 = 32, while the big
  // one is 3200 / 96 = 33.
  return {int(2 * (d * 16 / 96)), int(d * 32 / 96)};
}

GdkPixbuf* load_app_icon(int size, std::string* error) {
  auto file = app_icon_images();
  auto picked = pick_icon_image(read_ico_directory(file), size);
  // `error` stays untouched here; set_window_icons then fills in a text of its own.
  if (!picked) return nullptr;
  if (size <= 0) {
    if (error) *error = "invalid icon size";
    return nullptr;
  }
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (loader && gdk_pixbuf_loader_write(loader, file.data() + picked->offset, picked->length, &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the unscaled image, so the scaled copy is made before the loader is
    // released.
    GdkPixbuf* icon = image ? gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_HYPER) : nullptr;
    g_object_unref(loader);
    if (!icon && error) *error = "the icon image could not be scaled";
    return icon;
  }
  if (error) *error = err ? err->message : "the icon image could not be read";
  if (err) g_error_free(err);
  if (loader) {
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  return nullptr;
}

bool set_window_icons(GtkWindow* window, std::string* error) {
  if (!window) {
    if (error) *error = "no window";
    return false;
  }
  auto sizes = icon_sizes_for_dpi(unsigned(96 * scale_of(GTK_WIDGET(window))));
  GdkPixbuf* small_icon = load_app_icon(sizes.small_icon);
  std::string big_error;
  GdkPixbuf* big_icon = load_app_icon(sizes.big_icon, &big_error);
  GList* icons = nullptr;
  if (small_icon) icons = g_list_append(icons, small_icon);
  if (big_icon) icons = g_list_append(icons, big_icon);
  // GTK keeps its own references; the earlier icons go when they are replaced.
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
  if (!big_icon) {
    if (error) *error = big_error.empty() ? "no icon image" : big_error;
    return false;
  }
  return true;
}

std::optional<TrayImage> tray_icon_rgba() {
  // The system's small-icon width: 16 logical pixels at the primary monitor's scale.
  int scale = 1;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  }
  int s = 16 * scale;
  GdkPixbuf* icon = load_app_icon(s);
  if (!icon) return std::nullopt;
  // Both branches yield a reference of their own, so `icon` can be released next whichever was
  // taken.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(icon) ? GDK_PIXBUF(g_object_ref(icon)) : gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
  g_object_unref(icon);
  if (!rgba) return std::nullopt;
  std::optional<TrayImage> out;
  if (gdk_pixbuf_get_width(rgba) == s && gdk_pixbuf_get_height(rgba) == s && gdk_pixbuf_get_n_channels(rgba) == 4 &&
      gdk_pixbuf_get_bits_per_sample(rgba) == 8) {
    TrayImage image{s, std::vector<uint8_t>(size_t(s) * size_t(s) * 4)};
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    for (int row = 0; row < s; ++row) {
      // Copied row by row because a pixbuf's stride may exceed the s × 4 bytes of pixels, which at
      // s = 16 are 64.
      std::copy_n(pixels + size_t(row) * size_t(stride), size_t(s) * 4, image.rgba.begin() + ptrdiff_t(row) * s * 4);
    }
    out = std::move(image);
  }
  g_object_unref(rgba);
  return out;
}

std::optional<PixelSize> fit_inner_size(PixelSize work_area, PixelSize inner) {
  int w = std::max(0, work_area.width - kFitMarginX);
  int h = std::max(0, work_area.height - kFitMarginY);
  if (inner.width <= w && inner.height <= h) return std::nullopt;
  return PixelSize{std::min(inner.width, w), std::min(inner.height, h)};
}

std::pair<int, int> centred_position(PixelRect area, PixelSize outer) {
  return {area.x + (area.width - outer.width) / 2, area.y + (area.height - outer.height) / 2};
}

void prepare_window(shell::App& app, shell::Window& window) {
  // The listeners keep plain pointers to the app and the window, so both must outlive them.
  window.listen([app = &app](shell::WindowEvent& e) { on_window_drag_drop(*app, e); });
  fit_to_work_area(window);
  set_window_icons(window.gtk());
  window.listen([w = &window](shell::WindowEvent& e) { on_window_scale_changed(*w, e); });
  watch_responsiveness(window);
}

void set_app_user_model_id(const std::string& identifier) {
  // No package identity here: the name is always set.
  g_set_prgname(identifier.c_str());
}

}  // namespace zemro
